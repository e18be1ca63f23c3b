// The escaping kernels of x86-64 by level.
#include "escaping/kernels/plain.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane {
namespace {

// Entries are matched to fields by position alone, so two swapped kernels with the same signature
// would still compile.
constexpr EscapeKernels kSse2 = {
    dispatch::kSse2Level,
    {x86::scan_sse2},
    x86::copy_texts_sse2,
    x86::percent_encode_sse2,
    x86::percent_decode_sse2,
    x86::backslash_escape_sse2,
    x86::xml_sse2,
    x86::unescape_html_sse2,
    x86::unescape_html5_sse2,
};

// The percent and backslash kernels here can return `i` unchanged, having written nothing, for
// instance backslash when `i` is 0.
constexpr EscapeKernels kAvx2 = {
    dispatch::kAvx2Level,
    {x86::scan_avx2},
    x86::copy_texts_avx2,
    x86::percent_encode_avx2,
    x86::percent_decode_avx2,
    x86::backslash_escape_avx2,
    x86::xml_avx2,
    x86::unescape_html_avx2,
    x86::unescape_html5_avx2,
};

// These kernels use VBMI, VBMI2 and BMI2 instructions, so AVX-512F alone is not enough to run
// them.
constexpr EscapeKernels kAvx512 = {
    dispatch::kAvx512Level,
    {x86::scan_avx512},
    x86::copy_texts_avx512,
    x86::percent_encode_avx512,
    x86::percent_decode_avx512,
    x86::backslash_escape_avx512,
    x86::xml_avx512,
    x86::unescape_html_avx512,
    x86::unescape_html5_avx512,
};

}  // namespace

// Runs from plain code up to the widest vectors; the pointed-to tables have static storage, so the
// pointers stay valid.
const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&PLAIN_ESCAPE_KERNELS, &kSse2, &kAvx2, &kAvx512}};

}  // namespace korvane
