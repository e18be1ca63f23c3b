// Tables of the percent-encoding escapers: which bytes URI and URL escaping copy unchanged, and
// which bytes unescaping acts on.
#ifndef KORVANE_ESCAPING_PERCENT_H
#define KORVANE_ESCAPING_PERCENT_H

#include "byte_table.h"
#include "hex_digits.h"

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

}  // namespace korvane

#endif
