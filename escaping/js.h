// Tables of the JavaScript string escaper and unescaper.
#ifndef KORVANE_ESCAPING_JS_H
#define KORVANE_ESCAPING_JS_H

#include <array>
#include <cstdint>

#include "escaping/byte_table.h"
#include "escaping/kernels.h"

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

// Unescaping acts on backslashes only.
inline constexpr ByteTable JS_BACKSLASH = make_byte_table({single('\\', 1)});
static_assert(count_nonzero(JS_BACKSLASH) == 1);

// The bytes each scan stops at.
inline constexpr ScanSet JS_MARKED =
    make_scan_set(JS_ESCAPE, [](uint8_t cls) { return cls != kJsPlain; });
inline constexpr ScanSet JS_BACKSLASHES =
    make_scan_set(JS_BACKSLASH, [](uint8_t v) { return v != 0; });
static_assert(scan_set_consistent(JS_MARKED) && scan_set_consistent(JS_BACKSLASHES));

// The byte after which the slash and "!" are backslashed.
inline constexpr uint8_t kJsLess = '<';

inline bool follows_less(const uint8_t *src, uint64_t j) {
    return j > 0 && src[j - 1] == kJsLess;
}

// Where the scan for work stops: marked bytes other than "!", which is work only after "<",
// and "<" itself, so that "!" needs no look back while scanning.
inline constexpr ByteTable JS_WORK_OR_LESS_TABLE = [] {
    ByteTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t cls = JS_ESCAPE[b];
        table[b] = (cls != kJsPlain && cls != kJsBang) || b == kJsLess ? 1 : 0;
    }
    return table;
}();
inline constexpr ScanSet JS_WORK_OR_LESS =
    make_scan_set(JS_WORK_OR_LESS_TABLE, [](uint8_t v) { return v != 0; });
static_assert(JS_ESCAPE[kJsLess] == kJsPlain && scan_set_consistent(JS_WORK_OR_LESS));

// The marked bytes by what decides them: the byte alone, or the byte before it too.
inline constexpr ScanSet JS_ALWAYS = make_scan_set(
    JS_ESCAPE, [](uint8_t cls) { return cls != kJsPlain && !js_escaped_only_after_less(cls); });
inline constexpr ScanSet JS_AFTER_LESS =
    make_scan_set(JS_ESCAPE, [](uint8_t cls) { return js_escaped_only_after_less(cls); });
static_assert(scan_set_consistent(JS_ALWAYS) && scan_set_consistent(JS_AFTER_LESS));

// Escaping at the marked byte at `j`: writes its output (one or two bytes) at `out` and returns
// their number; `*next` is the position after it, and after the line feed that a carriage
// return takes with it.
inline uint8_t js_escape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out,
                              uint64_t *next) {
    const uint8_t b = src[j];
    const uint8_t cls = JS_ESCAPE[b];
    uint64_t i = j + 1;
    if (cls == kJsCarriageReturn && i < size && src[i] == '\n') ++i;
    *next = i;
    if (js_escaped_only_after_less(cls) && !follows_less(src, j)) {
        out[0] = b;
        return 1;
    }
    out[0] = '\\';
    out[1] = js_escape_letter(b);
    return 2;
}

// Unescaping at the backslash at `j`: the byte its escape stands for, or the backslash itself
// when the byte after it makes no escape (or there is none); `*next` is where reading goes on.
inline uint8_t js_unescape_stop(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out,
                                uint64_t *next) {
    const uint8_t decoded = j + 1 < size ? JS_UNESCAPE[src[j + 1]] : uint8_t{0};
    if (decoded != 0) {
        *out = decoded;
        *next = j + 2;
    } else {
        *out = '\\';
        *next = j + 1;
    }
    return 1;
}

}  // namespace korvane

#endif
