// The vector levels of each architecture as the compiler sees them: the instruction-set
// features of each level, written once, the target region that compiles code for a level, and
// the inlining the kernels' steps need. The dispatcher's detector reads the same lists, so a
// level runs exactly where the processor has every feature its code was compiled for.
//
// A region opens with KORVANE_SIMD_<LEVEL>_BEGIN and closes with KORVANE_SIMD_<LEVEL>_END;
// everything defined between them (the level's vector types, and the generic kernels included
// there) is compiled for that level, while the rest of the library runs on any processor of the
// architecture. Headers are included before a region, never inside one.
#ifndef KORVANE_SIMD_LEVELS_H
#define KORVANE_SIMD_LEVELS_H

// For the steps of a kernel's loop, so that its constants stay in registers across them.
#define KORVANE_SIMD_INLINE inline __attribute__((always_inline))

// The features of each x86-64 level, as the compiler's target attribute and the processor check
// name them. SSE2 is part of every x86-64 processor and needs no region. AVX-512 is F, BW, VL,
// VBMI and VBMI2 together with BMI2 (Ice Lake and Zen 4 onwards): byte compress and expand, byte
// permutes across 64 bytes, masked loads and stores; AVX2 code inlines into it.
// A list is read as one string, so it has no spaces.
// clang-format off
#define KORVANE_SIMD_AVX2_FEATURES avx2,popcnt
#define KORVANE_SIMD_AVX512_FEATURES avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2
// clang-format on

// A feature list as one string ("avx2,popcnt"), as the target attribute and the detector take it.
#define KORVANE_SIMD_STRING(...) KORVANE_SIMD_STRING_(__VA_ARGS__)
#define KORVANE_SIMD_STRING_(...) #__VA_ARGS__
#define KORVANE_SIMD_PRAGMA(...) KORVANE_SIMD_PRAGMA_(__VA_ARGS__)
#define KORVANE_SIMD_PRAGMA_(...) _Pragma(#__VA_ARGS__)

// A region of code compiled for the features of `features` (a list above).
#if defined(__clang__)
#define KORVANE_SIMD_BEGIN(features)          \
    KORVANE_SIMD_PRAGMA(clang attribute push( \
        __attribute__((target(KORVANE_SIMD_STRING(features)))), apply_to = function))
#define KORVANE_SIMD_END KORVANE_SIMD_PRAGMA(clang attribute pop)
#else
#define KORVANE_SIMD_BEGIN(features)      \
    KORVANE_SIMD_PRAGMA(GCC push_options) \
    KORVANE_SIMD_PRAGMA(GCC target(KORVANE_SIMD_STRING(features)))
#define KORVANE_SIMD_END KORVANE_SIMD_PRAGMA(GCC pop_options)
#endif

#define KORVANE_SIMD_AVX2_BEGIN KORVANE_SIMD_BEGIN(KORVANE_SIMD_AVX2_FEATURES)
#define KORVANE_SIMD_AVX2_END KORVANE_SIMD_END
#define KORVANE_SIMD_AVX512_BEGIN KORVANE_SIMD_BEGIN(KORVANE_SIMD_AVX512_FEATURES)
#define KORVANE_SIMD_AVX512_END KORVANE_SIMD_END

#include <cstdint>

namespace korvane::simd {

// The low `n` bits set, for n up to 64.
constexpr uint64_t low_bits(unsigned n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The feature lists, for the detector.
inline constexpr const char *kAvx2Features = KORVANE_SIMD_STRING(KORVANE_SIMD_AVX2_FEATURES);
inline constexpr const char *kAvx512Features = KORVANE_SIMD_STRING(KORVANE_SIMD_AVX512_FEATURES);

}  // namespace korvane::simd

#endif
