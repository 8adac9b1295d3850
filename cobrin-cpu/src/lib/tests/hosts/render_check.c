/* A C99 host as other programs build one: renders a frame and checks two pixels. Argument: the
 * thread count (default 2). Exit status 0 when the pixels are right. */
#include <cobrin_cpu.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { size = 16 };

int main(int argc, char** argv) {
    int32_t threads = argc > 1 ? (int32_t)atoi(argv[1]) : 2;

    /* A quad over the upper half of clip space, y up: the frame's rows 0 to 7. No texture is
     * bound, so it samples the default opaque magenta: (128, 200, 255) x (1, 0, 1). */
    cbr_vertex vertices[4];
    const float corners[4][2] = {{-1, 0}, {1, 0}, {-1, 1}, {1, 1}};
    int i;
    memset(vertices, 0, sizeof vertices);
    for (i = 0; i < 4; ++i) {
        vertices[i].x = corners[i][0];
        vertices[i].y = corners[i][1];
        vertices[i].color[0] = 128;
        vertices[i].color[1] = 200;
        vertices[i].color[2] = 255;
        vertices[i].color[3] = 255;
    }
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    const uint32_t triangle_commands[2] = {0, 0};

    cbr_draw_cmd command;
    memset(&command, 0, sizeof command);
    for (i = 0; i < 4; ++i)
        command.color_scale[i] = 1;
    command.clip_size[0] = size;
    command.clip_size[1] = size;
    command.transform[0] = command.transform[5] = command.transform[10] = command.transform[15] = 1;
    command.kind = 0;
    command.clip_shape = -1;

    cbr_layer layer;
    memset(&layer, 0, sizeof layer);
    layer.commands.data = &command;
    layer.commands.byte_length = sizeof command;
    layer.triangle_commands.data = triangle_commands;
    layer.triangle_commands.byte_length = sizeof triangle_commands;
    layer.indices0.data = indices;
    layer.indices0.byte_length = sizeof indices;
    layer.vertices0.data = vertices;
    layer.vertices0.byte_length = sizeof vertices;
    layer.index_count = 6;
    layer.clip_rect[2] = size;
    layer.clip_rect[3] = size;
    layer.region_mask = ~(uint64_t)0;

    cbr_frame frame;
    memset(&frame, 0, sizeof frame);
    frame.layers = &layer;
    frame.layer_count = 1;
    frame.width = size;
    frame.height = size;
    frame.clear = 1;
    frame.clear_color = 0xFF000000u; /* bytes 00 00 00 FF */

    static uint8_t pixels[size * size * 4];
    cbr_context* context = cbr_create(threads);
    int32_t rendered = cbr_render(context, &frame, pixels, size * 4, 0);
    int32_t running = cbr_thread_count(context);
    cbr_destroy(context);

    const uint8_t* top = pixels + (3 * size + 5) * 4;
    const uint8_t* bottom = pixels + (12 * size + 5) * 4;
    const uint8_t want_top[4] = {128, 0, 255, 255};
    const uint8_t want_bottom[4] = {0, 0, 0, 255};
    if (rendered != 1 || running != threads || memcmp(top, want_top, 4) != 0 ||
        memcmp(bottom, want_bottom, 4) != 0) {
        fprintf(stderr,
                "render_check: rendered %d on %d threads, top %u %u %u %u, bottom %u %u %u %u\n",
                (int)rendered, (int)running, top[0], top[1], top[2], top[3], bottom[0], bottom[1],
                bottom[2], bottom[3]);
        return 1;
    }
    printf("render_check: rendered on %d threads\n", (int)running);
    return 0;
}
