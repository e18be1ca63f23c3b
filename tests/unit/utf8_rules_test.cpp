// The rules of well-formed UTF-8 (simd/utf8.h) and the nibble lookups derived from them: for
// every pair of bytes, the lookups say what the rules say, and what the published lookups of
// Keiser and Lemire, written out by hand below, say.
#include <gtest/gtest.h>

#include <cstdint>

#include "simd/utf8.h"

namespace {

using namespace korvane::simd;

// A pair's verdict as a kernel takes it: wrong in a way of its own, and two continuation bytes
// (right only where a longer sequence needs one more).
struct Verdict {
    bool wrong;
    bool twoContinuations;
    bool operator==(const Verdict &) const = default;
};

Verdict ofLookup(uint8_t lookup) {
    return {(lookup & 0x7F) != 0, (lookup & 0x80) != 0};
}

// What the rules say of a byte followed by another.
Verdict ofRules(uint8_t first, uint8_t second) {
    const bool continuation = is_utf8_continuation(second);
    if (is_utf8_continuation(first)) return {false, continuation};
    const Utf8Lead lead = utf8_lead(first);
    if (lead.length == 1) return {continuation, false};
    if (lead.length == 0) return {true, false};
    return {second < lead.second_lo || second > lead.second_hi, false};
}

// The published lookups, each bit a way to be wrong: 1 too short, 2 too long, 4 overlong
// three-byte, 8 too large, 16 surrogate, 32 overlong two-byte, 64 too large (F5-FF 80-8F) and
// overlong four-byte, 128 two continuation bytes.
constexpr uint8_t kHandFirstHigh[16] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
                                        0x80, 0x80, 0x80, 0x80, 0x21, 0x01, 0x15, 0x49};
constexpr uint8_t kHandFirstLow[16] = {0xE7, 0xA3, 0x83, 0x83, 0x8B, 0xCB, 0xCB, 0xCB,
                                       0xCB, 0xCB, 0xCB, 0xCB, 0xCB, 0xDB, 0xCB, 0xCB};
constexpr uint8_t kHandSecondHigh[16] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                         0xE6, 0xAE, 0xBA, 0xBA, 0x01, 0x01, 0x01, 0x01};

TEST(Utf8Rules, LookupsSayWhatTheRulesAndThePublishedTablesSay) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const auto first = static_cast<uint8_t>(a);
            const auto second = static_cast<uint8_t>(b);
            const Verdict derived = ofLookup(utf8_pair::lookup(first, second));
            const Verdict hand =
                ofLookup(kHandFirstHigh[a >> 4] & kHandFirstLow[a & 15] & kHandSecondHigh[b >> 4]);
            ASSERT_EQ(derived, ofRules(first, second)) << std::hex << a << " " << b;
            ASSERT_EQ(derived, hand) << std::hex << a << " " << b;
        }
    }
}

TEST(Utf8Rules, LeadBytesAsTheStandardTabulatesThem) {
    struct Row {
        uint8_t byte;
        Utf8Lead lead;
        const char *why;
    } rows[] = {
        {0x41, {1, 0, 0}, "ASCII"},
        {0x80, {0, 0, 0}, "a continuation byte starts nothing"},
        {0xC1, {0, 0, 0}, "C1 would be overlong"},
        {0xC2, {2, 0x80, 0xBF}, "the first two-byte lead"},
        {0xE0, {3, 0xA0, 0xBF}, "E0 80-9F would be overlong"},
        {0xED, {3, 0x80, 0x9F}, "ED A0-BF would be a surrogate"},
        {0xF0, {4, 0x90, 0xBF}, "F0 80-8F would be overlong"},
        {0xF4, {4, 0x80, 0x8F}, "F4 90-BF would be above U+10FFFF"},
        {0xF5, {0, 0, 0}, "F5 would be above U+10FFFF"},
    };
    for (const Row &r : rows) {
        const Utf8Lead got = utf8_lead(r.byte);
        EXPECT_EQ(got.length, r.lead.length) << r.why;
        EXPECT_EQ(got.second_lo, r.lead.second_lo) << r.why;
        EXPECT_EQ(got.second_hi, r.lead.second_hi) << r.why;
    }
    const Utf8Lead surrogate = utf8_lead(0xED, true);
    EXPECT_EQ(surrogate.second_hi, 0xBF) << "the conversions take the surrogate forms";
}

}  // namespace
