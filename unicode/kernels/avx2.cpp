// The UTF kernels of the AVX2 level: the generic kernels over 32 bytes, sixteen units a step.
#include "simd/x86.h"
#include "unicode/kernels/generic/kernels.h"

KORVANE_SIMD_AVX2_BEGIN
namespace korvane {
namespace utf_avx2 {
#include "unicode/kernels/generic/kernels.inc"
}  // namespace utf_avx2

using simd::V32Avx2;
const UtfKernels AVX2_UTF_KERNELS = {dispatch::kAvx2Level, utf_avx2::to_utf8<V32Avx2>,
                                     utf_avx2::to_utf16<V32Avx2>, utf_avx2::utf8_length<V32Avx2>};
}  // namespace korvane
KORVANE_SIMD_AVX2_END
