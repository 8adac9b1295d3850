// Frames written the way a host writes them, for the whole-frame tests and benchmarks: layers
// built quad by quad through the public records, and the reference blend of 8-bit pixels.
#pragma once

#include "cobrin_cpu.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

namespace cobrin::test {

using Rgba = std::array<uint8_t, 4>;

inline uint32_t packed(Rgba c) {
    return c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
}
inline uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Source over destination, both R, G, B, A.
inline Rgba blend(Rgba s, Rgba d) {
    const uint32_t a = s[3];
    Rgba out;
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = static_cast<uint8_t>(((s[ch] * a + d[ch] * (255 - a) + 128) * 257) >> 16);
    out[3] = static_cast<uint8_t>(((a * 255 + d[3] * (255 - a) + 128) * 257) >> 16);
    return out;
}

// A layer built quad by quad, each quad its own draw command, with pixel coordinates mapped to
// clip space for a frame of width x height.
struct LayerBuilder {
    float width, height;
    std::vector<cbr_draw_cmd> commands;
    std::vector<uint32_t> triangle_commands;
    std::vector<uint32_t> indices[3];
    std::vector<cbr_vertex> vertices[3];
    std::vector<uint32_t> program_words, clip_words;
    uint64_t region_mask = ~uint64_t{0};

    LayerBuilder(int32_t w, int32_t h)
        : width(static_cast<float>(w)), height(static_cast<float>(h)) {}

    // Index and vertex stream pair of a command kind.
    static int stream_of(int32_t kind) { return kind == 0 ? 0 : kind == 1 ? 1 : 2; }

    cbr_draw_cmd& command(int32_t kind) {
        cbr_draw_cmd cmd{};
        for (float& s : cmd.color_scale)
            s = 1.0f;
        cmd.clip_origin[0] = cmd.clip_origin[1] = 0.0f;
        cmd.clip_size[0] = width;
        cmd.clip_size[1] = height;
        cmd.transform[0] = 2.0f / width;
        cmd.transform[5] = -2.0f / height;
        cmd.transform[12] = -1.0f;
        cmd.transform[13] = 1.0f;
        cmd.transform[15] = 1.0f;
        cmd.kind = kind;
        cmd.clip_shape = -1;
        const int stream = stream_of(kind);
        // The command's indices start at the next absolute position of the layer.
        cmd.first_index =
            static_cast<int32_t>(3 * triangle_commands.size() - indices[stream].size());
        commands.push_back(cmd);
        return commands.back();
    }

    // Two triangles of the last command: corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) with
    // texture or shape coordinates from (u0, v0) to (u1, v1). x_bottom_left moves the last corner.
    void quad(float x0, float y0, float x1, float y1, Rgba colour, int32_t paint = 0,
              float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f) {
        quad_corners({x0, y0, x1, y0, x1, y1, x0, y1}, colour, paint, u0, v0, u1, v1);
    }
    void quad_corners(std::array<float, 8> xy, Rgba colour, int32_t paint, float u0, float v0,
                      float u1, float v1) {
        quad_mapped(xy, {u0, v0, u1, v0, u1, v1, u0, v1}, colour, paint);
    }
    // The same with each corner's own (u, v).
    void quad_mapped(std::array<float, 8> xy, std::array<float, 8> uv, Rgba colour,
                     int32_t paint) {
        const int stream = stream_of(commands.back().kind);
        const auto base = static_cast<uint32_t>(vertices[stream].size());
        for (int k = 0; k < 4; ++k) {
            cbr_vertex v{};
            v.x = xy[2 * k];
            v.y = xy[2 * k + 1];
            v.u = uv[2 * k];
            v.v = uv[2 * k + 1];
            for (int i = 0; i < 4; ++i)
                v.color[i] = colour[i];
            v.paint = paint;
            vertices[stream].push_back(v);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices[stream].push_back(base + i);
        const auto cmd = static_cast<uint32_t>(commands.size() - 1);
        triangle_commands.push_back(cmd);
        triangle_commands.push_back(cmd);
    }
    // Triangles of the last command with all three corners on one point: set up and rejected.
    void degenerate_triangles(uint32_t count) {
        const int stream = stream_of(commands.back().kind);
        const auto vertex = static_cast<uint32_t>(vertices[stream].size());
        vertices[stream].push_back(cbr_vertex{});
        for (uint32_t t = 0; t < count; ++t) {
            for (int k = 0; k < 3; ++k)
                indices[stream].push_back(vertex);
            triangle_commands.push_back(static_cast<uint32_t>(commands.size() - 1));
        }
    }

    template <class T> static cbr_array array_of(const std::vector<T>& v) {
        return {v.empty() ? nullptr : v.data(), v.size() * sizeof(T)};
    }
    cbr_layer build() const {
        cbr_layer layer{};
        layer.commands = array_of(commands);
        layer.triangle_commands = array_of(triangle_commands);
        layer.indices0 = array_of(indices[0]);
        layer.vertices0 = array_of(vertices[0]);
        layer.indices1 = array_of(indices[1]);
        layer.vertices1 = array_of(vertices[1]);
        layer.indices2 = array_of(indices[2]);
        layer.vertices2 = array_of(vertices[2]);
        layer.program_words = array_of(program_words);
        layer.clip_words = array_of(clip_words);
        layer.first_index = 0;
        layer.index_count = static_cast<uint32_t>(3 * triangle_commands.size());
        for (int slot = 0; slot < CBR_TEXTURE_SLOTS; ++slot)
            layer.texture_slots[slot] = slot; // slot i names frame texture i
        layer.clip_rect[0] = layer.clip_rect[1] = 0;
        layer.clip_rect[2] = layer.clip_rect[3] = INT32_MAX;
        layer.region_mask = region_mask;
        return layer;
    }
};

} // namespace cobrin::test
