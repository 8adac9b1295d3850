/*
 * Renders one frame in two parallel passes: triangles are first binned to 64 x 64 tiles in chunks,
 * then the tiles are drawn from those bins. render_frame drives it, turning the caller's layers
 * into LayerState records, numbering the triangles across layers with prefix sums, and sizing the
 * tile grid and the chunks before the first pass starts. Both passes share one FrameState and the
 * context's chunk bins, so the second can start only when the first has finished. The helpers
 * before render_frame are pure arithmetic or conversion and keep no state.
 */
#include "lib/frame.h"

#include "lib/context.h"
#include "lib/grow_array.h"
#include "lib/jobs.h"
#include "lib/pool.h"
#include "lib/processor.h"
#include "lib/tile_io.h"
#include "raster/setup.h"
#include "shade/shade.h"

#include <type_traits>

namespace cobrin {
namespace {

// Chunks per rendering thread that the chunk rule aims at, and the fewest triangles per chunk.
constexpr uint64_t chunks_per_thread = 8;
constexpr uint64_t min_chunk_triangles = 256;

// The span views the caller's memory, which must stay valid until the frame is done. Bytes after
// the last whole element are left out, and a null pointer gives an empty span whatever the length
// says.
template <class T> std::span<const T> elements_of(const cbr_array& array) noexcept {
    if (array.data == nullptr)
        return {};
    return {static_cast<const T*>(array.data), array.byte_length / sizeof(T)};
}

bool texture_is_usable(const cbr_texture& texture) noexcept {
    return texture.texels != nullptr && texture.width > 0 && texture.height > 0;
}

// Adding divisor - 1 first could wrap near the top of 64 bits; testing the remainder cannot. A
// dividend of 0 gives 0; the divisor must not be 0.
uint64_t divide_rounding_up(uint64_t dividend, uint64_t divisor) noexcept {
    return dividend / divisor + (dividend % divisor != 0 ? 1 : 0);
}

} // namespace

// render_frame keeps these records in a GrowArray, which moves its elements with realloc.
static_assert(std::is_trivially_copyable_v<LayerState>);

LayerState make_layer_state(const cbr_layer& layer, const cbr_texture* textures,
                            uint32_t texture_count) noexcept {
    LayerState state;
    state.commands = elements_of<cbr_draw_cmd>(layer.commands);
    state.triangle_commands = elements_of<uint32_t>(layer.triangle_commands);
    state.indices0 = elements_of<uint32_t>(layer.indices0);
    state.vertices0 = elements_of<cbr_vertex>(layer.vertices0);
    state.indices1 = elements_of<uint32_t>(layer.indices1);
    state.vertices1 = elements_of<cbr_vertex>(layer.vertices1);
    state.indices2 = elements_of<uint32_t>(layer.indices2);
    state.vertices2 = elements_of<cbr_vertex>(layer.vertices2);
    state.program_words = elements_of<uint32_t>(layer.program_words);
    state.clip_words = elements_of<uint32_t>(layer.clip_words);
    for (int slot = 0; slot < CBR_TEXTURE_SLOTS; ++slot) {
        // Set before any check, so each continue below leaves the slot with a texture to sample.
        state.textures[slot] = shade::default_texture();
        if (textures == nullptr)
            continue;
        int32_t j = layer.texture_slots[slot];
        if (j < 0 || static_cast<uint32_t>(j) >= texture_count || !texture_is_usable(textures[j]))
            continue;
        const cbr_texture& source = textures[j];
        state.textures[slot] = {source.texels,
                                source.width,
                                source.height,
                                source.stride,
                                source.format,
                                source.filter,
                                0};
    }
    for (int i = 0; i < 4; ++i)
        state.clip_rect[i] = layer.clip_rect[i];
    state.region_mask = layer.region_mask;
    state.first_index = layer.first_index;
    state.index_count = layer.index_count;
    state.slot_offset = layer.slot_offset;
    // Derived from the state itself, so it comes after the other fields are filled.
    state.position_end = declared_position_end(state);
    return state;
}

// One or two leftover indices make no triangle: layers of 7, 0 and 15 indices give 0, 2, 2, 7. An
// empty layer repeats its entry, and with no layers the pointer is never read.
void triangle_prefix(const cbr_layer* layers, uint32_t layer_count, uint64_t* prefix) noexcept {
    prefix[0] = 0;
    for (uint32_t i = 0; i < layer_count; ++i)
        prefix[i + 1] = prefix[i] + layers[i].index_count / 3;
}

TileGrid tile_grid(int32_t width, int32_t height) noexcept {
    // In 64 bits: width + 63 overflows int32 near its largest value.
    auto tiles_x = static_cast<int32_t>((int64_t{width} + tile_size - 1) / tile_size);
    auto tiles_y = static_cast<int32_t>((int64_t{height} + tile_size - 1) / tile_size);
    return {tiles_x, tiles_y, static_cast<uint64_t>(tiles_x) * static_cast<uint64_t>(tiles_y)};
}

// Edge tiles are cut to the frame: in a 130 x 100 frame, 3 tiles wide, tile 4 starts at (64, 64)
// and is 64 x 36. Comparing width - x0 avoids x0 + 64, which could overflow int32. The tile must
// lie inside the grid.
TileRect tile_rect(uint64_t tile, int32_t tiles_x, int32_t width, int32_t height) noexcept {
    auto columns = static_cast<uint64_t>(tiles_x);
    auto x0 = static_cast<int32_t>(tile % columns * tile_size);
    auto y0 = static_cast<int32_t>(tile / columns * tile_size);
    int32_t w = width - x0 < tile_size ? width - x0 : tile_size;
    int32_t h = height - y0 < tile_size ? height - y0 : tile_size;
    return {x0, y0, w, h};
}

// With 4 threads, 100000 triangles make 32 chunks of 3125, while 1000 hit the minimum size and
// make 4 chunks of 256. No triangles give no chunks, but the size stays nonzero.
ChunkPlan chunk_plan(uint64_t triangles, int32_t thread_count) noexcept {
    uint64_t threads = thread_count < 1 ? 1 : static_cast<uint64_t>(thread_count);
    uint64_t size = divide_rounding_up(triangles, chunks_per_thread * threads);
    if (size < min_chunk_triangles)
        size = min_chunk_triangles;
    return {size, divide_rounding_up(triangles, size)};
}

int32_t render_frame(cbr_context* context, const cbr_frame* frame, uint8_t* pixels, int32_t stride,
                     int32_t bgra) noexcept {
    if (context == nullptr || frame == nullptr)
        return 0;
    if (pixels == nullptr)
        return 0;
    if (frame->width < 1 || frame->height < 1)
        return 0;

    // A null layer array counts as no layers, and both jobs still run.
    uint32_t layer_count = frame->layers == nullptr ? 0 : frame->layer_count;
    GrowArray<LayerState> layers;
    layers.reserve(layer_count);
    for (uint32_t i = 0; i < layer_count; ++i)
        layers.push_back(make_layer_state(frame->layers[i], frame->textures, frame->texture_count));

    GrowArray<uint64_t> prefix;
    prefix.resize(uint64_t{layer_count} + 1);
    triangle_prefix(frame->layers, layer_count, prefix.data());
    uint64_t triangle_total = prefix[layer_count];

    TileGrid grid = tile_grid(frame->width, frame->height);
    // Points into layers, which must not grow from here on. Binning also writes through it when it
    // narrows a layer's position bound.
    FrameState state{layers.data(), layer_count,  frame->width,
                     frame->height, grid.tiles_x, grid.tiles_y};

    ChunkPlan chunks = chunk_plan(triangle_total, context->thread_count());
    // Growing may move the entries, so data() is taken afterwards. The array never shrinks:
    // entries from chunks.count on can hold an earlier frame's bins, which is why both jobs get
    // the count separately.
    context->chunk_bins.grow_to(chunks.count);

    BinJob binning;
    binning.chunk_count = chunks.count;
    binning.chunk_bins = context->chunk_bins.data();
    binning.chunk_size = chunks.size;
    binning.triangle_total = triangle_total;
    binning.frame = &state;
    binning.prefix = prefix.data();
    binning.tile_count = grid.tile_count;
    auto bin = [&binning](uint32_t worker) noexcept { bin_chunk(binning, worker); };
    run_parallel(*context, job_of(bin));

    TileJob tiles;
    tiles.tile_buffers = context->tile_buffers;
    tiles.tile_buffer_count = context->tile_buffer_count;
    tiles.tile_count = grid.tile_count;
    tiles.tiles_x = grid.tiles_x;
    tiles.frame = &state;
    tiles.chunk_count = chunks.count;
    tiles.chunk_bins = context->chunk_bins.data();
    tiles.pixels = pixels;
    tiles.stride = stride;
    tiles.clear = frame->clear != 0;
    tiles.clear_color = frame->clear_color;
    tiles.bgra = bgra != 0;
    // Queried once per process, by the first frame to get here.
    static const uint64_t cache_bytes = last_level_cache_bytes();
    // Both sides are below 2^31, so four bytes per pixel still fit in 64 bits; 1920 x 1080 gives
    // 8294400.
    tiles.streaming_stores = output_streams(uint64_t{4} * static_cast<uint32_t>(frame->width) *
                                                static_cast<uint32_t>(frame->height),
                                            cache_bytes, context->thread_count());
    auto tile = [&tiles](uint32_t worker) noexcept { render_tile(tiles, worker); };
    run_parallel(*context, job_of(tile));
    return 1;
}

} // namespace cobrin
