// The scan for the next stop (scan_with, generic), 16 bytes a step with NEON. Inputs shorter
// than a vector go to the plain loop.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"

namespace korvane::arm64 {

// Flattened, so that the classifier's helpers inline into the scan loop instantiated here.
__attribute__((flatten)) uint64_t scan_neon(const ScanSet &s, const uint8_t *src, uint64_t i,
                                            uint64_t size) {
    return neon::with_classifier<Neon>(
        s, [&](const auto &c) { return neon::scan_with(c, scan_next_plain, s, src, i, size); },
        [&] { return scan_next_plain(s, src, i, size); });
}

}  // namespace korvane::arm64
