// The thin vector types of x86-64, and the generic kernels (kernels/generic/) included once for
// each instruction set: SSE2 (part of every x86-64 processor) in namespace sse2, AVX2 in
// namespace avx2 and AVX-512 in namespace avx512, each inside a target region, so that everything
// instantiated there is compiled for that instruction set while the rest of the library runs on
// any x86-64. Every header is included before the regions; nothing from a header is compiled for
// AVX2 or AVX-512.
#ifndef KORVANE_ESCAPING_KERNELS_X86_VECTOR_H
#define KORVANE_ESCAPING_KERNELS_X86_VECTOR_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "escaping/kernels.h"
#include "escaping/scan.h"

#define KORVANE_KERNEL_INLINE inline __attribute__((always_inline))

namespace korvane::x86 {

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// 16 bytes with SSE2 alone: no byte shuffle.
struct Sse2 {
    using Reg = __m128i;
    static constexpr uint64_t kWidth = 16;
    static constexpr bool kHasShuffle = false;
    static Reg load(const uint8_t *p) { return load16(p); }
    static void store(uint8_t *p, Reg v) { store16(p, v); }
    static Reg splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static Reg zero() { return _mm_setzero_si128(); }
    static Reg eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg not_(Reg a) { return _mm_xor_si128(a, _mm_set1_epi8(-1)); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return _mm_min_epu8(a, b); }
    static uint64_t bits(Reg v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

namespace sse2 {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace sse2

template <unsigned N>
using SinglesSse2 = sse2::Singles<Sse2, N>;
using RangesSse2 = sse2::Ranges<Sse2>;

}  // namespace korvane::x86

// ---- AVX2 ---------------------------------------------------------------------------------------

// A region of code compiled for AVX2: the generic kernels below, and each job file's AVX2 part.
#if defined(__clang__)
#define KORVANE_AVX2_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,popcnt\"))), apply_to = function)")
#define KORVANE_AVX2_END _Pragma("clang attribute pop")
#else
#define KORVANE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt\")")
#define KORVANE_AVX2_END _Pragma("GCC pop_options")
#endif

KORVANE_AVX2_BEGIN

namespace korvane::x86 {

inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

inline __m256i broadcast16(const uint8_t (&row)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(row)));
}

// 32 bytes with AVX2.
struct Avx2 {
    using Reg = __m256i;
    static constexpr uint64_t kWidth = 32;
    static constexpr bool kHasShuffle = true;
    static Reg load(const uint8_t *p) { return load32(p); }
    static void store(uint8_t *p, Reg v) { store32(p, v); }
    static Reg splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg not_(Reg a) { return _mm256_xor_si256(a, _mm256_set1_epi8(-1)); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
    static uint64_t bits(Reg v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    static Reg row(const uint8_t (&table)[16]) { return broadcast16(table); }
    static Reg nibble_lo(Reg v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }
    static Reg nibble_hi(Reg v) {
        return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    }
    static Reg lookup(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }
};

namespace avx2 {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace avx2

template <unsigned N>
using SinglesAvx2 = avx2::Singles<Avx2, N>;
template <unsigned Rounds>
using NibblesAvx2 = avx2::Nibbles<Avx2, Rounds>;

// 16 bytes at a time at the AVX2 level: the low lane of the 32-byte tables.
struct Nibbles16Avx2 {
    NibblesAvx2<1> wide;
    explicit Nibbles16Avx2(const ScanSet &s) : wide(s) {}
    // 0xFF for a byte in the set, 0 for one that is not.
    __m128i stops(__m128i v) const {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i t = _mm_and_si128(
            _mm_shuffle_epi8(_mm256_castsi256_si128(wide.lo[0]), _mm_and_si128(v, nibble)),
            _mm_shuffle_epi8(_mm256_castsi256_si128(wide.hi[0]),
                             _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        return _mm_xor_si128(_mm_cmpeq_epi8(t, _mm_setzero_si128()), _mm_set1_epi8(-1));
    }
};

}  // namespace korvane::x86

KORVANE_AVX2_END

// ---- AVX-512 ------------------------------------------------------------------------------------

// A region of code compiled for the AVX-512 level (F, BW, VL, VBMI, VBMI2, with the BMI2 bit
// operations every such processor has): the generic kernels below, and each job file's AVX-512
// part. AVX2 code inlines into it.
// One string each: _Pragma takes a single literal.
// clang-format off
#if defined(__clang__)
#define KORVANE_AVX512_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2\"))), apply_to = function)")
#define KORVANE_AVX512_END _Pragma("clang attribute pop")
#else
#define KORVANE_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2\")")
#define KORVANE_AVX512_END _Pragma("GCC pop_options")
#endif
// clang-format on

KORVANE_AVX512_BEGIN

namespace korvane::x86 {

inline __m512i load64(const uint8_t *p) {
    return _mm512_loadu_si512(p);
}

inline void store64(uint8_t *p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// 64 bytes with AVX-512. The generic code works on vectors of 0xFF and 0 bytes; `eq` goes
// through a mask register and back, so the classifiers take eq_bits and nonzero_bits, which
// stay in mask registers, where they make bits.
struct Avx512 {
    using Reg = __m512i;
    static constexpr uint64_t kWidth = 64;
    static constexpr bool kHasShuffle = true;
    static Reg load(const uint8_t *p) { return load64(p); }
    static void store(uint8_t *p, Reg v) { store64(p, v); }
    static Reg splat(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
    static Reg zero() { return _mm512_setzero_si512(); }
    static Reg eq(Reg a, Reg b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
    static Reg or_(Reg a, Reg b) { return _mm512_or_si512(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg not_(Reg a) { return _mm512_ternarylogic_epi32(a, a, a, 0x55); }
    static Reg sub(Reg a, Reg b) { return _mm512_sub_epi8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return _mm512_min_epu8(a, b); }
    static uint64_t bits(Reg v) { return _mm512_movepi8_mask(v); }
    static uint64_t eq_bits(Reg a, Reg b) { return _mm512_cmpeq_epi8_mask(a, b); }
    static uint64_t nonzero_bits(Reg v) { return _mm512_test_epi8_mask(v, v); }
    static Reg row(const uint8_t (&table)[16]) {
        // The zero-masked form: the unmasked one reads an undefined vector, which GCC warns of.
        return _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
    }
    static Reg nibble_lo(Reg v) { return _mm512_and_si512(v, _mm512_set1_epi8(0x0F)); }
    static Reg nibble_hi(Reg v) {
        return _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
    }
    static Reg lookup(Reg table, Reg index) { return _mm512_shuffle_epi8(table, index); }
    static uint64_t trailing_zeros(uint64_t m) { return _tzcnt_u64(m); }
    // The bytes of `v` marked in `m`, in order, then `rest` in every byte after them.
    static Reg compress(uint64_t m, Reg v, uint8_t rest) {
        return _mm512_mask_compress_epi8(splat(rest), m, v);
    }
};

namespace avx512 {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace avx512

template <unsigned N>
using SinglesAvx512 = avx512::Singles<Avx512, N>;
template <unsigned Rounds>
using NibblesAvx512 = avx512::Nibbles<Avx512, Rounds>;

}  // namespace korvane::x86

KORVANE_AVX512_END

#endif
