// The escaping kernels of AArch64 by level. The percent encoder, the percent decoder and the
// backslash escaper have no block kernels of their own here: their blocks go through the copy
// with replacement texts, their stops one by one.
#include "kernels/arm64/arm64.h"
#include "kernels/plain.h"

namespace korvane {
namespace {

template <class Description>
uint64_t by_texts(const Description &d, mox_buf *ob, const uint8_t *src, uint64_t i,
                  uint64_t size) {
    return arm64::copy_texts_neon(d.texts, ob, src, i, size);
}

constexpr EscapeKernels kNeon = {
    dispatch::kNeonLevel,      arm64::scan_neon,          arm64::copy_texts_neon,
    by_texts<PercentEncoding>, by_texts<PercentDecoding>, by_texts<BackslashEscaping>,
    arm64::xml_neon,
};

}  // namespace

const dispatch::LevelTable<EscapeKernels> ESCAPE_KERNELS = {
    {&PLAIN_ESCAPE_KERNELS, &kNeon, nullptr, nullptr}};

}  // namespace korvane
