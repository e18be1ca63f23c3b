// The percent-encoding rules, written out once more as the interface states them, for the
// fuzz targets to hold the escapers against.
#ifndef KORVANE_FUZZ_PERCENT_RULES_H
#define KORVANE_FUZZ_PERCENT_RULES_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz {

enum class Mode { Uri, Url };

inline bool isSafe(unsigned char c, Mode mode) {
    if (isAsciiAlnum(c)) return true;
    const std::string_view marks = mode == Mode::Uri ? "!$&'()*+,-./:;=?@[]_~" : "-._";
    return c != 0 && marks.find(static_cast<char>(c)) != std::string_view::npos;
}

inline std::string referenceEscape(std::string_view in, Mode mode) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        if (isSafe(c, mode)) {
            out += static_cast<char>(c);
        } else if (mode == Mode::Url && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// "%" and two hex digits give that byte; any other "%" is copied and what follows is read
// afresh. In URL mode a "+" of the input is a space; one decoded from "%2B" stays "+".
inline std::string referenceUnescape(std::string_view in, Mode mode) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < in.size() && hexValue(static_cast<unsigned char>(in[i + 1])) >= 0 &&
            hexValue(static_cast<unsigned char>(in[i + 2])) >= 0) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else if (c == '+' && mode == Mode::Url) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace korvane_fuzz

#endif
