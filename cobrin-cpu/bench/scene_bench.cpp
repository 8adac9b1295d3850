// S1-S5 drawn by this library on 1, 4 and 8 threads and by Cairo's image surface on one thread,
// beside a memset of the frame, all in one run. Each round times every renderer a few times and
// keeps the median; the table shows the median of those medians and the ratios.
//
// Before timing, it checks that every scene renders the same bytes on every thread count and
// that S1, S2 and S5 lie within 2 levels of Cairo's pixels; a failed check ends with exit code 1.
//
// Usage: cobrin_scene_bench [--rounds N] [--reps N] [--scene S1|S2|S3|S4|S5] [--png DIR]
#include "scenes.h"

#include "cobrin_cpu.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using cobrin::bench::scene_height;
using cobrin::bench::scene_width;
using cobrin::bench::SceneKind;

constexpr size_t frame_bytes = size_t{4} * scene_width * scene_height;
constexpr int thread_counts[] = {1, 4, 8};

struct SceneInfo {
    const char* name;
    SceneKind kind;
    bool compare_with_cairo;
};
constexpr SceneInfo scenes[] = {
    {"S1", SceneKind::translucent_rects, true}, {"S2", SceneKind::opaque_rects, true},
    {"S3", SceneKind::rounded_boxes, false},    {"S4", SceneKind::clear_only, false},
    {"S5", SceneKind::small_rects, true},
};

// The same scene drawn by Cairo into a premultiplied ARGB32 surface.
struct CairoScene {
    std::vector<cobrin::bench::Rect> rects;
    bool rounded;
    cairo_surface_t* surface;
    cairo_t* cr;

    explicit CairoScene(SceneKind kind)
        : rects(cobrin::bench::scene_rects(kind)), rounded(kind == SceneKind::rounded_boxes),
          surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scene_width, scene_height)),
          cr(cairo_create(surface)) {}
    ~CairoScene() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    CairoScene(const CairoScene&) = delete;
    CairoScene& operator=(const CairoScene&) = delete;

    static void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
        constexpr double quarter = M_PI / 2;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
        cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
        cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
        cairo_close_path(cr);
    }

    void draw() {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        for (const auto& r : rects) {
            const auto& c = r.colour;
            cairo_set_source_rgba(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0);
            if (!rounded) {
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                cairo_fill(cr);
                continue;
            }
            rounded_rect(cr, r.x, r.y, r.w, r.h, cobrin::bench::box_radius);
            cairo_fill(cr);
            // The 1-px border just inside the outline.
            const auto& b = cobrin::bench::border_colour;
            cairo_set_source_rgba(cr, b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0);
            cairo_set_line_width(cr, 1.0);
            rounded_rect(cr, r.x + 0.5, r.y + 0.5, r.w - 1.0, r.h - 1.0,
                         cobrin::bench::box_radius - 0.5);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surface);
    }

    // Pixel (x, y) as straight-alpha R, G, B, A.
    cobrin::test::Rgba pixel(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface) +
                                   static_cast<size_t>(y) * cairo_image_surface_get_stride(surface);
        uint32_t argb;
        std::memcpy(&argb, row + 4 * x, 4);
        const uint32_t a = argb >> 24;
        auto channel = [&](int shift) {
            const uint32_t v = (argb >> shift) & 255;
            return static_cast<uint8_t>(a == 0 ? 0
                                               : std::min<uint32_t>(255, (v * 255 + a / 2) / a));
        };
        return {channel(16), channel(8), channel(0), static_cast<uint8_t>(a)};
    }
};

