// JavaScript string literals: escape quotes, backslashes, line breaks and the "/" of "</" and
// "!" of "<!"; unescape the same backslash escapes.
#include "js.h"

#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte is marked in JS_ESCAPE, or `size`. The plain scan
// that a vectorised one may replace.
inline uint64_t find_js_marked(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && JS_ESCAPE[src[i]] == kJsPlain)
        ++i;
    return i;
}

inline bool follows_less(const uint8_t *src, uint64_t j) {
    return j > 0 && src[j - 1] == '<';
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
    while (i < size && src[i] != '\\')
        ++i;
    return i;
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_js(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j = find_js_work(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            mox_buf_put(ob, src + i, j - i);
        }
        if (j == size) break;
        const uint8_t b = src[j];
        const uint8_t cls = JS_ESCAPE[b];
        i = j + 1;
        if (cls == kJsCarriageReturn && i < size && src[i] == '\n') ++i;
        if (js_escaped_only_after_less(cls) && !follows_less(src, j)) {
            mox_buf_putc(ob, b);
            continue;
        }
        mox_buf_putc(ob, '\\');
        mox_buf_putc(ob, js_escape_letter(b));
    }
    return 1;
}

int korvane_unescape_js(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j = find_backslash(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size, 1);
            }
            mox_buf_put(ob, src + i, j - i);
        }
        if (j == size) break;
        const uint8_t decoded = j + 1 < size ? JS_UNESCAPE[src[j + 1]] : uint8_t{0};
        if (decoded != 0) {
            mox_buf_putc(ob, decoded);
            i = j + 2;
        } else {
            // Not an escape (or the last byte): the backslash stays, and the byte after it
            // begins the next run.
            mox_buf_putc(ob, '\\');
            i = j + 1;
        }
    }
    return 1;
}

}  // extern "C"
