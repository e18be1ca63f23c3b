// The library's own entries: its version at run time, and escaping that always appends the
// text to use.
#include <cstdint>

#include "korvane/escaping.h"

// The number packs each part into 8 bits.
static_assert(KORVANE_ESCAPING_VERSION_MAJOR < 256 && KORVANE_ESCAPING_VERSION_MINOR < 256 &&
                  KORVANE_ESCAPING_VERSION_PATCH < 256,
              "each part of the version must fit in 8 bits");

extern "C" {

const char *korvane_escaping_version(void) {
    return KORVANE_ESCAPING_VERSION_STRING;
}

uint32_t korvane_escaping_version_num(void) {
    return KORVANE_ESCAPING_VERSION_NUM;
}

int korvane_escape_or_copy(mox_buf *ob, korvane_escaper escape, const uint8_t *src, uint64_t size) {
    if (escape(ob, src, size) == 0) mox_buf_put(ob, src, size);
    return mox_buf_is_oom(ob) ? -1 : 0;
}

}  // extern "C"
