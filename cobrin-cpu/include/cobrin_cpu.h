/* cobrin_cpu: renders user-interface draw lists into a 32-bit pixel buffer on the processor.
 *
 * Every record below is written by the host and read by the library: little-endian, 64-bit
 * pointers, natural alignment. The layouts are fixed; the padding members are never read.
 * An "array" is a pointer and a byte length in bytes; its element count is the byte length
 * divided by the element size, rounded down, and a null pointer is an empty array whatever its
 * length. All frame data, textures and the pixel buffer stay the host's: they are read (and the
 * pixels written) only during cbr_render, and nothing of them is kept afterwards.
 *
 * Positions on the frame are in pixels from its top-left corner, x to the right and y down; the
 * centre of pixel (i, j) is (i + 0.5, j + 0.5). Colours are straight-alpha (not premultiplied);
 * 8-bit channels stand for byte / 255.
 *
 * Nothing here reports an error other than cbr_render's 0. Invalid references inside a frame
 * drop the triangle or fall back to a default; a failed allocation, a broken internal invariant
 * or a processor the library cannot run on writes one line to standard error and ends the
 * process. */
#ifndef COBRIN_CPU_H
#define COBRIN_CPU_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define CBR_API __attribute__((visibility("default")))
#else
#define CBR_API
#endif

#ifdef __cplusplus
#define CBR_NOEXCEPT noexcept
#define CBR_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define CBR_NOEXCEPT
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CBR_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C99: an array of negative size stops the build. */
#define CBR_STATIC_ASSERT_NAME(line) cbr_static_assert_##line
#define CBR_STATIC_ASSERT_AT(line) CBR_STATIC_ASSERT_NAME(line)
#define CBR_STATIC_ASSERT(condition, message)                                                      \
    typedef char CBR_STATIC_ASSERT_AT(__LINE__)[(condition) ? 1 : -1]
#endif
#endif

/* A pointer and a byte length. */
typedef struct cbr_array {
    const void* data;
    uint64_t byte_length; /* bytes, not elements */
} cbr_array;

/* A texture the frame lists. A layer slot whose texture is missing (the slot is 14 or more, the
 * layer names a texture below 0 or at or past texture_count, textures is null, or the texture
 * has null texels, a width or a height below 1) samples the default texture instead: 1 x 1,
 * opaque magenta (bytes FF 00 FF FF). Coordinates are normalised: u and v from 0 to 1
 * span the texture once, and the texture repeats outside. */
typedef struct cbr_texture {
    /* row 0 (v = 0); texel (x, y) begins at texels + y * stride + x * the texel's bytes */
    const uint8_t* texels;
    int32_t width;  /* texels */
    int32_t height; /* texels */
    int32_t stride; /* bytes from one row to the next */
    /* 0: four 8-bit channels R, G, B, A (4 bytes); 1: one 8-bit channel (1 byte); 2: four floats
     * R, G, B, A (16 bytes); any other value: one float channel (4 bytes). A single channel
     * reads as red, with green and blue 0 and alpha 1. */
    int32_t format;
    int32_t filter; /* 0 nearest, any other value bilinear */
    uint32_t pad0;
} cbr_texture;

typedef struct cbr_vertex {
    float x; /* position in the command's own space, before its transform */
    float y;
    /* kind 0: normalised texture coordinates; kind 1: the point in the shape program's space, in
     * which the program's lengths are measured; any other kind: normalised coordinates in the
     * glyph texture */
    float u;
    float v;
    uint8_t color[4]; /* R, G, B, A, straight alpha; each channel times the command's scale */
    /* kind 0: unused; kind 1: offset in 32-bit words of a shape and paint program in the layer's
     * program_words; any other kind: layer texture slot (0 to 13) of the glyph texture, a
     * distance field in its red channel, inside above 128 / 255 */
    int32_t paint;
    uint32_t pad0[2];
} cbr_vertex;

/* A draw command. The pixel colour of kind 0 is the vertex colour times the texel, so a kind-0
 * triangle without a texture comes out in the vertex colour times magenta: to draw the vertex
 * colour alone, bind a 1 x 1 opaque white texture. Kind 1 multiplies the vertex colour with the
 * paint program's colour; a glyph takes the vertex colour with its coverage in alpha. */
