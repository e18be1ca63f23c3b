// JavaScript string literals: escape quotes, backslashes, line breaks and the "/" of "</" and
// "!" of "<!"; unescape the same backslash escapes.
#include "escaping/js.h"

#include <array>

#include "escaping/buffer_append.h"
#include "escaping/engine.h"
#include "escaping/split_rules.h"
#include "korvane/escaping.h"

namespace korvane {
namespace {

// The stop steps as the block kernels call them.
uint8_t escape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    return js_escape_stop(src, j, size, out, next);
}

uint8_t unescape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out, uint64_t *next) {
    return js_unescape_stop(src, j, size, out, next);
}

// The block kernels' view of escaping, read off the table: fixed texts where the byte alone
// decides, the stop step where its neighbours do; the bytes backslashed always and those
// backslashed only after "<"; the two line breaks and their one letter. A table whose other
// escaped bytes do not keep their own letter does not fit the kernel and fails to compile.
constexpr BackslashEscaping make_js_escaping() {
    BackslashEscaping e{};
    e.texts = make_stop_texts(
        JS_MARKED,
        [](uint8_t b) {
            return std::array<char, 2>{'\\', static_cast<char>(js_escape_letter(b))};
        },
        escape_stop,
        [](uint8_t b) {
            return JS_ESCAPE[b] == kJsCarriageReturn || js_escaped_only_after_less(JS_ESCAPE[b]);
        });
    e.always = &JS_ALWAYS;
    e.after_trigger = &JS_AFTER_LESS;
    e.trigger = kJsLess;
    e.letter_of_breaks = js_escape_letter('\n');
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if (JS_ESCAPE[b] == kJsLineFeed) e.line_feed = byte;
        if (JS_ESCAPE[b] == kJsCarriageReturn) e.carriage_return = byte;
    }
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const bool is_break = byte == e.line_feed || byte == e.carriage_return;
        if (count_value(JS_ESCAPE, kJsLineFeed) != 1 ||
            count_value(JS_ESCAPE, kJsCarriageReturn) != 1 ||
            (JS_ESCAPE[b] != kJsPlain &&
             js_escape_letter(byte) != (is_break ? e.letter_of_breaks : byte))) {
            kernel_description_does_not_fit();
        }
    }
    return e;
}
constexpr BackslashEscaping kEscaping = make_js_escaping();
constexpr StopTexts kUnescapeTexts = make_stop_reader(JS_BACKSLASHES, unescape_stop);

struct JsEscape : EscaperDefaults, BlocksBy<&EscapeKernels::backslash_escape, kEscaping> {
    static constexpr const StopTexts &kTexts = kEscaping.texts;
    // A marked byte, except a "!" that does not follow "<", which is ordinary and stays in the
    // run.
    static uint64_t next(const EscapeKernels &k, const uint8_t *src, uint64_t i, uint64_t size) {
        // A "!" at `i` whose "<" the scan has not seen (it came before `i`).
        if (i < size && JS_ESCAPE[src[i]] == kJsBang && follows_less(src, i)) return i;
        for (;;) {
            const uint64_t j = k.scan(JS_WORK_OR_LESS, src, i, size);
            if (j == size || src[j] != kJsLess) return j;
            if (j + 1 < size && JS_ESCAPE[src[j + 1]] == kJsBang) return j + 1;
            i = j + 1;  // "<" needs no work itself
        }
    }
    // One or two bytes, each appended on its own.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t size) {
        uint8_t text[2] = {};
        uint64_t next;
        const uint8_t n = js_escape_stop(src, j, size, text, &next);
        put_bytes_one_by_one(ob, text, n);
        return next;
    }
};

// No texts for short inputs: every stop is the reader's, called through a pointer, and the
// escaper's own loop is quicker there.
struct JsUnescape : UnescaperDefaults,
                    BlocksBy<&EscapeKernels::copy_texts, kUnescapeTexts>,
                    StopsAt<JS_BACKSLASHES> {
    // Not an escape (or the last byte): the backslash stays, and the byte after it begins the
    // next run.
    static uint64_t put_stop(mox_buf *ob, const uint8_t *src, uint64_t j, uint64_t size) {
        uint8_t decoded;
        uint64_t next;
        js_unescape_stop(src, j, size, &decoded, &next);
        put_byte(ob, decoded);
        return next;
    }
};

// ---- Input in pieces: the split rule (see escaping/split_rules.h) -----------------------------

using namespace pieces;

// Escaping decides a byte by itself and by the byte before it: "/" and "!" after "<", and a line
// feed after a carriage return (the pair is one line break). So the last byte of a piece waits
// for the next one when it is the "<" that changes the byte after it, or a carriage return that
// may take a line feed with it.
static_assert(JS_ESCAPE[kJsLess] == kJsPlain);
constexpr bool js_waits_for_next(uint8_t b) {
    return b == kJsLess || JS_ESCAPE[b] == kJsCarriageReturn;
}

uint64_t js_escape_prefix(const uint8_t *src, uint64_t size) {
    return size > 0 && js_waits_for_next(src[size - 1]) ? size - 1 : size;
}

// A backslash escapes the byte after it when that byte is one of the letters of JS_UNESCAPE; a
// backslash is one of them, so backslashes pair up from the left.
inline constexpr uint8_t kJsBackslash = '\\';
static_assert(JS_BACKSLASH[kJsBackslash] == 1 && count_nonzero(JS_BACKSLASH) == 1);
static_assert(JS_UNESCAPE[kJsBackslash] == kJsBackslash);

uint64_t js_unescape_prefix(const uint8_t *src, uint64_t size) {
    // The backslashes at the end pair up from the first of them (the byte before it is no
    // backslash, or the piece starts there); an odd one out waits for the byte it escapes.
    uint64_t run = 0;
    while (run < size && src[size - 1 - run] == kJsBackslash)
        ++run;
    return run % 2 == 1 ? size - 1 : size;
}

}  // namespace
}  // namespace korvane

KORVANE_ESCAPER_ENTRY_POINTS(escape, js, korvane::JsEscape, korvane::js_escape_prefix)
KORVANE_ESCAPER_ENTRY_POINTS(unescape, js, korvane::JsUnescape, korvane::js_unescape_prefix)
