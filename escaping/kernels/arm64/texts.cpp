// Copy with replacement texts: a block's runs moved whole and each stop written as its text
// (or by the stop reader), 2 x 16 bytes a block with NEON. The percent encoder and decoder and
// the backslash escaper take their blocks this way where their sets do not fit their own
// kernels.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"

namespace korvane::arm64 {

// Flattened, so the helpers inline into the shared block loop instantiated here.
__attribute__((flatten)) uint64_t copy_texts_neon(const StopTexts &e, mox_buf *ob,
                                                  const uint8_t *src, uint64_t i, uint64_t size) {
    return neon::with_classifier<Neon>(
        *e.stops, [&](const auto &c) { return neon::escape_blocks_by(c, e, ob, src, i, size); },
        [&] { return i; });
}

}  // namespace korvane::arm64
