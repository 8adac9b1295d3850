// A one-layer frame built in pixel coordinates, for tests of triangle setup and binning.
#pragma once

#include "raster/frame_state.h"
#include "raster/primitive.h"
#include "raster/setup.h"
#include "shade/shade.h"

#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace cobrin::test {

struct Point {
    float x, y;
};

// Owns the arrays a layer is drawn from, so a test may edit any field directly. An edit takes
// effect at the next frame() or setup(). A command has to be added before its triangles, which
// attach to the last one.
struct Scene {
    int32_t width = 64;
    int32_t height = 64;
    std::vector<cbr_draw_cmd> commands;
    std::vector<uint32_t> triangle_commands;
    std::vector<uint32_t> indices[3];
    std::vector<cbr_vertex> vertices[3];
    std::vector<uint32_t> program;
    cbr_texture textures[CBR_TEXTURE_SLOTS];
    int32_t clip_rect[4] = {0, 0, 1 << 30, 1 << 30};
    uint64_t region_mask = ~uint64_t{0};
    uint32_t first_index = 0;
    int32_t slot_offset = 0;
    int64_t index_count = -1; // below 0: three per triangle added

    LayerState state{};
    FrameState frame_state{};

    Scene() {
        for (cbr_texture& t : textures)
            t = shade::default_texture();
    }

    // A command whose transform maps pixel coordinates to the frame exactly (for power-of-two
    // frame sizes), with no clip; later triangles of this command index its stream from 0.
    uint32_t add_command(int32_t kind) {
        cbr_draw_cmd cmd{};
        for (float& s : cmd.color_scale)
            s = 1.0f;
        // The clip spans -100000 to 900000 on both axes, so a scene with larger coordinates has to
        // set its own.
        cmd.clip_origin[0] = cmd.clip_origin[1] = -1e5f;
        cmd.clip_size[0] = cmd.clip_size[1] = 1e6f;
        cmd.transform[0] = 2.0f / static_cast<float>(width);
        cmd.transform[5] = -2.0f / static_cast<float>(height);
        cmd.transform[10] = 1.0f;
        cmd.transform[12] = -1.0f;
        cmd.transform[13] = 1.0f;
        cmd.transform[15] = 1.0f;
        cmd.kind = kind;
        cmd.clip_shape = -1;
        // A corner's index position minus first_index is its offset in the stream. After two kind
        // 0 triangles, a first kind 1 command gets 6 - 0 = 6, so position 6 reads entry 0 of
        // stream 1.
        cmd.first_index = static_cast<int32_t>(3 * triangle_commands.size()) -
                          static_cast<int32_t>(indices[stream(kind)].size());
        commands.push_back(cmd);
        return static_cast<uint32_t>(commands.size() - 1);
    }

    static int stream(int32_t kind) { return kind == 0 ? 0 : kind == 1 ? 1 : 2; }

    // A triangle of the last command; u = x, v = y unless given.
    void add_triangle(Point a, Point b, Point c,
                      std::array<uint8_t, 4> color = {255, 255, 255, 255}, int32_t paint = 0) {
        const auto command = static_cast<uint32_t>(commands.size() - 1);
        const int s = stream(commands[command].kind);
        for (Point p : {a, b, c}) {
            cbr_vertex v{};
            v.x = p.x;
            v.y = p.y;
            v.u = p.x;
            v.v = p.y;
            for (int ch = 0; ch < 4; ++ch)
                v.color[ch] = color[static_cast<size_t>(ch)];
            v.paint = paint;
            // Corners are not shared between triangles: each gets a new vertex, so a test can
            // change one triangle without touching its neighbour.
            indices[s].push_back(static_cast<uint32_t>(vertices[s].size()));
            vertices[s].push_back(v);
        }
        triangle_commands.push_back(command);
    }

    uint32_t triangle_count() const { return static_cast<uint32_t>(triangle_commands.size()); }

    // Starts state afresh on each call, so anything a test wrote into state before is lost. The
    // result points into this Scene and its vectors: after adding commands or triangles, or on a
    // copy of the Scene, call it again.
    const FrameState& frame() {
        state = LayerState{};
        state.commands = commands;
        state.triangle_commands = triangle_commands;
        state.indices0 = indices[0];
        state.vertices0 = vertices[0];
        state.indices1 = indices[1];
        state.vertices1 = vertices[1];
        state.indices2 = indices[2];
        state.vertices2 = vertices[2];
        state.program_words = program;
        for (int i = 0; i < CBR_TEXTURE_SLOTS; ++i)
            state.textures[i] = textures[i];
        for (int i = 0; i < 4; ++i)
            state.clip_rect[i] = clip_rect[i];
        state.region_mask = region_mask;
        state.first_index = first_index;
        state.index_count =
            index_count < 0 ? 3 * triangle_count() : static_cast<uint32_t>(index_count);
        state.slot_offset = slot_offset;
        // The tile counts round up to whole 64-pixel tiles: a width of 64 gives 1, a width of 65
        // gives 2.
        frame_state = {&state, 1, width, height, (width + 63) / 64, (height + 63) / 64};
        return frame_state;
    }

    Primitive setup(uint32_t t = 0) { return setup_triangle(frame(), 0, t); }
};

// Pixels whose centres the primitive's edges cover, inside its box.
inline std::set<std::pair<int, int>> covered(const Primitive& p) {
    std::set<std::pair<int, int>> pixels;
    for (int y = p.bbox[1]; y < p.bbox[3]; ++y)
        for (int x = p.bbox[0]; x < p.bbox[2]; ++x) {
            bool inside = true;
            // The comparison is strict because the top-left rule is already in c, as an added 1. A
            // triangle's fourth edge is 0, 0, 1 and passes everywhere; on a merged quad all four
            // edges bound the shape.
            for (const Edge& e : p.edges)
                inside = inside && e.a * x + e.b * y + e.c > 0;
            if (inside)
                pixels.insert({x, y});
        }
    return pixels;
}

} // namespace cobrin::test
