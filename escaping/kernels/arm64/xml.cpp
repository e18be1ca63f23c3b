// The XML escaper's blocks with NEON: blocks of ASCII by their stops' texts; blocks with other
// bytes go back to the escaper's own loop, which checks their UTF-8.
#include "kernels/arm64/arm64.h"
#include "kernels/arm64/vector.h"

namespace korvane::arm64 {

__attribute__((flatten)) uint64_t xml_neon(const XmlEscaping &x, mox_buf *ob, const uint8_t *src,
                                           uint64_t i, uint64_t size) {
    const StopTexts &e = x.texts;
    return neon::with_classifier<Neon>(
        *e.stops,
        [&](const auto &c) {
            return neon::xml_blocks_with(c, neon::NoUtf8Check{}, e, ob, src, i, size);
        },
        [&] { return i; });
}

}  // namespace korvane::arm64
