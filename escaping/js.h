// Tables of the JavaScript string escaper and unescaper.
#ifndef KORVANE_ESCAPING_JS_H
#define KORVANE_ESCAPING_JS_H

#include "byte_table.h"

namespace korvane {

// What escaping does with each byte. Two classes depend on the input byte before them: the
// slash and the "!" are backslashed only right after "<", so that neither "</" (the end of a
// script element) nor "<!" (the start of a comment) can appear in the output.
enum JsEscapeClass : uint8_t {
    kJsPlain = 0,           // copied
    kJsBackslashed = 1,     // " ' \ : a backslash, then the byte itself
    kJsLineFeed = 2,        // a backslash and n
    kJsCarriageReturn = 3,  // a backslash and n; a line feed right after it goes with it
    // Backslashed after "<", else copied; either way the input counts as changed.
    kJsSlash = 4,
    // Backslashed after "<", else an ordinary byte that leaves the input unchanged.
    kJsBang = 5,
};

inline constexpr ByteTable JS_ESCAPE = make_byte_table({
    single('\n', kJsLineFeed),
    single('\r', kJsCarriageReturn),
    single('"', kJsBackslashed),
    single('\'', kJsBackslashed),
    single('/', kJsSlash),
    single('\\', kJsBackslashed),
    single('!', kJsBang),
});
static_assert(count_nonzero(JS_ESCAPE) == 7);

// True when a byte of class `cls` is backslashed only where the input byte before it is "<".
constexpr bool js_escaped_only_after_less(uint8_t cls) {
    return cls == kJsSlash || cls == kJsBang;
}

// The byte written after the backslash for a byte that escaping backslashes.
constexpr uint8_t js_escape_letter(uint8_t b) {
    const uint8_t cls = JS_ESCAPE[b];
    return cls == kJsLineFeed || cls == kJsCarriageReturn ? uint8_t{'n'} : b;
}

// Unescaping, derived from the escaping rules so the two cannot drift: the byte that a
// backslash and this letter stand for, or 0 where the pair is not an escape. "n" reads back
// as a line feed, so a carriage return comes back as a line feed.
inline constexpr ByteTable JS_UNESCAPE = [] {
    ByteTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if (JS_ESCAPE[byte] != kJsPlain && JS_ESCAPE[byte] != kJsCarriageReturn) {
            table[js_escape_letter(byte)] = byte;
        }
    }
    return table;
}();
static_assert(count_nonzero(JS_UNESCAPE) == 6);
static_assert(JS_UNESCAPE['n'] == '\n' && JS_UNESCAPE['!'] == '!' && JS_UNESCAPE['r'] == 0);

}  // namespace korvane

#endif
