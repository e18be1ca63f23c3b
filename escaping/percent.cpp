// URI and URL percent-encoding: escape with the mode's set of safe bytes, unescape "%XX" (and,
// in URL mode, "+" as a space).
#include "percent.h"

#include <string_view>

#include "buffer_append.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// Scans: the first position at or after `i` whose byte needs work, or `size`. One per table.
inline uint64_t find_uri_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(URI_UNSAFE_BYTES, src, i, size);
}

inline uint64_t find_url_unsafe(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(URL_UNSAFE_BYTES, src, i, size);
}

inline uint64_t find_uri_unescape(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(URI_UNESCAPE_STOPS, src, i, size);
}

inline uint64_t find_url_unescape(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(URL_UNESCAPE_STOPS, src, i, size);
}

// The block kernels' view of unescaping: "%" by read_percent, "+" (URL mode) as a space.
uint8_t percent_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    *next = read_percent(src, j, size, out);
    return 1;
}

constexpr BlockEscaper make_unescape_blocks(PercentMode mode) {
    BlockEscaper e{};
    e.stops = mode == kUrlMode ? &URL_UNESCAPE_STOPS : &URI_UNESCAPE_STOPS;
    e.handler = percent_stop;
    set_block_texts(
        e, [](uint8_t) { return std::string_view(" "); },
        [](uint8_t b) { return URL_UNESCAPE[b] == kUnescapeEscape; });
    e.percent_decode = true;
    e.plus_space = mode == kUrlMode;
    e.hex_digits = &HEX_DIGITS;
    return e;
}
constexpr BlockEscaper kUriUnescapeBlocks = make_unescape_blocks(kUriMode);
constexpr BlockEscaper kUrlUnescapeBlocks = make_unescape_blocks(kUrlMode);
static_assert(block_escaper_complete(kUriUnescapeBlocks));
static_assert(block_escaper_complete(kUrlUnescapeBlocks));

int escape(mox_buf *ob, const uint8_t *src, uint64_t size, PercentMode mode) {
    if (size == 0) return 1;
    const BlockEscaper &blocks = mode == kUrlMode ? URL_ESCAPE_BLOCKS : URI_ESCAPE_BLOCKS;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(blocks, ob, src, i, size);
        const uint64_t j =
            mode == kUrlMode ? find_url_unsafe(src, i, size) : find_uri_unsafe(src, i, size);
        if (j > i) {
            if (i == 0) {
                if (j == size) return 0;
                mox_buf_try_grow(ob, size * 12 / 10, 1);
            }
            put_bytes(ob, src + i, j - i);
        }
        if (j == size) break;
        const PercentText text = percent_escape_text(src[j], mode);
        put_bytes(ob, text.bytes, text.length);
        i = j + 1;
    }
    return 1;
}

int unescape(mox_buf *ob, const uint8_t *src, uint64_t size, PercentMode mode) {
    const ByteTable &classes = mode == kUrlMode ? URL_UNESCAPE : URI_UNESCAPE;
    const BlockEscaper &blocks = mode == kUrlMode ? kUrlUnescapeBlocks : kUriUnescapeBlocks;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(blocks, ob, src, i, size);
        const uint64_t j =
            mode == kUrlMode ? find_url_unescape(src, i, size) : find_uri_unescape(src, i, size);
        // The one reservation, unless the input begins with "%". In URI mode an input with no
        // "%" at all needs no change.
        if (i == 0 && src[0] != '%') {
            if (j == size && mode == kUriMode) return 0;
            mox_buf_try_grow(ob, size, 1);
        }
        if (j > i) put_bytes(ob, src + i, j - i);
        if (j == size) break;
        if (classes[src[j]] == kUnescapePlusSpace) {
            put_byte(ob, ' ');
            i = j + 1;
            continue;
        }
        uint8_t decoded;
        i = read_percent(src, j, size, &decoded);
        put_byte(ob, decoded);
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
