// What the HTML and HTML5 unescapers' rules have in common, written out once more for their fuzz
// targets: the walk over a text that rewrites each "&" the target's reader recognises, the
// digits of a numeric reference and the UTF-8 of a code point.
#ifndef KORVANE_FUZZ_REFERENCE_RULES_H
#define KORVANE_FUZZ_REFERENCE_RULES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz {

// The UTF-8 of a code point of at most U+10FFFF (surrogates are encoded as any other value).
inline std::string utf8Of(uint32_t v) {
    std::string out;
    auto add = [&](uint32_t b) { out += static_cast<char>(b); };
    if (v < 0x80) {
        add(v);
    } else if (v < 0x800) {
        add(0xC0 | (v >> 6)), add(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        add(0xE0 | (v >> 12)), add(0x80 | ((v >> 6) & 0x3F)), add(0x80 | (v & 0x3F));
    } else {
        add(0xF0 | (v >> 18)), add(0x80 | ((v >> 12) & 0x3F)), add(0x80 | ((v >> 6) & 0x3F));
        add(0x80 | (v & 0x3F));
    }
    return out;
}

// The hex or decimal digits of `s` from `k`: where they end, and their value in `v`, held at
// 0x110000 once it is past U+10FFFF.
inline std::size_t readDigits(std::string_view s, std::size_t k, bool hex, uint64_t &v) {
    v = 0;
    for (; k < s.size(); ++k) {
        const int d = hexValue(static_cast<unsigned char>(s[k]));
        if (d < 0 || (!hex && d > 9)) break;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (v > 0x10FFFF) v = 0x110000;
    }
    return k;
}

// `in` with each "&" that `read` takes a reference after replaced by what it gives. `read(s,
// decoded)` looks at the bytes after an "&" and returns how many of them the reference covers,
// setting `decoded`, or 0: then the "&" stays and the bytes after it are read afresh.
template <class Reader>
std::string referenceUnescape(std::string_view in, Reader read) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        std::string decoded;
        const std::size_t n = in[i] == '&' ? read(in.substr(i + 1), decoded) : 0;
        if (n == 0) {
            out += in[i++];
        } else {
            out += decoded;
            i += 1 + n;
        }
    }
    return out;
}

}  // namespace korvane_fuzz

#endif
