/* A host written in C: the header compiles as C and its records drive a render. */
#include "cobrin_cpu.h"

#include <string.h>

_Static_assert(sizeof(cbr_layer) == 256, "cbr_layer seen from C");

/* Renders a cleared width x height frame of one empty layer on a context of the given thread
 * count; returns cbr_render's result. */
int32_t c_host_render_clear(int32_t threads, uint8_t* pixels, int32_t width, int32_t height,
                            int32_t stride, uint32_t clear_color) {
    cbr_layer layer;
    memset(&layer, 0, sizeof layer);
    layer.region_mask = ~(uint64_t)0;
    layer.clip_rect[2] = width;
    layer.clip_rect[3] = height;
    cbr_frame frame = {.layers = &layer,
                       .layer_count = 1,
                       .textures = NULL,
                       .texture_count = 0,
                       .width = width,
                       .height = height,
                       .clear = 1,
                       .clear_color = clear_color};
    cbr_context* context = cbr_create(threads);
    int32_t result = cbr_render(context, &frame, pixels, stride, 0);
    cbr_destroy(context);
    return result;
}
