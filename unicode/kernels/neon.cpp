// The UTF kernels of the NEON level (every AArch64 processor): the generic kernels over one
// NEON vector, eight units a step, with the 32-byte window of the UTF-8 check as a pair of
// vectors. NEON needs no target region.
#include <cstddef>
#include <cstdint>

#include "simd/neon.h"
#include "simd/tables.h"
#include "simd/utf8.h"
#include "unicode/utf_arch.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_neon {
#include "unicode/kernels/generic/to_utf16.inc"
#include "unicode/kernels/generic/to_utf8.inc"
#include "unicode/kernels/generic/utf8_length.inc"
}  // namespace korvane::utf_neon

namespace korvane {

using simd::V16Neon;
const UtfKernels NEON_UTF_KERNELS = {dispatch::kNeonLevel, utf_neon::to_utf8<V16Neon>,
                                     utf_neon::to_utf16<V16Neon, simd::V32Neon>,
                                     utf_neon::utf8_length<V16Neon>};

}  // namespace korvane
