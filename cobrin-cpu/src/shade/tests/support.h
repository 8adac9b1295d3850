// Shared pieces of the shade tests: lane conversion, bit comparison, a portable fixed-seed
// generator of interesting floats, and buffers that fault on any read outside them.
#pragma once

#include "model/model.h"
#include "shade/shade.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace cobrin::shade_test {

using model::Lanes;

inline Lanes lanes_of(f32x8 v) {
    Lanes out;
    v.store(out.data());
    return out;
}
inline f32x8 vector_of(const Lanes& l) {
    return f32x8::load(l.data());
}

// Bit-for-bit equality, except that any NaN equals any NaN; zeros compare by sign.
inline bool same(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline std::string describe(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v),
                  std::bit_cast<std::uint32_t>(v));
    return text;
}

// Empty when equal in every lane of `mask`, else the first differing lane.
inline std::string lane_difference(const Lanes& expected, const Lanes& got,
                                   std::uint8_t mask = 0xFF) {
    for (int j = 0; j < 8; ++j) {
        if ((mask >> j & 1u) && !same(expected[j], got[j])) {
            return "lane " + std::to_string(j) + ": model " + describe(expected[j]) + ", vector " +
                   describe(got[j]);
        }
    }
    return {};
}

inline std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
inline float from_bits(std::uint32_t w) {
    return std::bit_cast<float>(w);
}

inline constexpr float inf = std::numeric_limits<float>::infinity();
inline const float nan = std::numeric_limits<float>::quiet_NaN();

// Fixed-seed generator; draws are built from raw 32-bit outputs so that they do not depend on
// the standard library's distributions.
class Rng {
  public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}

    std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(next()) * n) >> 32);
    }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Uniform float in [lo, hi).
    float uniform(float lo, float hi) {
        float unit = static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
        return lo + (hi - lo) * unit;
    }
    // Mostly moderate values, sometimes one of the special operands.
    float operand(float scale) {
        if (chance(12)) {
            return special();
        }
        return uniform(-scale, scale);
    }
    float special() {
        static const float values[] = {
            0.0f,        -0.0f,        inf,          -inf,
            nan,         1e-40f,       -1e-40f,      std::numeric_limits<float>::denorm_min(),
            16777216.0f, -16777216.0f, 16777217.0f,  1.0f,
            -1.0f,       0.5f,         2.0f,         1e30f,
            -1e30f,      1e-30f,       0.999999940f, 1.00000012f,
        };
        return values[below(sizeof values / sizeof values[0])];
    }
    // Any bit pattern.
    float raw() { return from_bits(next()); }
    std::uint8_t mask() {
        switch (below(4)) {
        case 0:
            return 0xFF;
        case 1:
            return static_cast<std::uint8_t>(1u << below(8));
        default:
            return static_cast<std::uint8_t>(next());
        }
    }
    Lanes points(float scale) {
        Lanes l;
        for (float& v : l) {
            v = operand(scale);
        }
        return l;
    }

  private:
    std::mt19937 engine_;
};

// Read-only-after-fill memory whose first byte follows an inaccessible page and whose last
// byte precedes one, so a read before or past it faults in every build.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t body = (size + page_ - 1) / page_ * page_;
        total_ = body + 2 * page_;
        void* base = mmap(nullptr, total_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            throw std::bad_alloc();
        }
        base_ = static_cast<unsigned char*>(base);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + body, page_, PROT_NONE);
        // End flush against the upper guard.
        data_ = base_ + page_ + body - size;
        lower_slack_ = body - size;
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { munmap(base_, total_); }

    unsigned char* data() { return data_; }
    std::size_t size() const { return size_; }
    // Makes the slack below the data inaccessible too, when the data starts on a page.
    bool starts_at_guard() const { return lower_slack_ == 0; }

  private:
    std::size_t page_ = 0, total_ = 0, size_ = 0, lower_slack_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

// A word array copied into a guarded buffer, starting `misalign` bytes past a 4-byte boundary
// (0 to 3). With misalign 0 the last word ends at the guard; otherwise fewer than 4 bytes
// remain before it, so a read of any word past the end still faults.
class Words {
  public:
    explicit Words(const std::vector<std::uint32_t>& words, std::size_t misalign = 0)
        : buffer_(words.size() * 4 + (4 - misalign) % 4), count_(words.size()) {
        start_ = buffer_.data();
        if (!words.empty()) {
            std::memcpy(buffer_.data(), words.data(), words.size() * 4);
        }
    }
    const void* data() const { return start_; }
    std::uint64_t count() const { return count_; }
    shade::WordArray array() const { return {start_, count_}; }

  private:
    GuardedBuffer buffer_;
    std::uint64_t count_;
    const unsigned char* start_ = nullptr;
};

// A float operand word, for writing programs as word lists.
inline std::uint32_t f(float v) {
    return bits(v);
}

// --- Random programs
// ------------------------------------------------------------------------------

inline std::uint32_t random_unknown_op(Rng& rng) {
    static const std::uint32_t near_misses[] = {0, 8, 99, 104, 199, 209, 299, 308, 1000};
    return rng.chance(70) ? near_misses[rng.below(9)] : rng.next();
}

