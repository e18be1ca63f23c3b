// The UTF kernels of AArch64 by level.
#include "dispatch/dispatch.h"
#include "unicode/kernels/arm64/arm64.h"
#include "unicode/utf_arch.h"

namespace korvane {
namespace {

constexpr UtfKernels kNeon = {dispatch::kNeonLevel, utf_arm64::toUtf8Neon, utf_arm64::toUtf16Neon,
                              utf_arm64::utf8LengthNeon};

}  // namespace

const dispatch::LevelTable<UtfKernels> UTF_KERNELS = {
    {&PLAIN_UTF_KERNELS, &kNeon, nullptr, nullptr}};

}  // namespace korvane
