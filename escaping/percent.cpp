// URI and URL percent-encoding: escape with the mode's set of safe bytes, unescape "%XX" (and,
// in URL mode, "+" as a space).
#include "percent.h"

#include "korvane/escaping.h"

namespace korvane {
namespace {

enum PercentMode {
    kUriMode,  // URI_SAFE; "+" is an ordinary byte both ways
    kUrlMode,  // URL_SAFE; a space is written as "+" and "+" is read as a space
};

// Scans: the first position at or after `i` whose byte needs work, or `size`. One per table, so
// that a vectorised scan can take the place of any of them.
inline uint64_t find_uri_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && URI_SAFE[src[i]] != 0)
        ++i;
    return i;
}

inline uint64_t find_url_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && URL_SAFE[src[i]] != 0)
        ++i;
    return i;
}

inline uint64_t find_uri_unescape(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && URI_UNESCAPE[src[i]] == kUnescapeCopied)
        ++i;
    return i;
}

inline uint64_t find_url_unescape(const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && URL_UNESCAPE[src[i]] == kUnescapeCopied)
        ++i;
    return i;
}

int escape(mox_buf *ob, const uint8_t *src, uint64_t size, PercentMode mode) {
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j =
            mode == kUrlMode ? find_url_unsafe(src, i, size) : find_uri_unsafe(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            mox_buf_put(ob, src + i, j - i);
        }
        if (j == size) break;
        const uint8_t b = src[j];
        if (mode == kUrlMode && b == ' ') {
            mox_buf_putc(ob, '+');
        } else {
            const auto encoded = percent_encoded(b);
            mox_buf_put(ob, encoded.data(), encoded.size());
        }
        i = j + 1;
    }
    return 1;
}

int unescape(mox_buf *ob, const uint8_t *src, uint64_t size, PercentMode mode) {
    const ByteTable &classes = mode == kUrlMode ? URL_UNESCAPE : URI_UNESCAPE;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t j =
            mode == kUrlMode ? find_url_unescape(src, i, size) : find_uri_unescape(src, i, size);
        // The one reservation, unless the input begins with "%". In URI mode an input with no
        // "%" at all needs no change.
        if (i == 0 && src[0] != '%') {
            if (j == size && mode == kUriMode) return 0;
            mox_buf_try_grow(ob, size, 1);
        }
        if (j > i) mox_buf_put(ob, src + i, j - i);
        if (j == size) break;
        if (classes[src[j]] == kUnescapePlusSpace) {
            mox_buf_putc(ob, ' ');
            i = j + 1;
            continue;
        }
        if (j + 2 < size && HEX_DIGIT_VALUE[src[j + 1]] != NOT_HEX_DIGIT &&
            HEX_DIGIT_VALUE[src[j + 2]] != NOT_HEX_DIGIT) {
            mox_buf_putc(ob, HEX_DIGIT_VALUE[src[j + 1]] * 16 + HEX_DIGIT_VALUE[src[j + 2]]);
            i = j + 3;
        } else {
            // Not an escape: the "%" stands for itself and what follows is read afresh.
            mox_buf_putc(ob, '%');
            i = j + 1;
        }
    }
    return 1;
}

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_uri(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::escape(ob, src, size, korvane::kUriMode);
}

int korvane_escape_url(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::escape(ob, src, size, korvane::kUrlMode);
}

int korvane_unescape_uri(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::unescape(ob, src, size, korvane::kUriMode);
}

int korvane_unescape_url(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane::unescape(ob, src, size, korvane::kUrlMode);
}

}  // extern "C"
