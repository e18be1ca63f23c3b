// The thin vector types of x86-64 that the generic kernels are instantiated with: for each
// instruction set, the ways of testing bytes against a stop set (by ranges without a byte
// shuffle, by nibble lookup with one, byte for byte for small sets), each giving the stops of a
// vector as bits and moving vectors. The AVX2 code is compiled for AVX2 by target attributes on
// its own functions, so the rest of the library runs on any x86-64.
#ifndef KORVANE_ESCAPING_KERNELS_X86_VECTOR_H
#define KORVANE_ESCAPING_KERNELS_X86_VECTOR_H

#include <immintrin.h>

#include <cstdint>

#include "scan.h"

#define KORVANE_AVX2 __attribute__((target("avx2,popcnt")))

namespace korvane::x86 {

// ---- 16 bytes a step (SSE2) -------------------------------------------------------------------

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Membership by ranges: b - lo <= span, unsigned (SSE2 has no byte shuffle).
struct RangesSse2 {
    __m128i lo[kScanMaxRanges];
    __m128i span[kScanMaxRanges];
    unsigned count;

    explicit RangesSse2(const ScanSet &s) : count(s.range_count) {
        for (unsigned k = 0; k < count; ++k) {
            lo[k] = _mm_set1_epi8(static_cast<char>(s.range_lo[k]));
            span[k] = _mm_set1_epi8(static_cast<char>(s.range_span[k]));
        }
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm_movemask_epi8(load16(p)));
    }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_setzero_si128();
        for (unsigned k = 0; k < count; ++k) {
            const __m128i t = _mm_sub_epi8(v, lo[k]);
            in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(t, span[k]), t));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <unsigned N>
struct SinglesSse2 {
    __m128i b[N];

    explicit SinglesSse2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k)
            b[k] = _mm_set1_epi8(static_cast<char>(s.singles[k]));
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm_movemask_epi8(load16(p)));
    }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

// ---- 32 bytes a step (AVX2) -------------------------------------------------------------------

KORVANE_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

KORVANE_AVX2 inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

KORVANE_AVX2 inline __m256i broadcast16(const uint8_t (&row)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(row)));
}

// Membership by nibble lookup in `Rounds` rounds of eight row classes.
template <unsigned Rounds>
struct NibblesAvx2 {
    __m256i lo[Rounds];
    __m256i hi[Rounds];

    KORVANE_AVX2 explicit NibblesAvx2(const ScanSet &s) {
        for (unsigned r = 0; r < Rounds; ++r) {
            lo[r] = broadcast16(s.nib_lo[r]);
            hi[r] = broadcast16(s.nib_hi[r]);
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(load32(p)));
    }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i l = _mm256_and_si256(v, nibble);
        const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        __m256i t = _mm256_and_si256(_mm256_shuffle_epi8(lo[0], l), _mm256_shuffle_epi8(hi[0], h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm256_or_si256(
                t, _mm256_and_si256(_mm256_shuffle_epi8(lo[r], l), _mm256_shuffle_epi8(hi[r], h)));
        }
        return ~static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(t, _mm256_setzero_si256())));
    }
    // 0 for a byte that is not in the set, 0xFF for one that is.
    KORVANE_AVX2 __m128i stops16(__m128i v) const {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i l = _mm_and_si128(v, nibble);
        const __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        __m128i t = _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[0]), l),
                                  _mm_shuffle_epi8(_mm256_castsi256_si128(hi[0]), h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm_or_si128(t, _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[r]), l),
                                              _mm_shuffle_epi8(_mm256_castsi256_si128(hi[r]), h)));
        }
        return _mm_xor_si128(_mm_cmpeq_epi8(t, _mm_setzero_si128()), _mm_set1_epi8(-1));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        return static_cast<uint32_t>(_mm_movemask_epi8(stops16(v)));
    }
};

template <unsigned N>
struct SinglesAvx2 {
    __m256i b[N];

    KORVANE_AVX2 explicit SinglesAvx2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k) {
            b[k] = _mm256_set1_epi8(static_cast<char>(s.singles[k]));
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(load32(p)));
    }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        __m256i in = _mm256_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm256_or_si256(in, _mm256_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm256_movemask_epi8(in));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[0]));
        for (unsigned k = 1; k < N; ++k) {
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[k])));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

}  // namespace korvane::x86

#endif
