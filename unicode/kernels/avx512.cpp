// The UTF kernels of the AVX-512 level: both conversions are the level's own (compress,
// multishift, masked loads and stores; kernels/x86/), the UTF-8 length the generic one.
#include "simd/x86.h"
#include "unicode/kernels/generic/kernels.h"

KORVANE_SIMD_AVX512_BEGIN
namespace korvane {
namespace utf_avx512 {
using simd::low_bits;
using V64 = simd::V64Avx512;
#include "unicode/kernels/generic/kernels.inc"
#include "unicode/kernels/x86/to_utf16_avx512.inc"
#include "unicode/kernels/x86/to_utf8_avx512.inc"
}  // namespace utf_avx512

const UtfKernels AVX512_UTF_KERNELS = {dispatch::kAvx512Level, utf_avx512::to_utf8_avx512,
                                       utf_avx512::to_utf16_avx512,
                                       utf_avx512::utf8_length<simd::V64Avx512>};

}  // namespace korvane
KORVANE_SIMD_AVX512_END
