// Eight-lane vector types over AVX2, so that shading code reads like its scalar formula.
//
// Lane order everywhere: lane j is pixel column j % 4, row j / 4 of a 4x2 pixel group.
// A lane mask is 8 bits, bit j standing for lane j.
//
// Arithmetic is IEEE single precision, each operation rounded once (the library is built
// without FMA and without contraction). min/max follow the renderer's convention:
// min(a, b) = a < b ? a : b and max(a, b) = a > b ? a : b, so a NaN operand yields the
// second operand; clamp(v, lo, hi) = min(max(v, lo), hi) maps NaN to lo.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace cobrin {

struct m32x8;
struct i32x8;

// Eight floats.
struct f32x8 {
    __m256 v;

    f32x8() noexcept : v(_mm256_setzero_ps()) {}
    explicit f32x8(__m256 x) noexcept : v(x) {}
    // Broadcast (implicit so that constants read naturally in formulas).
    f32x8(float x) noexcept : v(_mm256_set1_ps(x)) {}

    static f32x8 load(const float* p) noexcept { return f32x8(_mm256_loadu_ps(p)); }
    static f32x8 lanes(float l0, float l1, float l2, float l3, float l4, float l5, float l6,
                       float l7) noexcept {
        return f32x8(_mm256_setr_ps(l0, l1, l2, l3, l4, l5, l6, l7));
    }
    void store(float* p) const noexcept { _mm256_storeu_ps(p, v); }
    float lane(int j) const noexcept {
        alignas(32) float tmp[8];
        _mm256_store_ps(tmp, v);
        return tmp[j & 7];
    }
};

// Eight 32-bit integers (signed unless an operation says otherwise).
struct i32x8 {
    __m256i v;

    i32x8() noexcept : v(_mm256_setzero_si256()) {}
    explicit i32x8(__m256i x) noexcept : v(x) {}
    i32x8(std::int32_t x) noexcept : v(_mm256_set1_epi32(x)) {}

    static i32x8 load(const std::int32_t* p) noexcept {
        return i32x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    void store(std::int32_t* p) const noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    std::int32_t lane(int j) const noexcept {
        alignas(32) std::int32_t tmp[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), v);
        return tmp[j & 7];
    }
};

// Lane mask as a vector: each lane all ones (true) or all zeros (false).
struct m32x8 {
    __m256 v;

    m32x8() noexcept : v(_mm256_setzero_ps()) {}
    explicit m32x8(__m256 x) noexcept : v(x) {}
    explicit m32x8(__m256i x) noexcept : v(_mm256_castsi256_ps(x)) {}

    // Bit j of the result is lane j.
    std::uint8_t bits() const noexcept { return static_cast<std::uint8_t>(_mm256_movemask_ps(v)); }
    static m32x8 from_bits(std::uint8_t bits) noexcept {
        const __m256i select = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i b = _mm256_and_si256(_mm256_set1_epi32(bits), select);
        return m32x8(_mm256_cmpeq_epi32(b, select));
    }
    bool any() const noexcept { return bits() != 0; }
    bool all() const noexcept { return bits() == 0xFF; }
    __m256i as_int() const noexcept { return _mm256_castps_si256(v); }
};

// ---- f32x8 arithmetic ------------------------------------------------------------------

inline f32x8 operator+(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_add_ps(a.v, b.v));
}
inline f32x8 operator-(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_sub_ps(a.v, b.v));
}
inline f32x8 operator*(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_mul_ps(a.v, b.v));
}
inline f32x8 operator/(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_div_ps(a.v, b.v));
}
// Sign flip (also of zeros and NaN), not 0 - a.
inline f32x8 operator-(f32x8 a) noexcept {
    return f32x8(_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)));
}

