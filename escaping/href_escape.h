// Tables of the HREF escaper: the bytes an href attribute value keeps as they are, and the two
// that become character references.
#ifndef KORVANE_ESCAPING_HREF_ESCAPE_H
#define KORVANE_ESCAPING_HREF_ESCAPE_H

#include <array>
#include <cstddef>
#include <string_view>

#include "escaping/byte_table.h"
#include "escaping/hex_digits.h"
#include "escaping/kernels.h"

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

// What an escaped byte becomes: its reference, or "%XX".
struct HrefText {
    char bytes[8];
    uint8_t length;
    constexpr std::size_t size() const { return length; }
    constexpr char operator[](std::size_t k) const { return bytes[k]; }
};

constexpr HrefText href_text(uint8_t b) {
    HrefText t{};
    for (const HrefReference &r : HREF_REFERENCES) {
        if (r.byte == b) {
            for (std::size_t k = 0; k < r.text.size(); ++k)
                t.bytes[k] = r.text[k];
            t.length = static_cast<uint8_t>(r.text.size());
            return t;
        }
    }
    const auto encoded = percent_encoded(b);
    for (std::size_t k = 0; k < encoded.size(); ++k)
        t.bytes[k] = encoded[k];
    t.length = static_cast<uint8_t>(encoded.size());
    return t;
}

// The bytes the scan stops at, and the block kernels' view of the escaper.
inline constexpr ScanSet HREF_UNSAFE_BYTES =
    make_scan_set(HREF_SAFE, [](uint8_t safe) { return safe == 0; });
static_assert(scan_set_consistent(HREF_UNSAFE_BYTES));

inline constexpr PercentEncoding HREF_ENCODING =
    make_percent_encoding(make_stop_texts(HREF_UNSAFE_BYTES, href_text));

}  // namespace korvane

#endif
