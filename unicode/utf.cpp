#include "unicode/utf.h"

#include <cstdint>

#include "unicode/utf_rules.h"

namespace korvane {

namespace {

using simd::utf8_lead;
using simd::Utf8Lead;

// Length of the well-formed sequence at s[i], or 0 when none starts there.
std::size_t sequenceLength(const uint8_t *s, std::size_t i, std::size_t count,
                           bool surrogateForms) {
    const Utf8Lead lead = utf8_lead(s[i], surrogateForms);
    if (lead.length == 0 || count - i < lead.length) return 0;
    for (std::size_t k = 1; k < lead.length; ++k) {
        const uint8_t lo = k == 1 ? lead.second_lo : simd::kUtf8ContinuationLo;
        const uint8_t hi = k == 1 ? lead.second_hi : simd::kUtf8ContinuationHi;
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
        if (simd::is_utf8_continuation(s[p])) continue;
        const Utf8Lead lead = utf8_lead(s[p], utf_rules::kSurrogateForms);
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
        if (simd::is_utf8_ascii(s[i])) {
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
