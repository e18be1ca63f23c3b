// The UTF kernels of the SSE2 level (every x86-64 processor): the generic ASCII steps, as the
// level has no byte shuffle for the rest.
#include "simd/x86.h"
#include "unicode/kernels/generic/kernels.h"

namespace korvane {
namespace utf_sse2 {
#include "unicode/kernels/generic/kernels.inc"
}  // namespace utf_sse2

const UtfKernels SSE2_UTF_KERNELS = {dispatch::kSse2Level, utf_sse2::to_utf8<simd::V16Sse2>,
                                     utf_sse2::to_utf16<simd::V16Sse2>, nullptr};
}  // namespace korvane
