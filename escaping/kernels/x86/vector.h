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
#include "simd/x86.h"

#define KORVANE_KERNEL_INLINE KORVANE_SIMD_INLINE

namespace korvane::x86 {

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

using Sse2 = simd::V16Sse2;

namespace sse2 {
#include "escaping/kernels/generic/blocks.inc"
#include "escaping/kernels/generic/classify.inc"
}  // namespace sse2

template <unsigned N>
using SinglesSse2 = sse2::Singles<Sse2, N>;
using RangesSse2 = sse2::Ranges<Sse2>;

}  // namespace korvane::x86

// ---- AVX2 ---------------------------------------------------------------------------------------

#define KORVANE_AVX2_BEGIN KORVANE_SIMD_AVX2_BEGIN
#define KORVANE_AVX2_END KORVANE_SIMD_AVX2_END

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

using Avx2 = simd::V32Avx2;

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

#define KORVANE_AVX512_BEGIN KORVANE_SIMD_AVX512_BEGIN
#define KORVANE_AVX512_END KORVANE_SIMD_AVX512_END

KORVANE_AVX512_BEGIN

namespace korvane::x86 {

inline __m512i load64(const uint8_t *p) {
    return _mm512_loadu_si512(p);
}

inline void store64(uint8_t *p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

using Avx512 = simd::V64Avx512;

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
