// The UTF kernels of the AVX-512 level: both conversions are this level's own (compress,
// multishift and masked loads and stores), the UTF-8 length the generic one over 64 bytes.
#include <cstddef>
#include <cstdint>

#include "simd/levels.h"
#include "simd/utf8.h"
#include "simd/x86.h"
#include "unicode/utf_arch.h"
#include "unicode/utf_rules.h"

KORVANE_SIMD_AVX512_BEGIN

namespace korvane::utf_avx512 {
using simd::low_bits;
using V64 = simd::V64Avx512;
// The constants of a kernel, made once a call and held in registers (V64Avx512::pinned).
KORVANE_SIMD_INLINE __m512i pinned_row(const void *p) {
    return V64::pinned(_mm512_load_si512(p));
}
KORVANE_SIMD_INLINE __m512i pinned16(uint16_t u) {
    return V64::pinned(V64::splat16(u));
}
KORVANE_SIMD_INLINE __m512i pinned8(uint8_t u) {
    return V64::pinned(V64::splat(u));
}
#include "unicode/kernels/generic/utf8_length.inc"
#include "unicode/kernels/x86/to_utf16_avx512.inc"
#include "unicode/kernels/x86/to_utf8_avx512.inc"
}  // namespace korvane::utf_avx512

namespace korvane {

const UtfKernels AVX512_UTF_KERNELS = {dispatch::kAvx512Level, utf_avx512::to_utf8_avx512,
                                       utf_avx512::to_utf16_avx512,
                                       utf_avx512::utf8_length<simd::V64Avx512>};

}  // namespace korvane

KORVANE_SIMD_AVX512_END
