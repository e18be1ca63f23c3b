// The step every escaper repeats: find the next byte that needs work.
//
// A `ScanSet` is the set of bytes a scan stops at, made at compile time from an escaper's own
// 256-entry table and a rule over its entries ("class != 0", "not safe"). Beside the table form
// it carries the constants the vector kernels test the set with, derived from the same table and
// checked against it for all 256 bytes by `scan_set_consistent` (a static_assert at each set).
//
// `scan_next_plain` is the plain table loop: the fallback and the reference that tests hold the
// vector scans to. The scan kernel of each level (kernels.h) is found through `scan_next`, or
// through the kernel set an escaper looked up once; which kernel runs never changes a result.
#ifndef KORVANE_ESCAPING_SCAN_H
#define KORVANE_ESCAPING_SCAN_H

#include <cstddef>
#include <cstdint>

#include "escaping/byte_table.h"

namespace korvane {

inline constexpr std::size_t kScanMaxRanges = 16;
inline constexpr std::size_t kScanMaxSingles = 3;

struct ScanSet {
    // 1 for a byte the scan stops at, 0 for a byte it passes over.
    ByteTable stop{};

    // Nibble lookup, for kernels with a byte shuffle: byte b is in the set when
    // (nib_lo[r][b & 15] & nib_hi[r][b >> 4]) != 0 for a round r below `rounds`. Each distinct
    // row of the table (the low nibbles marked under one high nibble) gets one bit; eight bits
    // a round, so two rounds cover any table.
    uint8_t rounds = 0;
    alignas(16) uint8_t nib_lo[2][16]{};
    alignas(16) uint8_t nib_hi[2][16]{};

    // Ranges, for kernels without a byte shuffle: b is in the set when
    // (uint8_t)(b - range_lo[k]) <= range_span[k] for some k below `range_count`.
    // `range_count` is 0 when the set needs more than kScanMaxRanges ranges (or is empty).
    uint8_t range_count = 0;
    bool ranges_fit = false;
    uint8_t range_lo[kScanMaxRanges]{};
    uint8_t range_span[kScanMaxRanges]{};

    // Small sets are compared byte for byte: `single_count` is 1 to 3 when the set holds that
    // many bytes, 0 otherwise.
    uint8_t single_count = 0;
    uint8_t singles[kScanMaxSingles]{};
};

// The set of bytes whose entry in `table` satisfies `needs_work`.
template <typename Rule>
constexpr ScanSet make_scan_set(const ByteTable &table, Rule needs_work) {
    ScanSet s{};
    for (unsigned b = 0; b < 256; ++b)
        s.stop[b] = needs_work(table[b]) ? 1 : 0;

    // Rows: for each high nibble, the 16-bit mask of its low nibbles in the set.
    uint16_t rows[16]{};
    for (unsigned b = 0; b < 256; ++b) {
        if (s.stop[b]) rows[b >> 4] = static_cast<uint16_t>(rows[b >> 4] | (1u << (b & 15)));
    }
    uint16_t patterns[16]{};
    unsigned pattern_count = 0;
    for (unsigned h = 0; h < 16; ++h) {
        if (rows[h] == 0) continue;
        unsigned k = 0;
        while (k < pattern_count && patterns[k] != rows[h])
            ++k;
        if (k == pattern_count) patterns[pattern_count++] = rows[h];
        const unsigned round = k / 8;
        const uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
        s.nib_hi[round][h] = static_cast<uint8_t>(s.nib_hi[round][h] | bit);
    }
    for (unsigned k = 0; k < pattern_count; ++k) {
        const unsigned round = k / 8;
        const uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
        for (unsigned lo = 0; lo < 16; ++lo) {
            if (patterns[k] & (1u << lo)) {
                s.nib_lo[round][lo] = static_cast<uint8_t>(s.nib_lo[round][lo] | bit);
            }
        }
    }
    s.rounds = static_cast<uint8_t>(pattern_count == 0 ? 1 : (pattern_count + 7) / 8);

    // Maximal runs of marked bytes.
    unsigned ranges = 0;
    bool fit = true;
    for (unsigned b = 0; b < 256;) {
        if (!s.stop[b]) {
            ++b;
            continue;
        }
        unsigned e = b;
        while (e + 1 < 256 && s.stop[e + 1])
            ++e;
        if (ranges < kScanMaxRanges) {
            s.range_lo[ranges] = static_cast<uint8_t>(b);
            s.range_span[ranges] = static_cast<uint8_t>(e - b);
        } else {
            fit = false;
        }
        ++ranges;
        b = e + 1;
    }
    s.ranges_fit = fit;
    s.range_count = static_cast<uint8_t>(fit ? ranges : 0);

    const std::size_t members = count_nonzero(s.stop);
    if (members >= 1 && members <= kScanMaxSingles) {
        for (unsigned b = 0; b < 256; ++b) {
            if (s.stop[b]) s.singles[s.single_count++] = static_cast<uint8_t>(b);
        }
    }
    return s;
}

// Every derived form decides every byte as the table does.
constexpr bool scan_set_consistent(const ScanSet &s) {
    for (unsigned b = 0; b < 256; ++b) {
        const bool in = s.stop[b] != 0;
        bool by_nibbles = false;
        for (unsigned r = 0; r < s.rounds; ++r) {
            by_nibbles = by_nibbles || (s.nib_lo[r][b & 15] & s.nib_hi[r][b >> 4]) != 0;
        }
        if (by_nibbles != in) return false;
        if (s.ranges_fit) {
            bool by_ranges = false;
            for (unsigned k = 0; k < s.range_count; ++k) {
                by_ranges = by_ranges || static_cast<uint8_t>(b - s.range_lo[k]) <= s.range_span[k];
            }
            if (by_ranges != in) return false;
        }
        if (s.single_count != 0) {
            bool by_singles = false;
            for (unsigned k = 0; k < s.single_count; ++k)
                by_singles = by_singles || s.singles[k] == b;
            if (by_singles != in) return false;
        }
    }
    return true;
}

// The reference: first position at or after `i` whose byte is in the set, or `size`.
inline uint64_t scan_next_plain(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    while (i < size && set.stop[src[i]] == 0)
        ++i;
    return i;
}

}  // namespace korvane

#endif
