// The thin vector types of x86-64, one per width and level, each compiled for its level: 16
// bytes with SSE2 alone (every x86-64 processor, no byte shuffle), 16 and 32 bytes at the AVX2
// level, 64 bytes at the AVX-512 level. Kernels are written once over the interface these
// share, and a level's code takes the types of that level.
//
// Every type gives: Reg, kWidth, kHasShuffle, load, store, splat, zero, eq, or_, and_, not_,
// sub, min_u8, bits (one bit a byte, from its top bit). With a shuffle: row (a 16-byte table in
// every 16-byte lane), nibble_lo, nibble_hi, lookup (a byte table look-up in each lane, 0 for an
// index from 0x80). A type that compares into mask registers also gives eq_bits and
// nonzero_bits; one with a byte compress gives compress and trailing_zeros.
//
// For the kernels that expand 16 bytes at a time, a 16-byte type also gives add, andnot (~a & b),
// select (a where the mask byte is 0xFF, else b), shift_left<N> (each byte, bits leaving it
// dropped), zip_lo8 / zip_hi8 / zip_lo16 / zip_hi16 (the low or high halves of two vectors
// interleaved by bytes or 16-bit lanes), upper_half (bytes 8-15 moved to 0-7) and store_lookup8
// (the 8 bytes a look-up with an 8-byte control gives, stored). For the UTF-8 check: xor_,
// subs_u8 (saturating) and prev_bytes<N> (each byte's Nth predecessor across two vectors).
//
// Each struct ends with the 16- and 32-bit lane operations the generic UTF conversions take
// (unicode/kernels/generic/): the SSE2 type those of the ASCII steps, the 64-byte type those of
// the UTF-8 length.
#ifndef KORVANE_SIMD_X86_H
#define KORVANE_SIMD_X86_H

// GCC 12's AVX-512 headers leave the unused source of their broadcasts uninitialised on
// purpose, and warn about it where they are inlined into kernels that use them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "simd/levels.h"

namespace korvane::simd {

// 16 bytes with SSE2 alone: no byte shuffle.
struct V16Sse2 {
    using Reg = __m128i;
    static constexpr uint64_t kWidth = 16;
    static constexpr bool kHasShuffle = false;
    static Reg load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
    static void store(void *p, Reg v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
    static Reg splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static Reg zero() { return _mm_setzero_si128(); }
    static Reg eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg not_(Reg a) { return _mm_xor_si128(a, _mm_set1_epi8(-1)); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return _mm_min_epu8(a, b); }
    static uint64_t bits(Reg v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

    // 16- and 32-bit lanes
    static Reg splat16(uint16_t u) { return _mm_set1_epi16(static_cast<short>(u)); }
    // True when `v` and `m` share a set bit.
    static bool test_any(Reg v, Reg m) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, m), zero())) != 0xFFFF;
    }
    // The low bytes of the 16-bit lanes of `a`, then of `b` (each lane below 0x100).
    static Reg narrow16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
    // The bytes of half `h` of `v`, or the kWidth / 2 bytes at `p`, one a 16-bit lane.
    static Reg widen8(Reg v, unsigned h) {
        return h == 0 ? _mm_unpacklo_epi8(v, zero()) : _mm_unpackhi_epi8(v, zero());
    }
    static Reg load_widen8(const void *p) {
        return widen8(_mm_loadl_epi64(static_cast<const __m128i *>(p)), 0);
    }
};

}  // namespace korvane::simd

KORVANE_SIMD_AVX2_BEGIN

namespace korvane::simd {

// 16 bytes at the AVX2 level: SSE2 with the byte shuffle and blend of the later 128-bit sets.
struct V16Avx2 : V16Sse2 {
    static constexpr bool kHasShuffle = true;
    static Reg row(const uint8_t (&table)[16]) { return load(table); }
    static Reg nibble_lo(Reg v) { return _mm_and_si128(v, _mm_set1_epi8(0x0F)); }
    static Reg nibble_hi(Reg v) { return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F)); }
    static Reg lookup(Reg table, Reg index) { return _mm_shuffle_epi8(table, index); }
    static Reg add(Reg a, Reg b) { return _mm_add_epi8(a, b); }
    static Reg andnot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg select(Reg m, Reg a, Reg b) { return _mm_blendv_epi8(b, a, m); }
    template <int N>
    static Reg shift_left(Reg v) {
        return _mm_and_si128(_mm_slli_epi16(v, N), splat(static_cast<uint8_t>(0xFF << N)));
    }
    static Reg zip_lo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
    static Reg zip_hi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
    static Reg zip_lo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
    static Reg zip_hi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
    static Reg upper_half(Reg v) { return _mm_srli_si128(v, 8); }
    static void store_lookup8(void *p, Reg table, const uint8_t (&control)[8]) {
        _mm_storel_epi64(
            static_cast<__m128i *>(p),
            _mm_shuffle_epi8(table, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(control))));
    }
};

