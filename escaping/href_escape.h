// Tables of the HREF escaper: the bytes an href attribute value keeps as they are, and the two
// that become character references.
#ifndef KORVANE_ESCAPING_HREF_ESCAPE_H
#define KORVANE_ESCAPING_HREF_ESCAPE_H

#include <array>
#include <string_view>

#include "byte_table.h"
#include "hex_digits.h"

namespace korvane {

// 1: copied unchanged (letters, digits and the URL punctuation, "%" included so that escapes
// already present pass through); 0: escaped.
inline constexpr ByteTable HREF_SAFE = make_byte_table({
    single('!', 1),
    {'#', '%', 1},  // # $ %
    {'(', ';', 1},  // ( ) * + , - . / 0-9 : ;
    single('=', 1),
    {'?', 'Z', 1},  // ? @ A-Z
    single('_', 1),
    {'a', 'z', 1},
});
static_assert(count_nonzero(HREF_SAFE) == 80);

// Escaped bytes written as HTML character references; every other escaped byte is written
// as "%XX".
struct HrefReference {
    uint8_t byte;
    std::string_view text;
};
inline constexpr std::array<HrefReference, 2> HREF_REFERENCES = {{
    {'&', "&amp;"},
    {'\'', "&#x27;"},
}};

constexpr bool href_references_are_escaped() {
    for (const HrefReference &r : HREF_REFERENCES) {
        if (HREF_SAFE[r.byte] != 0 || r.text.empty()) return false;
    }
    return true;
}
static_assert(href_references_are_escaped());

}  // namespace korvane

#endif
