// HTML escape: the five markup characters, and the slash in secure mode, become references.
#include "html_escape.h"

#include <cstddef>

#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte has a nonzero class, or `size`.
inline uint64_t find_html_special(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && HTML_ESCAPE_TABLE[src[i]] == 0)
        ++i;
    return i;
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_html0(mox_buf *ob, const uint8_t *src, uint64_t size, int secure) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j = find_html_special(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            mox_buf_put(ob, src + i, j - i);
        }
        if (j == size) break;
        const uint8_t cls = HTML_ESCAPE_TABLE[src[j]];
        if (cls == HTML_SLASH_CLASS && secure == 0) {
            mox_buf_putc(ob, '/');
        } else {
            mox_buf_puts(ob, HTML_ESCAPE_STRINGS[cls].data());
        }
        i = j + 1;
    }
    return 1;
}

int korvane_escape_html(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 1);
}

}  // extern "C"
