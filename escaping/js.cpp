// JavaScript string literals: escape quotes, backslashes, line breaks and the "/" of "</" and
// "!" of "<!"; unescape the same backslash escapes.
#include "js.h"

#include "buffer_append.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte is marked in JS_ESCAPE, or `size`. The plain scan
// that a vectorised one may replace.
inline uint64_t find_js_marked(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(JS_MARKED, src, i, size);
}

// First position at or after `i` whose byte needs work, or `size`: a marked byte, except a "!"
// that does not follow "<", which is ordinary and stays in the run.
inline uint64_t find_js_work(const uint8_t *src, uint64_t i, uint64_t size) {
    uint64_t j = find_js_marked(src, i, size);
    while (j < size && JS_ESCAPE[src[j]] == kJsBang && !follows_less(src, j)) {
        j = find_js_marked(src, j + 1, size);
    }
    return j;
}

// First position at or after `i` holding a backslash, or `size`.
inline uint64_t find_backslash(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(JS_BACKSLASHES, src, i, size);
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_js(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(JS_ESCAPE_BLOCKS, ob, src, i, size);
        const uint64_t j = find_js_work(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            put_bytes(ob, src + i, j - i);
        }
        if (j == size) break;
        uint8_t text[2];
        const uint8_t n = js_escape_stop(src, j, size, text, &i);
        put_bytes(ob, text, n);
    }
    return 1;
}

int korvane_unescape_js(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(JS_UNESCAPE_BLOCKS, ob, src, i, size);
        const uint64_t j = find_backslash(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size, 1);
            }
            put_bytes(ob, src + i, j - i);
        }
        if (j == size) break;
        // Not an escape (or the last byte): the backslash stays, and the byte after it begins
        // the next run.
        uint8_t decoded;
        js_unescape_stop(src, j, size, &decoded, &i);
        put_byte(ob, decoded);
    }
    return 1;
}

}  // extern "C"
