// The UTF kernels of the SSE2 level (every x86-64 processor): the generic ASCII loops, as this
// level has no byte shuffle for the rest.
#include <cstddef>
#include <cstdint>

#include "simd/tables.h"
#include "simd/utf8.h"
#include "simd/x86.h"
#include "unicode/utf_arch.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_sse2 {
#include "unicode/kernels/generic/to_utf16.inc"
#include "unicode/kernels/generic/to_utf8.inc"
}  // namespace korvane::utf_sse2

namespace korvane {

const UtfKernels SSE2_UTF_KERNELS = {dispatch::kSse2Level, utf_sse2::to_utf8<simd::V16Sse2>,
                                     utf_sse2::to_utf16<simd::V16Sse2>, nullptr};

}  // namespace korvane
