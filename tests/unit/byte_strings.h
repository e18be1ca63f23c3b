// Byte strings for the escaper tests: readable hex for failure messages, and UTF-8 of a code
// point written by hand (so that the tests do not lean on the converters they check).
#ifndef KORVANE_TESTS_UNIT_BYTE_STRINGS_H
#define KORVANE_TESTS_UNIT_BYTE_STRINGS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane_test {

// "A\xff" -> "41 FF".
inline std::string hex(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// UTF-8 of any value up to 0x10FFFF, surrogates written in the generalised three-byte form.
inline std::string utf8(uint32_t cp) {
    std::string s;
    auto put = [&s](uint32_t b) { s += static_cast<char>(b); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace korvane_test

#endif
