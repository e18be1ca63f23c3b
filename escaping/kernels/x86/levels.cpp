// The escaping kernels of x86-64 by level.
#include "kernels/plain.h"
#include "kernels/x86/x86.h"

namespace korvane {
namespace {

constexpr EscapeKernels kSse2 = {
    dispatch::kSse2Level,
    x86::scan_sse2,
    x86::copy_texts_sse2,
    x86::percent_encode_sse2,
    x86::percent_decode_sse2,
    x86::backslash_escape_sse2,
    x86::xml_sse2,
};

constexpr EscapeKernels kAvx2 = {
    dispatch::kAvx2Level,
    x86::scan_avx2,
    x86::copy_texts_avx2,
    x86::percent_encode_avx2,
    x86::percent_decode_avx2,
    x86::backslash_escape_avx2,
    x86::xml_avx2,
};

}  // namespace

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&PLAIN_ESCAPE_KERNELS, &kSse2, &kAvx2, nullptr}};

}  // namespace korvane
