#include "unicode/utf.h"

#include <cstdint>

#include "unicode/utf_rules.h"

namespace korvane {

namespace {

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

std::size_t utf8CompletePrefix(const char *bytes, std::size_t count) {
    const auto *s = reinterpret_cast<const uint8_t *>(bytes);
    // The lead is among the last three bytes, and only continuation bytes follow it.
    for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
        const std::size_t p = count - back;
        if ((s[p] & 0xC0) == 0x80) continue;
        const LeadInfo lead = leadInfo(s[p]);
        if (lead.length <= back) return count;  // complete, or no lead at all
        // Cut short by the end only if each byte after the lead fits the sequence; one that
        // does not ends the decision inside these bytes.
        if (back >= 2 && (s[p + 1] < lead.second_lo || s[p + 1] > lead.second_hi)) return count;
        return p;
    }
    return count;
}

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

}  // namespace korvane
