// Input in pieces: what the split rules of the escapers share, and the C entry points that each
// escaper's source defines with its policy and its split rule.
//
// A split rule returns the longest prefix of a piece of text whose output cannot change whatever
// text follows it, so that a text read in pieces can be escaped piece by piece and give exactly
// the output of the whole. Every escaper reads its input as a row of decisions (a run of bytes,
// one byte, a sequence, an escape or a reference). A prefix may be escaped on its own when it
// ends where a decision ends and when no decision inside it looks at, or counts, the bytes after
// its end. Each rule finds the first decision that could still change and cuts the piece before
// it; what it holds back is carried to the next call. Each rule reads its escaper's own tables
// and sits beside that escaper.
#ifndef KORVANE_ESCAPING_SPLIT_RULES_H
#define KORVANE_ESCAPING_SPLIT_RULES_H

#include <cstdint>

#include "escaping/engine.h"
#include "escaping/hex_digits.h"
#include "korvane/escaping.h"
#include "simd/utf8.h"

// The names are in a namespace of their own, so that they can sit beside the escapers' internal
// names whatever those add.
namespace korvane::pieces {

// The rule of the escapers that decide each byte by itself: every piece may be escaped whole.
constexpr uint64_t whole_piece(const uint8_t *, uint64_t size) {
    return size;
}

// ---- UTF-8 -----------------------------------------------------------------------------------

// A byte that continues a sequence, never starts one.
constexpr bool is_continuation(uint8_t b) {
    return simd::is_utf8_continuation(b);
}

// ---- Numeric character references ------------------------------------------------------------

inline constexpr uint8_t kAmpersand = '&';
inline constexpr uint8_t kNumberSign = '#';
inline constexpr uint8_t kSemicolon = ';';

// A hex digit is never the "&" or "#" that begins a reference.
static_assert(HEX_DIGIT_VALUE[kAmpersand] == NOT_HEX_DIGIT &&
              HEX_DIGIT_VALUE[kNumberSign] == NOT_HEX_DIGIT);

constexpr bool is_hex_digit(uint8_t b) {
    return HEX_DIGIT_VALUE[b] != NOT_HEX_DIGIT;
}

constexpr bool is_decimal_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

constexpr bool is_hex_mark(uint8_t b) {
    return b == 'x' || b == 'X';
}

// Whether the `n` bytes at `s`, the bytes after an "&#", are the "x" (or "X") and digits of a
// number, or its digits, that reach the end: zero digits too. The number may still grow then,
// and its end (";" or not) is still to come.
constexpr bool number_reaches_end(const uint8_t *s, uint64_t n) {
    const bool hex = n >= 1 && is_hex_mark(s[0]);
    for (uint64_t k = hex ? 1 : 0; k < n; ++k) {
        if (hex ? !is_hex_digit(s[k]) : !is_decimal_digit(s[k])) return false;
    }
    return true;
}

}  // namespace korvane::pieces

// The two C entry points of an escaper, korvane_<kind>_<name> and korvane_<kind>_<name>_prefix:
// the engine run with the escaper's policy, and its split rule (a function of the source and
// size).
#define KORVANE_ESCAPER_ENTRY_POINTS(kind, name, Policy, split_rule)                          \
    extern "C" int korvane_##kind##_##name(mox_buf *ob, const uint8_t *src, uint64_t size) {  \
        return korvane::run_escaper<Policy>(ob, src, size);                                   \
    }                                                                                         \
    extern "C" uint64_t korvane_##kind##_##name##_prefix(const uint8_t *src, uint64_t size) { \
        return split_rule(src, size);                                                         \
    }

#endif
