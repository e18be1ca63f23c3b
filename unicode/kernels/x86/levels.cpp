// The UTF kernels of x86-64 by level.
#include "dispatch/dispatch.h"
#include "unicode/kernels/x86/x86.h"
#include "unicode/utf_arch.h"

namespace korvane {
namespace {

// The null last entry means this level has no UTF-8 length kernel, so it must be tested before a
// call.
constexpr UtfKernels kSse2 = {dispatch::kSse2Level, utf_x86::toUtf8Sse2, utf_x86::toUtf16Sse2,
                              nullptr};
constexpr UtfKernels kAvx2 = {dispatch::kAvx2Level, utf_x86::toUtf8Avx2, utf_x86::toUtf16Avx2,
                              utf_x86::utf8LengthAvx2};
constexpr UtfKernels kAvx512 = {dispatch::kAvx512Level, utf_x86::toUtf8Avx512,
                                utf_x86::toUtf16Avx512, utf_x86::utf8LengthAvx512};

}  // namespace

// Slots run from the plain level up to the widest vectors; the portable build fills the same four,
// with null after the first.
const dispatch::LevelTable<UtfKernels> UTF_KERNELS = {
    {&PLAIN_UTF_KERNELS, &kSse2, &kAvx2, &kAvx512}};

}  // namespace korvane