// A colour word: often transparent or opaque, otherwise any bytes.
inline std::uint32_t random_colour(Rng& rng) {
    std::uint32_t rgb = rng.next() & 0x00FFFFFFu;
    switch (rng.below(4)) {
    case 0:
        return rgb;
    case 1:
        return rgb | 0xFF000000u;
    default:
        return rng.next();
    }
}

inline void append_shape_op(Rng& rng, std::vector<std::uint32_t>& out) {
    static const std::uint32_t shapes[] = {1, 2, 3, 4, 5, 6, 7};
    static const std::uint32_t combiners[] = {100, 101, 102, 103, 206};
    static const std::uint32_t distance_ops[] = {203, 204, 205};
    static const std::uint32_t point_ops[] = {200, 201, 202, 207, 208};
    std::uint32_t pick = rng.below(100);
    std::uint32_t op;
    if (pick < 50) {
        op = shapes[rng.below(7)];
    } else if (pick < 70) {
        op = combiners[rng.below(5)];
    } else if (pick < 80) {
        op = distance_ops[rng.below(3)];
    } else if (pick < 92) {
        op = point_ops[rng.below(5)];
    } else {
        out.push_back(random_unknown_op(rng));
        return;
    }
    out.push_back(op);
    std::uint64_t operands = model::shape_op_words(op) - 1;
    if ((op == 4 || op == 5) && rng.chance(70)) {
        // A unit direction, as real arcs and pies have.
        float angle = rng.uniform(0.0f, 3.14159265f);
        out.push_back(f(sinf(angle)));
        out.push_back(f(cosf(angle)));
        operands -= 2;
    }
    for (std::uint64_t k = 0; k < operands; ++k) {
        float scale = op == 206 ? 2.0f : (op == 200 ? 7.0f : 10.0f);
        out.push_back(f(rng.operand(scale)));
    }
}

inline std::vector<std::uint32_t> random_shape_program(Rng& rng, int ops) {
    std::vector<std::uint32_t> out;
    for (int k = 0; k < ops; ++k) {
        append_shape_op(rng, out);
    }
    return out;
}

inline void append_paint_op(Rng& rng, std::vector<std::uint32_t>& out, float scale) {
    if (rng.chance(8)) {
        out.push_back(random_unknown_op(rng));
        return;
    }
    std::uint32_t op = 300 + rng.below(8);
    out.push_back(op);
    auto operand = [&] { out.push_back(f(rng.operand(scale))); };
    switch (op) {
    case 300:
    case 306:
        out.push_back(random_colour(rng));
        break;
    case 301:
        out.push_back(random_colour(rng));
        operand();
        operand();
        break;
    case 302:
    case 303:
        out.push_back(random_colour(rng));
        out.push_back(f(rng.chance(30) ? 0.0f : rng.operand(scale)));
        operand();
        if (rng.chance(30)) {
            out.push_back(f(0.0f));
            out.push_back(f(rng.chance(50) ? 0.0f : -0.0f));
        } else {
            operand();
            operand();
        }
        break;
    case 304:
        out.push_back(random_colour(rng));
        out.push_back(random_colour(rng));
        for (int k = 0; k < 4; ++k) {
            operand();
        }
        break;
    case 305:
        out.push_back(random_colour(rng));
        out.push_back(random_colour(rng));
        for (int k = 0; k < 5; ++k) {
            operand();
        }
        out.push_back(f(rng.chance(70) ? rng.uniform(0.0f, 1.0f) : rng.operand(2.0f)));
        break;
    default:
        out.push_back(rng.chance(50) ? rng.below(16) : rng.next());
        out.push_back(random_colour(rng));
        for (int k = 0; k < 9; ++k) {
            operand();
        }
        break;
    }
}

// A program record at a random offset in a random array: counts that may lie, arrays cut
// short, and records near the end.
struct ProgramRecord {
    std::vector<std::uint32_t> words;
    std::uint64_t p;
};

inline ProgramRecord random_record(Rng& rng, std::vector<std::uint32_t> shape,
                                   std::vector<std::uint32_t> paint) {
    ProgramRecord record;
    std::uint32_t prefix = rng.chance(50) ? 0 : rng.below(5);
    for (std::uint32_t k = 0; k < prefix; ++k) {
        record.words.push_back(rng.next());
    }
    record.p = prefix;
    std::uint32_t n_shape = static_cast<std::uint32_t>(shape.size());
    std::uint32_t n_paint = static_cast<std::uint32_t>(paint.size());
    if (rng.chance(10)) {
        n_shape = rng.chance(50) ? 0xFFFFFFFFu : n_shape + rng.below(4);
    }
    if (rng.chance(10)) {
        n_paint = rng.chance(50) ? 0xFFFFFFFFu : n_paint + rng.below(4);
    }
    record.words.push_back(n_shape);
    record.words.push_back(n_paint);
    record.words.insert(record.words.end(), shape.begin(), shape.end());
    record.words.insert(record.words.end(), paint.begin(), paint.end());
    if (rng.chance(15)) {
        record.words.resize(record.words.size() - rng.below(static_cast<std::uint32_t>(
                                                      record.words.size() - prefix + 1)));
    }
    if (rng.chance(3)) {
        record.p = record.words.size() + rng.below(3);
    } else if (rng.chance(2)) {
        record.p = ~std::uint64_t{0} - rng.below(3);
    }
    return record;
}

} // namespace cobrin::shade_test