typedef struct cbr_draw_cmd {
    float color_scale[4]; /* R, G, B, A factors: a channel is scale x (byte / 255) */
    float clip_origin[2]; /* x, y in frame pixels */
    float clip_size[2];   /* w, h in pixels: only pixel centres in [x, x + w) x [y, y + h) draw */
    /* 4 x 4, column-major: row r, column c at index 4c + r. A vertex (x, y) maps to clip space as
     * X = m0 x + m4 y + m12, Y = m1 x + m5 y + m13, W = m3 x + m7 y + m15 (the third row and
     * column are not read), and on to the frame at pixel ((X / W + 1) / 2 x width,
     * (1 - Y / W) / 2 x height): clip space has y up, (-1, 1) being the frame's top-left corner
     * and (1, -1) its bottom-right. A triangle with W <= 0 at a corner is dropped; one whose W
     * differs between corners is interpolated with perspective. Vertices in frame pixels take
     * m0 = 2 / width, m5 = -2 / height, m12 = -1, m13 = 1, m15 = 1 and zeros elsewhere. */
    float transform[16];
    uint32_t texture_slot; /* kind 0: layer slot is texture_slot + the layer's slot_offset */
    int32_t kind;          /* 0 textured, 1 shape program, any other value distance-field glyph */
    /* absolute index position at which this command's part of its kind's index stream begins */
    int32_t first_index;
    /* offset in 32-bit words into the layer's clip_words of a clip shape, whose own origin is in
     * frame pixels; negative: none */
    int32_t clip_shape;
    int32_t base_vertex; /* added to every kind-0 index (in vertices) */
    uint32_t pad0[3];
} cbr_draw_cmd;

#define CBR_TEXTURE_SLOTS 14

/* A layer of indexed triangles. Triangle t uses the index positions first_index + 3t, + 3t + 1
 * and + 3t + 2 (modulo 2^32); each position belongs to the command that triangle_commands names
 * for position / 3, and reads the index and vertex streams of that command's kind. Layers draw in
 * array order, triangles in index order, each over what is already there (source over). */
typedef struct cbr_layer {
    cbr_array commands;          /* cbr_draw_cmd */
    cbr_array triangle_commands; /* uint32: command of index positions 3j, 3j + 1, 3j + 2 */
    cbr_array indices0;          /* uint32: index stream of kind-0 commands */
    cbr_array vertices0;         /* cbr_vertex */
    cbr_array indices1;          /* kind 1 */
    cbr_array vertices1;
    cbr_array indices2; /* every other kind */
    cbr_array vertices2;
    cbr_array program_words; /* uint32: shape and paint programs */
    cbr_array clip_words;    /* uint32: clip shapes */
    uint32_t first_index;    /* index position of the layer's first triangle */
    uint32_t index_count;    /* index positions: index_count / 3 triangles, a remainder ignored */
    int32_t texture_slots[CBR_TEXTURE_SLOTS]; /* index in the frame's textures of each slot */
    int32_t slot_offset;                      /* added to a kind-0 command's texture_slot */
    int32_t clip_rect[4]; /* x0, y0, x1, y1 in pixels: columns x0 to x1 - 1, rows y0 to y1 - 1 */
    uint32_t pad0;
    /* An 8 x 8 grid of equal cells over the whole frame (width / 8 by height / 8 pixels each); bit
     * row x 8 + column belongs to the cell at that row and column, counted from the top-left. A
     * pixel draws when its square, borders included, touches a set cell. All ones: no limit. */
    uint64_t region_mask;
} cbr_layer;

typedef struct cbr_frame {
    const cbr_layer* layers; /* null: no layers */
    uint32_t layer_count;    /* records */
    uint32_t pad0;
    const cbr_texture* textures; /* null: every slot uses the default texture */
    uint32_t texture_count;      /* records */
    int32_t width;               /* pixels, at least 1 */
    int32_t height;              /* pixels, at least 1 */
    int32_t clear; /* nonzero: start from clear_color; zero: start from the buffer's pixels */
    uint32_t clear_color; /* bytes in memory R, G, B, A, also for BGRA output */
    uint32_t pad1;
} cbr_frame;

/* The renderer: its worker threads, their tile buffers and the per-chunk bins. */
typedef struct cbr_context cbr_context;

