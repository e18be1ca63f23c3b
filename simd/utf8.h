// The UTF-8 checks of the vector kernels, for every instruction set.
//
// The rules of well-formed UTF-8 are the table of what each lead byte announces, below; the
// scalar readers read it, and the pair lookups are derived from it.
//
// The pair lookups check well-formed UTF-8 a vector at a time: three nibble lookups on each byte
// and the one before it (the method of Keiser and Lemire). A set bit in a lookup result names a
// way the pair can be wrong; a byte is in error when all three lookups agree on one. The lookups
// reject overlong forms, surrogates, values above U+10FFFF, continuation bytes out of place or
// missing, and bytes that never occur (C0, C1, F5-FF).
//
// The window check takes a 32-byte window of UTF-8 from its byte classes as bit masks (bit k for
// byte k), for the kernels that convert sequences sixteen positions at a time: C2-DF take one
// continuation byte, E0-EF two and F0-F4 three, the second byte of E0 from A0, of F0 from 90, of
// F4 up to 8F (ED takes the generalised surrogate forms too, as the conversions do). The window
// ends after the last sequence that starts in its first sixteen bytes.
#ifndef KORVANE_SIMD_UTF8_H
#define KORVANE_SIMD_UTF8_H

#include <cstdint>

namespace korvane::simd {

// ---- The rules -------------------------------------------------------------------------------

// What a byte announces as the first byte of a sequence: the sequence's length, and the range
// its second byte must lie in (every later byte is a continuation byte, 80-BF). Length 1 is
// ASCII, the byte alone; length 0 a byte that starts no sequence.
struct Utf8Lead {
    uint8_t length;
    uint8_t second_lo;
    uint8_t second_hi;
};

inline constexpr uint8_t kUtf8ContinuationLo = 0x80;
inline constexpr uint8_t kUtf8ContinuationHi = 0xBF;

constexpr bool is_utf8_continuation(uint8_t b) {
    return b >= kUtf8ContinuationLo && b <= kUtf8ContinuationHi;
}

// Well-formed UTF-8, the Unicode Standard's table of well-formed byte sequences: the lead bytes
// row by row. Every byte left out starts no sequence: the continuation bytes, C0 and C1 (their
// sequences would be overlong) and F5-FF (beyond U+10FFFF).
struct Utf8LeadRow {
    uint8_t first_lo;
    uint8_t first_hi;
    Utf8Lead lead;
};
inline constexpr Utf8LeadRow kUtf8LeadRows[] = {
    {0x00, 0x7F, {1, 0, 0}},        // ASCII
    {0xC2, 0xDF, {2, 0x80, 0xBF}},  // U+0080-U+07FF
    {0xE0, 0xE0, {3, 0xA0, 0xBF}},  // U+0800-U+0FFF: not overlong
    {0xE1, 0xEC, {3, 0x80, 0xBF}},  // U+1000-U+CFFF
    {0xED, 0xED, {3, 0x80, 0x9F}},  // U+D000-U+D7FF: no surrogates
    {0xEE, 0xEF, {3, 0x80, 0xBF}},  // U+E000-U+FFFF
    {0xF0, 0xF0, {4, 0x90, 0xBF}},  // U+10000-U+3FFFF: not overlong
    {0xF1, 0xF3, {4, 0x80, 0xBF}},  // U+40000-U+FFFFF
    {0xF4, 0xF4, {4, 0x80, 0x8F}},  // U+100000-U+10FFFF: nothing above
};

struct Utf8LeadTable {
    Utf8Lead of[256];
};
inline constexpr Utf8LeadTable kUtf8Leads = [] {
    Utf8LeadTable t{};
    for (const Utf8LeadRow &row : kUtf8LeadRows) {
        for (unsigned b = row.first_lo; b <= row.first_hi; ++b)
            t.of[b] = row.lead;
    }
    return t;
}();

// The generalised form of a surrogate, ED A0-BF: the conversions between UTF-16 and UTF-8 take
// it as well, as the form of an unpaired surrogate unit.
inline constexpr uint8_t kUtf8SurrogateLead = 0xED;

// What `b` announces; with `surrogate_forms`, ED takes the generalised surrogate forms too.
constexpr Utf8Lead utf8_lead(uint8_t b, bool surrogate_forms = false) {
    if (surrogate_forms && b == kUtf8SurrogateLead) {
        return {3, kUtf8ContinuationLo, kUtf8ContinuationHi};
    }
    return kUtf8Leads.of[b];
}

// The two classes a reader tells apart by a comparison, held to the table.
constexpr bool is_utf8_ascii(uint8_t b) {
    return b < 0x80;
}
constexpr bool classes_agree_with_the_table() {
    for (unsigned b = 0; b < 256; ++b) {
        const Utf8Lead lead = utf8_lead(static_cast<uint8_t>(b));
        if (is_utf8_ascii(static_cast<uint8_t>(b)) != (lead.length == 1)) return false;
        if (is_utf8_continuation(static_cast<uint8_t>(b)) && lead.length != 0) return false;
    }
    return true;
}
static_assert(classes_agree_with_the_table());

// ---- The pair lookups, derived from the rules ------------------------------------------------

// The ways a pair of bytes can be wrong, one bit each. Three are the same for any rules; the
// other five (bits 2 to 6) are the lead bytes whose second byte may not be every continuation
// byte, grouped as the nibble lookups can tell them apart (see below).
namespace utf8_pair {
constexpr uint8_t kTooShort = 1 << 0;  // a lead (or C0-C1, F5-FF), then no continuation byte
constexpr uint8_t kTooLong = 1 << 1;   // ASCII, then a continuation byte
constexpr uint8_t kTwoConts = 1 << 7;  // a continuation byte after another one
constexpr uint8_t kFirstSecondByteBit = 1 << 2;
constexpr uint8_t kLastSecondByteBit = 1 << 6;

// The three lookups: by the high nibble of the first byte of the pair, by its low nibble, by the
// high nibble of the second byte. A pair is wrong in a way when all three have its bit.
struct Tables {
    alignas(16) uint8_t first_high[16];
    alignas(16) uint8_t first_low[16];
    alignas(16) uint8_t second_high[16];
};

// Not constexpr: reached while the lookups are derived, it stops the build.
inline void rules_do_not_fit_the_lookups() {}

// The continuation bytes allowed after `first`, as a set of their high nibbles (8 to B); a set
// that is not whole nibbles cannot be looked up and fails the build.
constexpr unsigned allowed_second_nibbles(uint8_t first) {
    const Utf8Lead lead = utf8_lead(first);
    unsigned nibbles = 0;
    for (unsigned high = 0x8; high <= 0xB; ++high) {
        unsigned allowed = 0;
        for (unsigned low = 0; low < 16; ++low) {
            const unsigned b = high << 4 | low;
            allowed += lead.length >= 2 && b >= lead.second_lo && b <= lead.second_hi;
        }
        if (allowed != 0 && allowed != 16) {
            rules_do_not_fit_the_lookups();  // a second-byte range that is not whole nibbles
        }
        if (allowed == 16) nibbles |= 1u << high;
    }
    return nibbles;
}

constexpr Tables derive() {
    Tables t{};
    for (unsigned n = 0; n < 16; ++n) {
        // The classes the three fixed bits speak of are whole high nibbles: ASCII 0-7,
        // continuation bytes 8-B, the rest C-F.
        const bool ascii = n <= 0x7;
        const bool continuation = n >= 0x8 && n <= 0xB;
        if (is_utf8_continuation(static_cast<uint8_t>(n << 4)) != continuation ||
            (utf8_lead(static_cast<uint8_t>(n << 4)).length == 1) != ascii) {
            rules_do_not_fit_the_lookups();  // the byte classes are not whole nibbles
        }
        t.first_low[n] = kTooShort | kTooLong | kTwoConts;
        t.first_high[n] = ascii ? kTooLong : continuation ? kTwoConts : kTooShort;
        t.second_high[n] = continuation ? kTooLong | kTwoConts : kTooShort;
    }
    // A continuation byte after a byte that starts no sequence, or outside its lead's range for
    // the second byte. Each first high nibble and second high nibble has the set of first low
    // nibbles for which the pair is wrong; those with the same first high nibble and the same
    // set share a bit.
    struct Group {
        unsigned first_high;
        unsigned first_lows;
        unsigned second_highs;
    };
    Group groups[kLastSecondByteBit / kFirstSecondByteBit + 1]{};
    unsigned count = 0;
    for (unsigned high = 0xC; high <= 0xF; ++high) {
        for (unsigned second = 0x8; second <= 0xB; ++second) {
            unsigned lows = 0;
            for (unsigned low = 0; low < 16; ++low) {
                const auto first = static_cast<uint8_t>(high << 4 | low);
                if ((allowed_second_nibbles(first) >> second & 1) == 0) lows |= 1u << low;
            }
            if (lows == 0) continue;
            unsigned g = 0;
            while (g < count && !(groups[g].first_high == high && groups[g].first_lows == lows))
                ++g;
            if (g == count) {
                if (count == sizeof groups / sizeof groups[0]) {
                    rules_do_not_fit_the_lookups();  // more than five bits
                    return t;
                }
                groups[count++] = {high, lows, 0};
            }
            groups[g].second_highs |= 1u << second;
        }
    }
    for (unsigned g = 0; g < count; ++g) {
        const auto bit = static_cast<uint8_t>(kFirstSecondByteBit << g);
        t.first_high[groups[g].first_high] |= bit;
        for (unsigned n = 0; n < 16; ++n) {
            if (groups[g].first_lows >> n & 1) t.first_low[n] |= bit;
            if (groups[g].second_highs >> n & 1) t.second_high[n] |= bit;
        }
    }
    return t;
}

inline constexpr Tables kTables = derive();
inline constexpr const uint8_t (&kFirstHigh)[16] = kTables.first_high;
inline constexpr const uint8_t (&kFirstLow)[16] = kTables.first_low;
inline constexpr const uint8_t (&kSecondHigh)[16] = kTables.second_high;

// The lookups of a pair, as a kernel takes them: a bit of 0-6 set when the pair is wrong in a
// way of its own, bit 7 when it is two continuation bytes (right only where a three- or
// four-byte sequence needs one more).
constexpr uint8_t lookup(uint8_t first, uint8_t second) {
    return kFirstHigh[first >> 4] & kFirstLow[first & 0x0F] & kSecondHigh[second >> 4];
}
}  // namespace utf8_pair

struct Utf8Window {
    unsigned end;   // the bytes up to the window's end
    unsigned take;  // the bytes to convert now (0: none; the plain steps go on)
    // The first sixteen positions whose unit is written: the start of each taken character, and
    // the position after a four-byte lead, which holds the low surrogate of its pair.
    unsigned keep;
};

// The byte classes of a window.
struct Utf8Classes {
    unsigned cont;   // 80-BF
    unsigned lead2;  // C2-DF
    unsigned lead3;  // E0-EF
    unsigned lead4;  // F0-F4; none for a kernel that leaves four-byte sequences to the plain steps
    unsigned ascii;  // 01-7F
    unsigned wrong_second;  // second bytes out of their lead's range (after E0, F0 or F4)
};

inline Utf8Window check_utf8_window(const Utf8Classes &k) {
    // Only sequences that start in the first sixteen bytes are taken; a four-byte lead at 15
    // would have its low surrogate in a seventeenth slot, so the window ends before it and the
    // next step starts there.
    const unsigned lead2 = k.lead2 & 0xFFFF;
    const unsigned lead3 = k.lead3 & 0xFFFF;
    const unsigned lead4 = k.lead4 & 0x7FFF;
    const unsigned end = (k.lead4 & 0x8000) != 0
                             ? 15
                             : 16 + static_cast<unsigned>(__builtin_ctz(~(k.cont >> 16) | 0x10000));
    const unsigned inside = end >= 32 ? ~0u : (1u << end) - 1;
    const unsigned expected = (lead2 | lead3 | lead4) << 1 | (lead3 | lead4) << 2 | lead4 << 3;
    const unsigned handled = k.ascii | k.cont | lead2 | lead3 | lead4;
    const unsigned errors =
        ((~handled | (k.cont ^ expected) | k.wrong_second) & inside) | (expected & ~k.cont);
    // With an error at e, the sequences before the last one to start ahead of e are whole and
    // well-formed: take those, and leave the rest to the plain steps.
    unsigned take = end;
    if (errors != 0) {
        const unsigned e = static_cast<unsigned>(__builtin_ctz(errors));
        const unsigned starts = ~k.cont & ((1u << e) - 1);
        take = starts == 0 ? 0 : 31 - static_cast<unsigned>(__builtin_clz(starts));
    }
    const unsigned starts = ~k.cont & (take >= 16 ? 0xFFFFu : (1u << take) - 1);
    return {end, take, starts | (starts & lead4) << 1};
}

// For a kernel of one-, two- and three-byte sequences: `cont`: bytes 80-BF; `lead2`: C2-DF;
// `lead3`: E0-EF; `ascii`: 01-7F; `e0`: E0; `low`: 80-9F.
inline Utf8Window check_utf8_window(unsigned cont, unsigned lead2, unsigned lead3, unsigned ascii,
                                    unsigned e0, unsigned low) {
    return check_utf8_window({cont, lead2, lead3, 0, ascii, e0 << 1 & low});
}

}  // namespace korvane::simd

#endif