void render(cbr_context* context, const cobrin::bench::SceneFrame& scene,
            std::vector<uint8_t>& pixels) {
    if (cbr_render(context, &scene.frame, pixels.data(), 4 * scene_width, 0) != 1) {
        std::fprintf(stderr, "cbr_render refused a scene\n");
        std::exit(1);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Milliseconds of one call, the median of reps calls.
double time_ms(int reps, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return median(times);
}

void write_png(const std::string& path, std::vector<uint8_t> rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) // to Cairo's byte order (alpha is 255 here)
        std::swap(rgba[i], rgba[i + 2]);
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        rgba.data(), CAIRO_FORMAT_ARGB32, scene_width, scene_height, 4 * scene_width);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

struct Options {
    int rounds = 7, reps = 5;
    std::string only, png_dir;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rounds")
            o.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--reps")
            o.reps = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--scene")
            o.only = argv[i + 1];
        else if (name == "--png")
            o.png_dir = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // The memset writes the frame that the library renders into, so both meet it in the same state.
    std::vector<uint8_t> pixels(frame_bytes), reference(frame_bytes);
    bool checks_passed = true;
    std::printf("1920 x 1080 RGBA; medians over %d rounds of %d runs\n\n", options.rounds,
                options.reps);
    std::printf("%-4s %9s %9s %9s %9s %9s | %9s %9s %9s | %9s %9s | %7s\n", "", "1t ms", "4t ms",
                "8t ms", "cairo ms", "memset", "1t/cairo", "4t/cairo", "8t/cairo", "1t/mems",
                "8t/mems", "8t gain");

    for (const SceneInfo& info : scenes) {
        if (!options.only.empty() && options.only != info.name)
            continue;
        const cobrin::bench::SceneFrame scene(info.kind);
        CairoScene cairo(info.kind);

        // Same bytes on every thread count; S1, S2 and S5 within 2 levels of Cairo.
        for (size_t t = 0; t < std::size(thread_counts); ++t) {
            cbr_context* context = cbr_create(thread_counts[t]);
            render(context, scene, t == 0 ? reference : pixels);
            cbr_destroy(context);
            if (t > 0 && pixels != reference) {
                std::printf("%s: %d threads differ from 1 thread\n", info.name, thread_counts[t]);
                checks_passed = false;
            }
        }
        cairo.draw();
        if (info.compare_with_cairo) {
            int worst = 0;
            for (int y = 0; y < scene_height; ++y)
                for (int x = 0; x < scene_width; ++x) {
                    const auto c = cairo.pixel(x, y);
                    const uint8_t* p = &reference[(size_t(y) * scene_width + x) * 4];
                    for (int ch = 0; ch < 4; ++ch)
                        worst = std::max(worst, std::abs(int(p[ch]) - int(c[ch])));
                }
            if (worst > 2) {
                std::printf("%s: differs from Cairo by %d levels\n", info.name, worst);
                checks_passed = false;
            }
        }
        if (!options.png_dir.empty()) {
            write_png(options.png_dir + "/" + info.name + ".png", reference);
            cairo_surface_write_to_png(cairo.surface,
                                       (options.png_dir + "/" + info.name + "-cairo.png").c_str());
        }

        std::vector<double> ours[3], theirs, plain;
        for (int round = 0; round < options.rounds; ++round) {
            // Only the timed context has workers, so no idle pool spins beside it.
            for (size_t t = 0; t < std::size(thread_counts); ++t) {
                cbr_context* context = cbr_create(thread_counts[t]);
                render(context, scene, pixels);
                ours[t].push_back(time_ms(options.reps, [&] { render(context, scene, pixels); }));
                cbr_destroy(context);
            }
            theirs.push_back(time_ms(options.reps, [&] { cairo.draw(); }));
            plain.push_back(time_ms(options.reps, [&] {
                std::memset(pixels.data(), round & 255, frame_bytes);
                asm volatile("" : : "r"(pixels.data()) : "memory");
            }));
        }
        const double t1 = median(ours[0]), t4 = median(ours[1]), t8 = median(ours[2]);
        const double tc = median(theirs), tm = median(plain);
        std::printf(
            "%-4s %9.3f %9.3f %9.3f %9.3f %9.3f | %9.3f %9.3f %9.3f | %9.2f %9.2f | %7.2f\n",
            info.name, t1, t4, t8, tc, tm, t1 / tc, t4 / tc, t8 / tc, t1 / tm, t8 / tm, t1 / t8);
        std::fflush(stdout);
    }
    if (!checks_passed) {
        std::printf("\nchecks FAILED\n");
        return 1;
    }
    std::printf("\nchecks passed: same bytes on every thread count; S1, S2 and S5 within 2 levels "
                "of Cairo\n");
    return 0;
}