/* thread_count >= 1 asks for that many rendering threads (the calling thread of cbr_render and
 * thread_count - 1 workers, started here); 0 or less asks for one per processor that this
 * process may run on (its affinity mask, as nproc counts). When the system refuses to start a
 * worker, the context keeps those started so far: cbr_thread_count tells how many render.
 * The library needs a processor with AVX2, BMI1 and BMI2 and a system that enables the AVX
 * state; elsewhere cbr_create writes what is missing to standard error and ends the process.
 * Never returns null. */
CBR_API cbr_context* cbr_create(int32_t thread_count) CBR_NOEXCEPT;

/* Renders the frame into pixels (row y at pixels + y * stride, stride being a signed distance in
 * bytes, and width pixels of 4 bytes in the byte order B, G, R, A when bgra is nonzero, else R,
 * G, B, A; straight alpha). Blocks until done, rendering on the calling thread and the context's
 * workers. Returns 1 when rendered, 0 when the arguments were refused (null context, frame or
 * pixels, width or height below 1); nothing is read or written then. One call at a time per
 * context, and the frame, its textures and the pixels must not change during it; separate
 * contexts are independent. */
CBR_API int32_t cbr_render(cbr_context* context, const cbr_frame* frame, uint8_t* pixels,
                           int32_t stride, int32_t bgra) CBR_NOEXCEPT;

/* The threads that render: worker threads + 1; 0 for a null context. */
CBR_API int32_t cbr_thread_count(const cbr_context* context) CBR_NOEXCEPT;

/* Stops and joins the workers and frees the context; null is ignored. Not during a render. */
CBR_API void cbr_destroy(cbr_context* context) CBR_NOEXCEPT;

CBR_STATIC_ASSERT(sizeof(void*) == 8, "cobrin_cpu needs 64-bit pointers");

CBR_STATIC_ASSERT(sizeof(cbr_array) == 16, "cbr_array layout");
CBR_STATIC_ASSERT(offsetof(cbr_array, byte_length) == 8, "cbr_array layout");

CBR_STATIC_ASSERT(sizeof(cbr_frame) == 48, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, layers) == 0, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, layer_count) == 8, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, textures) == 16, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, texture_count) == 24, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, width) == 28, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, height) == 32, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, clear) == 36, "cbr_frame layout");
CBR_STATIC_ASSERT(offsetof(cbr_frame, clear_color) == 40, "cbr_frame layout");

CBR_STATIC_ASSERT(sizeof(cbr_layer) == 256, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, commands) == 0, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, triangle_commands) == 16, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, indices0) == 32, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, vertices0) == 48, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, indices1) == 64, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, vertices1) == 80, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, indices2) == 96, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, vertices2) == 112, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, program_words) == 128, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, clip_words) == 144, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, first_index) == 160, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, index_count) == 164, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, texture_slots) == 168, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, slot_offset) == 224, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, clip_rect) == 228, "cbr_layer layout");
CBR_STATIC_ASSERT(offsetof(cbr_layer, region_mask) == 248, "cbr_layer layout");

CBR_STATIC_ASSERT(sizeof(cbr_draw_cmd) == 128, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, color_scale) == 0, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, clip_origin) == 16, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, clip_size) == 24, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, transform) == 32, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, texture_slot) == 96, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, kind) == 100, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, first_index) == 104, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, clip_shape) == 108, "cbr_draw_cmd layout");
CBR_STATIC_ASSERT(offsetof(cbr_draw_cmd, base_vertex) == 112, "cbr_draw_cmd layout");

CBR_STATIC_ASSERT(sizeof(cbr_vertex) == 32, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, x) == 0, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, y) == 4, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, u) == 8, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, v) == 12, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, color) == 16, "cbr_vertex layout");
CBR_STATIC_ASSERT(offsetof(cbr_vertex, paint) == 20, "cbr_vertex layout");

CBR_STATIC_ASSERT(sizeof(cbr_texture) == 32, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, texels) == 0, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, width) == 8, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, height) == 12, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, stride) == 16, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, format) == 20, "cbr_texture layout");
CBR_STATIC_ASSERT(offsetof(cbr_texture, filter) == 24, "cbr_texture layout");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* COBRIN_CPU_H */
