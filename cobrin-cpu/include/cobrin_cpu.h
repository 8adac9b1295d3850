/* cobrin_cpu: renders user-interface draw lists into a 32-bit pixel buffer on the processor.
 *
 * Every record below is written by the host and read by the library: little-endian, 64-bit
 * pointers, natural alignment. The layouts are fixed; the padding members are never read.
 * An "array" is a pointer and a byte length; its element count is the byte length divided by the
 * element size, rounded down, and a null pointer is an empty array whatever its length. */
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
#define CBR_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* A pointer and a byte length. */
typedef struct cbr_array {
    const void* data;
    uint64_t byte_length;
} cbr_array;

typedef struct cbr_texture {
    const uint8_t* texels; /* first row */
    int32_t width;
    int32_t height;
    int32_t stride; /* bytes from one row to the next */
    /* 0: four 8-bit channels R, G, B, A; 1: one 8-bit channel; 2: four floats R, G, B, A;
     * any other value: one float channel. A single channel reads as red, with green and blue 0
     * and alpha 1. */
    int32_t format;
    int32_t filter; /* 0 nearest, any other value bilinear */
    uint32_t pad0;
} cbr_texture;

typedef struct cbr_vertex {
    float x; /* position before the command's transform */
    float y;
    float u; /* texture or shape coordinate */
    float v;
    uint8_t color[4]; /* R, G, B, A, straight alpha */
    /* kind 0: unused; kind 1: word offset of a shape and paint program in program_words; any
     * other kind: layer texture slot (0 to 13) of a glyph texture */
    int32_t paint;
    uint32_t pad0[2];
} cbr_vertex;

typedef struct cbr_draw_cmd {
    float color_scale[4];  /* R, G, B, A multipliers of the vertex colour */
    float clip_origin[2];  /* x, y in pixels */
    float clip_size[2];    /* w, h: pixel centres in [x, x + w) x [y, y + h) are drawn */
    float transform[16];   /* 4 x 4, column-major: row r, column c at index 4c + r */
    uint32_t texture_slot; /* kind 0: layer slot is texture_slot + the layer's slot_offset */
    int32_t kind;          /* 0 textured, 1 shape program, any other value distance-field glyph */
    int32_t first_index;   /* absolute index position where this command's indices begin */
    int32_t clip_shape;    /* word offset into the layer's clip_words; negative: none */
    int32_t base_vertex;   /* added to every kind-0 index */
    uint32_t pad0[3];
} cbr_draw_cmd;

#define CBR_TEXTURE_SLOTS 14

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
    uint32_t first_index;    /* absolute index position of the layer's first triangle */
    uint32_t index_count;    /* index_count / 3 triangles; a remainder is ignored */
    int32_t texture_slots[CBR_TEXTURE_SLOTS]; /* frame texture of each layer slot */
    int32_t slot_offset;                      /* added to a kind-0 command's texture_slot */
    int32_t clip_rect[4]; /* x0, y0, x1, y1: columns x0 to x1 - 1, rows y0 to y1 - 1 */
    uint32_t pad0;
    uint64_t region_mask; /* one bit per cell of an 8 x 8 grid over the frame; all ones: none */
} cbr_layer;

typedef struct cbr_frame {
    const cbr_layer* layers; /* null: no layers */
    uint32_t layer_count;
    uint32_t pad0;
    const cbr_texture* textures; /* null: every slot uses the default texture */
    uint32_t texture_count;
    int32_t width;  /* at least 1 */
    int32_t height; /* at least 1 */
    int32_t clear;  /* nonzero: start from clear_color; zero: start from the buffer's pixels */
    uint32_t clear_color; /* bytes in memory R, G, B, A, also for BGRA output */
    uint32_t pad1;
} cbr_frame;

/* The renderer: its worker threads, their tile buffers and the per-chunk bins. */
typedef struct cbr_context cbr_context;

/* thread_count >= 1: that many rendering threads; 0 or less: one per logical processor.
 * Never returns null. */
CBR_API cbr_context* cbr_create(int32_t thread_count) CBR_NOEXCEPT;

/* Renders the frame into pixels (row y at pixels + y * stride, width pixels of 4 bytes, in the
 * byte order B, G, R, A when bgra is nonzero, else R, G, B, A). Returns 1 when rendered, 0 when
 * the arguments were refused (null context, frame or pixels, width or height below 1); nothing is
 * read or written then. One call at a time per context. */
CBR_API int32_t cbr_render(cbr_context* context, const cbr_frame* frame, uint8_t* pixels,
                           int32_t stride, int32_t bgra) CBR_NOEXCEPT;

/* Worker threads + 1; 0 for a null context. */
CBR_API int32_t cbr_thread_count(const cbr_context* context) CBR_NOEXCEPT;

/* Stops and joins the workers and frees the context; null is ignored. */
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
