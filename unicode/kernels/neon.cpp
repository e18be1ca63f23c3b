// The UTF kernels of the NEON level (every AArch64 processor; no target region): the generic
// kernels over one vector, eight units a step, with the 32-byte window of the UTF-8 check as a
// pair of vectors.
#include "simd/neon.h"
#include "unicode/kernels/generic/kernels.h"

namespace korvane {
namespace utf_neon {
#include "unicode/kernels/generic/kernels.inc"
}  // namespace utf_neon

using simd::V16Neon;
const UtfKernels NEON_UTF_KERNELS = {dispatch::kNeonLevel, utf_neon::to_utf8<V16Neon>,
                                     utf_neon::to_utf16<V16Neon, simd::V32Neon>,
                                     utf_neon::utf8_length<V16Neon>};
}  // namespace korvane
