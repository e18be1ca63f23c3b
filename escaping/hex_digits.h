// The hex digits of the project, shared by every escaper that writes or reads "%XX", the HTML
// unescaper's numeric references and the platform layer's file URLs: the upper-case digits
// written, and the value of every byte read as a digit. Header-only, so layers above the
// escaping library use it without linking it.
#ifndef KORVANE_ESCAPING_HEX_DIGITS_H
#define KORVANE_ESCAPING_HEX_DIGITS_H

#include <array>
#include <cstdint>

#include "escaping/byte_table.h"

namespace korvane {

// Digits written, upper case only, indexed by the value of four bits.
inline constexpr char hex_chars[] = "0123456789ABCDEF";
static_assert(sizeof hex_chars == 17);

// "%" and the two digits of `b`, high four bits first.
constexpr std::array<char, 3> percent_encoded(uint8_t b) {
    return {'%', hex_chars[b >> 4], hex_chars[b & 0x0F]};
}

// Digits read: the sixteen written ones and the lower-case forms of their letters, 22 in all.
// Each maps to its value 0-15; every other byte maps to NOT_HEX_DIGIT.
inline constexpr uint8_t NOT_HEX_DIGIT = 0xFF;
inline constexpr ByteTable HEX_DIGIT_VALUE = [] {
    ByteTable table = make_byte_table({}, NOT_HEX_DIGIT);
    for (uint8_t value = 0; value < 16; ++value) {
        const auto digit = static_cast<uint8_t>(hex_chars[value]);
        table[digit] = value;
        if (digit >= 'A' && digit <= 'F') table[digit | 0x20] = value;
    }
    return table;
}();
static_assert(256 - count_value(HEX_DIGIT_VALUE, NOT_HEX_DIGIT) == 22);

}  // namespace korvane

#endif