// 32 bytes with AVX2.
struct V32Avx2 {
    using Reg = __m256i;
    static constexpr uint64_t kWidth = 32;
    static constexpr bool kHasShuffle = true;
    static Reg load(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    static void store(void *p, Reg v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
    static Reg splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg not_(Reg a) { return _mm256_xor_si256(a, _mm256_set1_epi8(-1)); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
    static Reg min_u8(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
    static uint64_t bits(Reg v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    static Reg row(const uint8_t (&table)[16]) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
    }
    static Reg nibble_lo(Reg v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }
    static Reg nibble_hi(Reg v) {
        return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    }
    static Reg lookup(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }
    static Reg xor_(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg subs_u8(Reg a, Reg b) { return _mm256_subs_epu8(a, b); }
    // Byte k - N of the pair (prev, cur) at byte k: cur moved up N bytes, prev's last N below.
    template <int N>
    static Reg prev_bytes(Reg cur, Reg prev) {
        return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - N);
    }

    // 16- and 32-bit lanes
    static Reg splat16(uint16_t u) { return _mm256_set1_epi16(static_cast<short>(u)); }
    static Reg splat32(uint32_t u) { return _mm256_set1_epi32(static_cast<int>(u)); }
    static bool test_any(Reg v, Reg m) { return !_mm256_testz_si256(v, m); }
    static Reg narrow16(Reg a, Reg b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }
    static __m128i lane(Reg v, unsigned k) {
        return k == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    }
    static Reg widen8(Reg v, unsigned h) { return _mm256_cvtepu8_epi16(lane(v, h)); }
    static Reg load_widen8(const void *p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(static_cast<const __m128i *>(p)));
    }
    // The 16-bit lanes of half `h` of `v` in 32-bit lanes, with zeros or with copies of the sign.
    static Reg zext16(Reg v, unsigned h) { return _mm256_cvtepu16_epi32(lane(v, h)); }
    static Reg sext16(Reg v, unsigned h) { return _mm256_cvtepi16_epi32(lane(v, h)); }
    static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg sub16(Reg a, Reg b) { return _mm256_sub_epi16(a, b); }
    static Reg sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    static Reg eq16(Reg a, Reg b) { return _mm256_cmpeq_epi16(a, b); }
    static Reg gt_u16(Reg a, Reg b) {
        return _mm256_cmpgt_epi16(_mm256_xor_si256(a, splat16(0x8000)),
                                  _mm256_xor_si256(b, splat16(0x8000)));
    }
    static Reg gt32(Reg a, Reg b) { return _mm256_cmpgt_epi32(a, b); }  // signed
    static Reg shl16(Reg v, int n) { return _mm256_slli_epi16(v, n); }
    static Reg shl32(Reg v, int n) { return _mm256_slli_epi32(v, n); }
    static Reg shr32(Reg v, int n) { return _mm256_srli_epi32(v, n); }
    static Reg shr16(Reg v, int n) { return _mm256_srli_epi16(v, n); }
    // `a` where the bytes of `m` are FF, `b` where they are 0.
    static Reg select(Reg m, Reg a, Reg b) { return _mm256_blendv_epi8(b, a, m); }
    // `v` as a value the compiler cannot see through (V64Avx512::pinned says why).
    static KORVANE_SIMD_INLINE Reg pinned(Reg v) {
        __asm__("" : "+x"(v));
        return v;
    }
    // bits() of two vectors, the second's from bit 32.
    static uint64_t bits2(Reg a, Reg b) { return bits(a) | bits(b) << 32; }
    // One bit a 32-bit lane, from its top bit.
    static uint64_t bits32(Reg m) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
    }
    // Each 16-byte lane k from a row of `table`: row index[k].
    static Reg rows(const uint8_t (*table)[16], const unsigned *index) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(table[index[1]]),
                                   reinterpret_cast<const __m128i *>(table[index[0]]));
    }
    static void store_lane(void *p, Reg v, unsigned k) {
        _mm_storeu_si128(static_cast<__m128i *>(p), lane(v, k));
    }
};

}  // namespace korvane::simd

KORVANE_SIMD_AVX2_END

KORVANE_SIMD_AVX512_BEGIN

namespace korvane::simd {

// 64 bytes with AVX-512. The generic code works on vectors of 0xFF and 0 bytes; `eq` goes
// through a mask register and back, so the classifiers take eq_bits and nonzero_bits, which
// stay in mask registers, where they make bits.
struct V64Avx512 {
    using Reg = __m512i;
    static constexpr uint64_t kWidth = 64;
    static constexpr bool kHasShuffle = true;
    static Reg load(const void *p) { return _mm512_loadu_si512(p); }
    static void store(void *p, Reg v) { _mm512_storeu_si512(p, v); }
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
    // `v` as a value the compiler cannot see through: a kernel's constants made once before its
    // loop stay in registers, where GCC would otherwise build each one again inside the loop
    // from an immediate (two instructions a constant, every step).
    static KORVANE_SIMD_INLINE Reg pinned(Reg v) {
        __asm__("" : "+v"(v));
        return v;
    }

    // 16- and 32-bit lanes
    static Reg splat16(uint16_t u) { return _mm512_set1_epi16(static_cast<short>(u)); }
    static Reg eq16(Reg a, Reg b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
    static Reg gt_u16(Reg a, Reg b) { return _mm512_movm_epi16(_mm512_cmpgt_epu16_mask(a, b)); }
    static Reg add16(Reg a, Reg b) { return _mm512_add_epi16(a, b); }
    static Reg sub16(Reg a, Reg b) { return _mm512_sub_epi16(a, b); }
};

}  // namespace korvane::simd

KORVANE_SIMD_AVX512_END

#endif