// Clears the sign bit.
inline f32x8 abs(f32x8 a) noexcept {
    return f32x8(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v));
}
// Correctly rounded.
inline f32x8 sqrt(f32x8 a) noexcept {
    return f32x8(_mm256_sqrt_ps(a.v));
}
inline f32x8 floor(f32x8 a) noexcept {
    return f32x8(_mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
// Nearest integer, ties to even.
inline f32x8 rint(f32x8 a) noexcept {
    return f32x8(_mm256_round_ps(a.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
// a < b ? a : b (the instruction has exactly these semantics, NaN and signed zeros included).
inline f32x8 min(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_min_ps(a.v, b.v));
}
// a > b ? a : b.
inline f32x8 max(f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_max_ps(a.v, b.v));
}
inline f32x8 clamp(f32x8 v, f32x8 lo, f32x8 hi) noexcept {
    return min(max(v, lo), hi);
}

// Ordered, quiet comparisons: false in a lane where either operand is NaN.
inline m32x8 operator<(f32x8 a, f32x8 b) noexcept {
    return m32x8(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ));
}
inline m32x8 operator<=(f32x8 a, f32x8 b) noexcept {
    return m32x8(_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ));
}
inline m32x8 operator>(f32x8 a, f32x8 b) noexcept {
    return m32x8(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ));
}
inline m32x8 operator>=(f32x8 a, f32x8 b) noexcept {
    return m32x8(_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ));
}
inline m32x8 operator==(f32x8 a, f32x8 b) noexcept {
    return m32x8(_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ));
}

// m ? a : b per lane.
inline f32x8 select(m32x8 m, f32x8 a, f32x8 b) noexcept {
    return f32x8(_mm256_blendv_ps(b.v, a.v, m.v));
}

// ---- masks -----------------------------------------------------------------------------

inline m32x8 operator&(m32x8 a, m32x8 b) noexcept {
    return m32x8(_mm256_and_ps(a.v, b.v));
}
inline m32x8 operator|(m32x8 a, m32x8 b) noexcept {
    return m32x8(_mm256_or_ps(a.v, b.v));
}
inline m32x8 operator~(m32x8 a) noexcept {
    return m32x8(_mm256_xor_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}
inline m32x8 and_not(m32x8 a, m32x8 b) noexcept {
    return m32x8(_mm256_andnot_ps(b.v, a.v));
}

// ---- i32x8 arithmetic ------------------------------------------------------------------

inline i32x8 operator+(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_add_epi32(a.v, b.v));
}
inline i32x8 operator-(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_sub_epi32(a.v, b.v));
}
inline i32x8 operator*(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_mullo_epi32(a.v, b.v));
}
inline i32x8 operator&(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_and_si256(a.v, b.v));
}
inline i32x8 operator|(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_or_si256(a.v, b.v));
}
// Logical shifts (the bits move as an unsigned word).
inline i32x8 shift_right_logical(i32x8 a, int n) noexcept {
    return i32x8(_mm256_srl_epi32(a.v, _mm_cvtsi32_si128(n)));
}
inline i32x8 shift_left(i32x8 a, int n) noexcept {
    return i32x8(_mm256_sll_epi32(a.v, _mm_cvtsi32_si128(n)));
}
inline i32x8 min(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_min_epi32(a.v, b.v));
}
inline i32x8 max(i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_max_epi32(a.v, b.v));
}
inline m32x8 operator>(i32x8 a, i32x8 b) noexcept {
    return m32x8(_mm256_cmpgt_epi32(a.v, b.v));
}
inline m32x8 operator<(i32x8 a, i32x8 b) noexcept {
    return m32x8(_mm256_cmpgt_epi32(b.v, a.v));
}
inline i32x8 select(m32x8 m, i32x8 a, i32x8 b) noexcept {
    return i32x8(_mm256_blendv_epi8(b.v, a.v, m.as_int()));
}

// ---- conversions -----------------------------------------------------------------------

inline f32x8 to_float(i32x8 a) noexcept {
    return f32x8(_mm256_cvtepi32_ps(a.v));
}
// Truncation toward zero; out-of-range lanes and NaN give INT32_MIN.
inline i32x8 truncate_to_int(f32x8 a) noexcept {
    return i32x8(_mm256_cvttps_epi32(a.v));
}
inline i32x8 bits_of(f32x8 a) noexcept {
    return i32x8(_mm256_castps_si256(a.v));
}
inline f32x8 float_from_bits(i32x8 a) noexcept {
    return f32x8(_mm256_castsi256_ps(a.v));
}

// ---- scalar helpers with the same conventions ------------------------------------------

inline float min(float a, float b) noexcept {
    return a < b ? a : b;
}
inline float max(float a, float b) noexcept {
    return a > b ? a : b;
}
inline float clamp(float v, float lo, float hi) noexcept {
    return min(max(v, lo), hi);
}
inline float float_from_bits(std::uint32_t w) noexcept {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

} // namespace cobrin
