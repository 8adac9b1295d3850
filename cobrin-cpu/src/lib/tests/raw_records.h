// Records written byte by byte at their fixed offsets, as a host written in any language would,
// so that the tests check the layout the library reads and not only the header's view of it.
#pragma once

#include "cobrin_cpu.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cobrin::test {

template <size_t Size> struct RawRecord {
    // An array of unsigned char provides storage for the record the library reads from it.
    alignas(8) unsigned char bytes[Size];

    RawRecord() noexcept {
        // Gaps and unset fields start as noise, not zeros: nothing may depend on them.
        std::memset(bytes, 0xA5, Size);
    }
    template <class T> RawRecord& put(size_t offset, T value) noexcept {
        std::memcpy(bytes + offset, &value, sizeof value);
        return *this;
    }
    template <class T> RawRecord& put_array(size_t offset, const T* data, uint64_t byte_length) {
        return put(offset, static_cast<const void*>(data)).put(offset + 8, byte_length);
    }
};

namespace frame_at {
constexpr size_t layers = 0, layer_count = 8, textures = 16, texture_count = 24, width = 28,
                 height = 32, clear = 36, clear_color = 40;
}
namespace layer_at {
constexpr size_t commands = 0, triangle_commands = 16, indices0 = 32, vertices0 = 48, indices1 = 64,
                 vertices1 = 80, indices2 = 96, vertices2 = 112, program_words = 128,
                 clip_words = 144, first_index = 160, index_count = 164, texture_slots = 168,
                 slot_offset = 224, clip_rect = 228, region_mask = 248;
}
namespace texture_at {
constexpr size_t texels = 0, width = 8, height = 12, stride = 16, format = 20, filter = 24;
}

using RawFrame = RawRecord<48>;
using RawLayer = RawRecord<256>;
using RawTexture = RawRecord<32>;
static_assert(sizeof(RawLayer) == 256 && sizeof(RawTexture) == 32);

// A layer with every array empty and nothing restricted.
inline RawLayer empty_layer(uint32_t index_count = 0) {
    RawLayer layer;
    for (size_t array = 0; array < 10; ++array)
        layer.put_array<uint32_t>(array * 16, nullptr, 0);
    layer.put<uint32_t>(layer_at::first_index, 0).put<uint32_t>(layer_at::index_count, index_count);
    for (size_t slot = 0; slot < 14; ++slot)
        layer.put<int32_t>(layer_at::texture_slots + 4 * slot, -1);
    layer.put<int32_t>(layer_at::slot_offset, 0);
    const int32_t clip[4] = {0, 0, INT32_MAX, INT32_MAX};
    for (size_t i = 0; i < 4; ++i)
        layer.put<int32_t>(layer_at::clip_rect + 4 * i, clip[i]);
    layer.put<uint64_t>(layer_at::region_mask, ~uint64_t{0});
    return layer;
}

inline RawFrame frame_of(const RawLayer* layers, uint32_t layer_count, int32_t width,
                         int32_t height, int32_t clear, uint32_t clear_color) {
    RawFrame frame;
    frame.put(frame_at::layers, static_cast<const void*>(layers))
        .put<uint32_t>(frame_at::layer_count, layer_count)
        .put<const void*>(frame_at::textures, nullptr)
        .put<uint32_t>(frame_at::texture_count, 0)
        .put<int32_t>(frame_at::width, width)
        .put<int32_t>(frame_at::height, height)
        .put<int32_t>(frame_at::clear, clear)
        .put<uint32_t>(frame_at::clear_color, clear_color);
    return frame;
}

template <size_t Size> const auto* as_record(const RawRecord<Size>& raw) noexcept {
    if constexpr (Size == 48)
        return reinterpret_cast<const cbr_frame*>(raw.bytes);
    else if constexpr (Size == 256)
        return reinterpret_cast<const cbr_layer*>(raw.bytes);
    else
        return reinterpret_cast<const cbr_texture*>(raw.bytes);
}

} // namespace cobrin::test
