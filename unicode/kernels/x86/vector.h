// Loads and stores of x86-64 for the UTF kernels. The AVX2 and AVX-512 code is compiled for its
// level by target attributes on its own functions, so the rest runs on any x86-64.
#ifndef KORVANE_UNICODE_KERNELS_X86_VECTOR_H
#define KORVANE_UNICODE_KERNELS_X86_VECTOR_H

// GCC 12's AVX-512 headers leave the unused source of their broadcasts uninitialised on
// purpose, and warn about it where they are inlined into kernels that use them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#define KORVANE_AVX2 __attribute__((target("avx2,popcnt")))
// The AVX-512 level of the dispatcher: F, BW, VL, VBMI and VBMI2.
#define KORVANE_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
// For the steps of a kernel's loop, so that its constants stay in registers across them.
#define KORVANE_INLINE inline __attribute__((always_inline))

namespace korvane::utf_x86 {

inline __m128i load16(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
inline void store16(void *p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

KORVANE_AVX2 inline __m256i load32(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
KORVANE_AVX2 inline void store32(void *p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}

// One bit a byte.
KORVANE_AVX2 inline unsigned bits(__m256i m) {
    return static_cast<unsigned>(_mm256_movemask_epi8(m));
}

// `v` as a value the compiler cannot see through: a kernel's constants made once before its loop
// stay in registers, where GCC would otherwise build each one again inside the loop from an
// immediate (two instructions a constant, every step).
KORVANE_AVX512 KORVANE_INLINE __m512i pinned(__m512i v) {
    __asm__("" : "+v"(v));
    return v;
}

// The low `n` bits set, for n up to 64.
inline uint64_t lowBits(unsigned n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

}  // namespace korvane::utf_x86

#endif
