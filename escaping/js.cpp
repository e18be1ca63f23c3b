// JavaScript string literals: escape quotes, backslashes, line breaks and the "/" of "</" and
// "!" of "<!"; unescape the same backslash escapes.
#include "js.h"

#include <array>

#include "buffer_append.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// First position at or after `i` whose byte needs work, or `size`: a marked byte, except a "!"
// that does not follow "<", which is ordinary and stays in the run.
inline uint64_t find_js_work(const uint8_t *src, uint64_t i, uint64_t size) {
    // A "!" at `i` whose "<" the scan has not seen (it came before `i`).
    if (i < size && JS_ESCAPE[src[i]] == kJsBang && follows_less(src, i)) return i;
    for (;;) {
        const uint64_t j = scan_next(JS_WORK_OR_LESS, src, i, size);
        if (j == size || src[j] != kJsLess) return j;
        if (j + 1 < size && JS_ESCAPE[src[j + 1]] == kJsBang) return j + 1;
        i = j + 1;  // "<" needs no work itself
    }
}

// First position at or after `i` holding a backslash, or `size`.
inline uint64_t find_backslash(const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_next(JS_BACKSLASHES, src, i, size);
}

// The stop steps as the block kernels call them.
uint8_t escape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    return js_escape_stop(src, j, size, out, next);
}

uint8_t unescape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    return js_unescape_stop(src, j, size, out, next);
}

// The block kernels' view of both. Escaping writes fixed texts where the byte alone decides.
constexpr BlockEscaper make_js_escape_blocks() {
    BlockEscaper e{};
    e.stops = &JS_MARKED;
    e.handler = escape_stop;
    set_block_texts(
        e,
        [](uint8_t b) {
            return std::array<char, 2>{'\\', static_cast<char>(js_escape_letter(b))};
        },
        [](uint8_t b) {
            return JS_ESCAPE[b] == kJsCarriageReturn || js_escaped_only_after_less(JS_ESCAPE[b]);
        });
    e.backslash = true;
    e.always = &JS_ALWAYS;
    e.after_trigger = &JS_AFTER_LESS;
    e.trigger = kJsLess;
    e.line_feed = '\n';
    e.carriage_return = '\r';
    e.letter_of_breaks = js_escape_letter('\n');
    return e;
}
constexpr BlockEscaper kEscapeBlocks = make_js_escape_blocks();

// The description agrees with the table: the two line breaks are the bytes of their classes and
// share their letter; every other byte's letter is itself.
constexpr bool backslash_description_agrees(const BlockEscaper &e) {
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const bool is_break = byte == e.line_feed || byte == e.carriage_return;
        if (is_break != (JS_ESCAPE[b] == kJsLineFeed || JS_ESCAPE[b] == kJsCarriageReturn)) {
            return false;
        }
        if (JS_ESCAPE[b] != kJsPlain &&
            js_escape_letter(byte) != (is_break ? e.letter_of_breaks : byte)) {
            return false;
        }
    }
    return JS_ESCAPE[e.carriage_return] == kJsCarriageReturn &&
           JS_ESCAPE[e.line_feed] == kJsLineFeed;
}
static_assert(backslash_description_agrees(kEscapeBlocks));

constexpr BlockEscaper make_js_unescape_blocks() {
    BlockEscaper e{};
    e.stops = &JS_BACKSLASHES;
    e.handler = unescape_stop;
    set_block_texts(
        e, [](uint8_t) { return std::array<char, 1>{}; }, [](uint8_t) { return true; });
    return e;
}
constexpr BlockEscaper kUnescapeBlocks = make_js_unescape_blocks();
static_assert(block_escaper_complete(kEscapeBlocks));
static_assert(block_escaper_complete(kUnescapeBlocks));

}  // namespace
}  // namespace korvane

extern "C" {

int korvane_escape_js(mox_buf *ob, const uint8_t *src, uint64_t size) {
    using namespace korvane;
    if (size == 0) return 1;
    uint64_t i = 0;
    while (i < size) {
        if (i != 0) i = escape_blocks(kEscapeBlocks, ob, src, i, size);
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
        if (i != 0) i = escape_blocks(kUnescapeBlocks, ob, src, i, size);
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
