// Tables of the percent-encoding escapers: which bytes URI and URL escaping copy unchanged, and
// which bytes unescaping acts on.
#ifndef KORVANE_ESCAPING_PERCENT_H
#define KORVANE_ESCAPING_PERCENT_H

#include <cstddef>

#include "escaping/byte_table.h"
#include "escaping/hex_digits.h"
#include "escaping/kernels.h"

namespace korvane {

// 1: the byte may stand in a URI as it is; 0: it is written as "%XX". Letters, digits and the
// URI punctuation, reserved characters included.
inline constexpr ByteTable URI_SAFE = make_byte_table({
    single('!', 1),
    single('$', 1),
    {'&', ';', 1},  // & ' ( ) * + , - . / 0-9 : ;
    single('=', 1),
    {'?', '[', 1},  // ? @ A-Z [
    single(']', 1),
    single('_', 1),
    {'a', 'z', 1},
    single('~', 1),
});
static_assert(count_nonzero(URI_SAFE) == 83);

// 1: the byte may stand in a URL query component as it is; 0: it is written as "%XX" (a space
// as "+"). Only letters, digits and - . _
inline constexpr ByteTable URL_SAFE = make_byte_table({
    single('-', 1),
    single('.', 1),
    {'0', '9', 1},
    {'A', 'Z', 1},
    single('_', 1),
    {'a', 'z', 1},
});
static_assert(count_nonzero(URL_SAFE) == 65);

// What unescaping does with a byte: copy it, read an escape at it, or (URL mode) read a space.
enum PercentUnescapeClass : uint8_t {
    kUnescapeCopied = 0,
    kUnescapeEscape = 1,     // "%": two hex digits follow, or it is copied
    kUnescapePlusSpace = 2,  // "+": a space
};
inline constexpr ByteTable URI_UNESCAPE = make_byte_table({single('%', kUnescapeEscape)});
inline constexpr ByteTable URL_UNESCAPE = make_byte_table({
    single('%', kUnescapeEscape),
    single('+', kUnescapePlusSpace),
});
static_assert(count_nonzero(URI_UNESCAPE) == 1 && count_nonzero(URL_UNESCAPE) == 2);

enum PercentMode {
    kUriMode,  // URI_SAFE; "+" is an ordinary byte both ways
    kUrlMode,  // URL_SAFE; a space is written as "+" and "+" is read as a space
};

// The bytes each scan stops at: escaping at the bytes that are not safe, unescaping at the
// bytes it acts on.
inline constexpr ScanSet URI_UNSAFE_BYTES =
    make_scan_set(URI_SAFE, [](uint8_t safe) { return safe == 0; });
inline constexpr ScanSet URL_UNSAFE_BYTES =
    make_scan_set(URL_SAFE, [](uint8_t safe) { return safe == 0; });
// Unescaping stops at "%" in both modes: in URL mode a run is appended whole and its "+" turned
// into spaces afterwards; the block kernels take "+" as a stop of their own (URL_UNESCAPE_STOPS).
inline constexpr ScanSet URI_UNESCAPE_STOPS =
    make_scan_set(URI_UNESCAPE, [](uint8_t cls) { return cls != kUnescapeCopied; });
inline constexpr ScanSet URL_UNESCAPE_STOPS =
    make_scan_set(URL_UNESCAPE, [](uint8_t cls) { return cls != kUnescapeCopied; });
static_assert(scan_set_consistent(URI_UNSAFE_BYTES) && scan_set_consistent(URL_UNSAFE_BYTES));
inline constexpr ScanSet URL_PLUS_BYTES =
    make_scan_set(URL_UNESCAPE, [](uint8_t cls) { return cls == kUnescapePlusSpace; });
static_assert(scan_set_consistent(URI_UNESCAPE_STOPS) && scan_set_consistent(URL_UNESCAPE_STOPS));
static_assert(scan_set_consistent(URL_PLUS_BYTES));

// What escaping writes for a byte that is not safe: "%XX", or in URL mode "+" for a space.
struct PercentText {
    char bytes[3];
    uint8_t length;
    constexpr std::size_t size() const { return length; }
    constexpr char operator[](std::size_t k) const { return bytes[k]; }
};

constexpr PercentText percent_escape_text(uint8_t b, PercentMode mode) {
    if (mode == kUrlMode && b == ' ') return {{'+'}, 1};
    const auto encoded = percent_encoded(b);
    return {{encoded[0], encoded[1], encoded[2]}, 3};
}

// The block kernels' view of escaping in each mode, read off its texts.
inline constexpr PercentEncoding URI_ENCODING = make_percent_encoding(
    make_stop_texts(URI_UNSAFE_BYTES, [](uint8_t b) { return percent_escape_text(b, kUriMode); }));
inline constexpr PercentEncoding URL_ENCODING = make_percent_encoding(
    make_stop_texts(URL_UNSAFE_BYTES, [](uint8_t b) { return percent_escape_text(b, kUrlMode); }));

// The hex digits, as a set the decoding kernels test bytes against (make_percent_decoding checks
// that every one's value is what those kernels compute for it).
inline constexpr ScanSet HEX_DIGITS =
    make_scan_set(HEX_DIGIT_VALUE, [](uint8_t v) { return v != NOT_HEX_DIGIT; });
static_assert(scan_set_consistent(HEX_DIGITS));

// Unescaping at a "%" at `j`: the byte written (the one two hex digits stand for, or the "%"
// itself when they do not follow within the input), and the position reading goes on from.
inline uint64_t read_percent(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out) {
    if (j + 2 < size && HEX_DIGIT_VALUE[src[j + 1]] != NOT_HEX_DIGIT &&
        HEX_DIGIT_VALUE[src[j + 2]] != NOT_HEX_DIGIT) {
        *out = static_cast<uint8_t>(HEX_DIGIT_VALUE[src[j + 1]] * 16 + HEX_DIGIT_VALUE[src[j + 2]]);
        return j + 3;
    }
    // Not an escape: the "%" stands for itself and what follows is read afresh.
    *out = '%';
    return j + 1;
}

}  // namespace korvane

#endif
