#include "escaping/kernels/plain.h"

namespace korvane {
namespace {

uint64_t scan_plain(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next_plain(set, src, i, size);
}

template <class Description>
uint64_t nothing(const Description &, mox_buf *, const uint8_t *, uint64_t i, uint64_t) {
    return i;
}

}  // namespace

const EscapeKernels PLAIN_ESCAPE_KERNELS = {
    dispatch::kPlainLevel,    {scan_plain},
    nothing<StopTexts>,       nothing<PercentEncoding>,
    nothing<PercentDecoding>, nothing<BackslashEscaping>,
    nothing<XmlEscaping>,
};

}  // namespace korvane
