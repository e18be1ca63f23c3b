// HREF escape: a URL made ready for an href attribute value. Safe bytes are copied, "&" and
// the apostrophe become references, every other byte is percent-encoded.
#include "href_escape.h"

#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte is not safe, or `size`.
inline uint64_t find_href_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && HREF_SAFE[src[i]] != 0)
        ++i;
    return i;
}

void put_href_replacement(mox_buf *ob, uint8_t b) {
    for (const HrefReference &r : HREF_REFERENCES) {
        if (r.byte == b) {
            mox_buf_put(ob, r.text.data(), r.text.size());
            return;
        }
    }
    const auto encoded = percent_encoded(b);
    mox_buf_put(ob, encoded.data(), encoded.size());
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_href(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j = find_href_unsafe(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            mox_buf_put(ob, src + i, j - i);
        }
        if (j == size) break;
        put_href_replacement(ob, src[j]);
        i = j + 1;
    }
    return 1;
}

}  // extern "C"
