// HREF escape: a URL made ready for an href attribute value. Safe bytes are copied, "&" and
// the apostrophe become references, every other byte is percent-encoded.
#include "href_escape.h"

#include "buffer_append.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte is not safe, or `size`.
inline uint64_t find_href_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(HREF_UNSAFE_BYTES, src, i, size);
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_href(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(HREF_BLOCKS, ob, src, i, size);
        const uint64_t j = find_href_unsafe(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            put_bytes(ob, src + i, j - i);
        }
        if (j == size) break;
        const HrefText text = href_text(src[j]);
        put_bytes(ob, text.bytes, text.length);
        i = j + 1;
    }
    return 1;
}

}  // extern "C"
