// The oracle of the UTF conversions: deliberately naive, one character at a time, written from
// the Unicode Standard's table of well-formed byte sequences and not from the library's rules,
// so that the library's converters (every level of them) are held to something independent.
#include "tests/oracle/utf_oracle.h"

#include <cstdint>

namespace korvane {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Length of the sequence a lead byte starts and the range of its second byte (the generalised
// three-byte form of a surrogate included: 0xED 0xA0-0xBF reads back as the surrogate); length 0
// for a byte that starts none.
struct Lead {
    uint8_t length;
    uint8_t second_lo;
    uint8_t second_hi;
};

Lead leadOf(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

void appendUtf8FromUtf16Plain(const char16_t *units, std::size_t count, std::string &out) {
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            continue;
        }
        if (isHighSurrogate(units[i]) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
            ++i;
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            continue;
        }
        // Three bytes: the rest of the BMP, and an unpaired surrogate in its generalised form.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t appendUtf16FromUtf8Plain(const char *bytes, std::size_t count, std::u16string &out) {
    const auto *s = reinterpret_cast<const uint8_t *>(bytes);
    std::size_t i = 0;
    while (i < count) {
        const uint8_t b = s[i];
        if (b == 0) break;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const Lead lead = leadOf(b);
        if (lead.length == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Take continuation bytes while they fit the sequence; a miss ends the maximal
        // ill-formed subpart before the byte that does not fit.
        uint32_t c = b & (0xFFu >> (lead.length + 1));
        std::size_t k = 1;
        for (; k < lead.length && i + k < count; ++k) {
            const uint8_t next = s[i + k];
            const uint8_t lo = k == 1 ? lead.second_lo : 0x80;
            const uint8_t hi = k == 1 ? lead.second_hi : 0xBF;
            if (next < lo || next > hi) break;
            c = (c << 6) | (next & 0x3Fu);
        }
        if (k < lead.length) {
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += k;
    }
    return i;
}

}  // namespace korvane
