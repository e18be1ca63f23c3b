#include "utf.h"

#include <cstdint>

#include "utf_rules.h"

namespace korvane {

namespace {

using utf_rules::isHighSurrogate;
using utf_rules::isLowSurrogate;
using utf_rules::LeadInfo;
using utf_rules::leadInfo;

// Length of the well-formed sequence at s[i], or 0 when none starts there.
std::size_t sequenceLength(const uint8_t *s, std::size_t i, std::size_t count,
                           bool surrogateForms) {
    const LeadInfo lead = leadInfo(s[i], surrogateForms);
    if (lead.length == 0 || count - i < lead.length) return 0;
    for (std::size_t k = 1; k < lead.length; ++k) {
        const uint8_t lo = k == 1 ? lead.second_lo : 0x80;
        const uint8_t hi = k == 1 ? lead.second_hi : 0xBF;
        if (s[i + k] < lo || s[i + k] > hi) return 0;
    }
    return lead.length;
}

}  // namespace

std::size_t wellFormedUtf8Length(const char *bytes, std::size_t count) {
    const auto *s = reinterpret_cast<const uint8_t *>(bytes);
    std::size_t i = 0;
    while (i < count) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = sequenceLength(s, i, count, false);
        if (n == 0) break;
        i += n;
    }
    return i;
}

bool isWellFormedUtf8(const char *bytes, std::size_t count) {
    return wellFormedUtf8Length(bytes, count) == count;
}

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
        const LeadInfo lead = leadInfo(b);
        if (lead.length == 0) {
            out.push_back(kReplacementCharacter);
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
            out.push_back(kReplacementCharacter);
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
