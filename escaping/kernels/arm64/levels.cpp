// The escaping kernels of AArch64 by level.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/plain.h"

namespace korvane {
namespace {

constexpr EscapeKernels kNeon = {
    dispatch::kNeonLevel,
    {arm64::scan_neon},
    arm64::copy_texts_neon,
    arm64::percent_encode_neon,
    arm64::percent_decode_neon,
    arm64::backslash_escape_neon,
    arm64::xml_neon,
};

}  // namespace

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&PLAIN_ESCAPE_KERNELS, &kNeon, nullptr, nullptr}};

}  // namespace korvane
