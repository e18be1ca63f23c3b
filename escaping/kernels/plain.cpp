// The plain level: the table loop scan and block operations that do nothing, so the escaper's
// own loop does all the work. The fallback on every processor and the reference of the others.
#include "escaping/kernels.h"

namespace korvane::kernels::plain {

uint64_t scan(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next_plain(set, src, i, size);
}

#define KORVANE_ESCAPE_JOB_NOTHING(job, Description)                                       \
    BlockEnd job(const Description &, const uint8_t *, uint64_t i, uint64_t, uint8_t *out, \
                 uint8_t *) {                                                              \
        return {i, out};                                                                   \
    }
KORVANE_ESCAPE_JOBS(KORVANE_ESCAPE_JOB_NOTHING)
#undef KORVANE_ESCAPE_JOB_NOTHING

KORVANE_ESCAPE_LEVEL_SET(dispatch::kPlainLevel);

}  // namespace korvane::kernels::plain
