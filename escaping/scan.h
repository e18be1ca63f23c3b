// The step every escaper repeats: find the next byte that needs work.
//
// A `ScanSet` is the set of bytes a scan stops at, made at compile time from an escaper's own
// 256-entry table and a rule over its entries ("class != 0", "not safe"). Beside the table form
// it carries the constants the vector kernels test the set with, derived from the same table and
// checked against it for all 256 bytes by `scan_set_consistent` (a static_assert at each set).
//
// `scan_next` runs the best kernel the processor offers (chosen once, at first use); the plain
// table loop `scan_next_plain` is the fallback and the reference that tests hold the vector
// kernels to. Escapers call only `scan_next`; which kernel runs never changes a result.
#ifndef KORVANE_ESCAPING_SCAN_H
#define KORVANE_ESCAPING_SCAN_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "byte_table.h"
#include "korvane/escaping.h"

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

// ---- Escaping whole blocks ---------------------------------------------------------------------
//
// Between two stops an escaper copies a run and writes the stop's replacement. Where the output
// buffer has room to spare, a vector kernel does that for a whole block of input at once: it
// stores the block's runs with full-width moves and each stop's replacement with one 8-byte move
// from a table, without a call or a growth check per stop. It hands back at a block boundary
// (near the end of the input or of the buffer's room) with everything before it appended exactly
// as the escaper's own loop would have appended it, so the escaper goes on from there. It never
// grows the buffer: growth stays where the escaper's own appends put it.

// Output of one stop: up to 7 bytes, kept with their number in the eighth, so that one 8-byte
// load gives both (the kernels store all eight; what follows overwrites the number).
inline constexpr std::size_t kStopTextMax = 7;
inline constexpr uint8_t kStopNeedsHandler = 0xFF;

// A stop whose output depends on its neighbours: writes at most 8 bytes to `out` (which has
// room for 16), sets `*next` to the position after the bytes the stop consumed (more than `j`),
// and returns the number of bytes written. May read any input byte below `size`.
using StopHandler = uint8_t (*)(const uint8_t *src, uint64_t j, uint64_t size, uint8_t *out,
                                uint64_t *next);

struct BlockEscaper {
    const ScanSet *stops;
    // By stop byte: the replacement's bytes, and in the last byte their number, or
    // kStopNeedsHandler there.
    uint8_t text[256][8];
    StopHandler handler;
    // Percent-encoding: every stop's text is "%" and the two digits of `hex` for its value,
    // but for one byte (`single_from`, when `has_single`) that is written as `single_to`. Blocks
    // dense with stops are then expanded 16 bytes at a time instead of one stop at a time.
    bool percent;
    bool has_single;
    uint8_t single_from;
    uint8_t single_to;
    uint8_t hex[16];
    // Percent-decoding: a "%" (a stop) followed by two bytes of `hex_digits` becomes the byte
    // they stand for, each digit worth hex_digit_value_of; with `plus_space` a "+" (a stop)
    // becomes a space. Blocks with stops are then decoded 16 bytes at a time.
    bool percent_decode;
    bool plus_space;
    const ScanSet *hex_digits;
    // Backslash escaping: the bytes of `always` become a backslash and their letter (the byte
    // itself, or `letter_of_breaks` for `line_feed` and `carriage_return`); those of
    // `after_trigger` do so after a `trigger` byte and stay as they are elsewhere; a line feed
    // after a carriage return goes with it. Dense blocks are then escaped 16 bytes at a time.
    bool backslash;
    const ScanSet *always;
    const ScanSet *after_trigger;
    uint8_t trigger;
    uint8_t line_feed;
    uint8_t carriage_return;
    uint8_t letter_of_breaks;
};

// The value of a hex digit (0-9, A-F, a-f) as the decoding kernels compute it: its low four
// bits, plus 9 for a letter.
constexpr uint8_t hex_digit_value_of(uint8_t digit) {
    return static_cast<uint8_t>((digit & 0x0F) + ((digit & 0x40) != 0 ? 9 : 0));
}

// Fills in the replacement of every stop byte b as `text_of(b)` (anything with size() and
// operator[]: a string_view, an array of chars), or kStopNeedsHandler where `handled(b)`.
template <typename TextOf, typename Handled>
constexpr void set_block_texts(BlockEscaper &e, TextOf text_of, Handled handled) {
    for (unsigned b = 0; b < 256; ++b) {
        if (e.stops->stop[b] == 0) continue;
        const auto byte = static_cast<uint8_t>(b);
        if (handled(byte)) {
            e.text[b][kStopTextMax] = kStopNeedsHandler;
            continue;
        }
        const auto text = text_of(byte);
        e.text[b][kStopTextMax] = static_cast<uint8_t>(text.size());
        for (std::size_t k = 0; k < text.size() && k < kStopTextMax; ++k) {
            e.text[b][k] = static_cast<uint8_t>(text[k]);
        }
    }
}

template <typename TextOf>
constexpr void set_block_texts(BlockEscaper &e, TextOf text_of) {
    set_block_texts(e, text_of, [](uint8_t) { return false; });
}

// Every stop has a replacement of at most kStopTextMax bytes or goes to the handler.
constexpr bool block_escaper_complete(const BlockEscaper &e) {
    for (unsigned b = 0; b < 256; ++b) {
        if (e.stops->stop[b] == 0) continue;
        if (e.text[b][kStopTextMax] == kStopNeedsHandler) {
            if (e.handler == nullptr) return false;
        } else if (e.text[b][kStopTextMax] > kStopTextMax) {
            return false;
        }
    }
    return true;
}

// The texts of a percent-encoding escaper are what its `percent` description says.
constexpr bool percent_texts_agree(const BlockEscaper &e) {
    if (!e.percent) return true;
    for (unsigned b = 0; b < 256; ++b) {
        if (e.stops->stop[b] == 0) continue;
        const uint8_t *t = e.text[b];
        if (e.has_single && b == e.single_from) {
            if (t[kStopTextMax] != 1 || t[0] != e.single_to) return false;
        } else if (t[kStopTextMax] != 3 || t[0] != '%' || t[1] != e.hex[b >> 4] ||
                   t[2] != e.hex[b & 15]) {
            return false;
        }
    }
    return true;
}

// The kernels of one processor level. `next` returns what scan_next_plain returns; `blocks`
// returns the position up to which it escaped (`i` itself when it did nothing).
struct ScanKernels {
    int level;
    uint64_t (*next)(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size);
    uint64_t (*blocks)(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                       uint64_t size);
    // `blocks` for the XML escaper, which also copies well-formed UTF-8 of XML characters:
    // `e` must have the XML escaper's stops and texts.
    uint64_t (*xml_blocks)(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                           uint64_t size);
};

// Chooses the kernels once (processor features, or the level tests asked for).
const ScanKernels *choose_scan_kernels();

extern std::atomic<const ScanKernels *> g_scan_kernels;

inline const ScanKernels *scan_kernels() {
    const ScanKernels *k = g_scan_kernels.load(std::memory_order_acquire);
    return k != nullptr ? k : choose_scan_kernels();
}

// First position at or after `i` whose byte is in the set, or `size`.
inline uint64_t scan_next(const ScanSet &set, const uint8_t *src, uint64_t i, uint64_t size) {
    return scan_kernels()->next(set, src, i, size);
}

// escape_blocks for the XML escaper (its stops: every byte that is not simply copied).
inline uint64_t escape_xml_blocks(const BlockEscaper &e, mox_buf *ob, const uint8_t *src,
                                  uint64_t i, uint64_t size) {
    return scan_kernels()->xml_blocks(e, ob, src, i, size);
}

// Escapes whole blocks from `i` on while the input and the buffer's room allow (see above);
// returns the position the escaper goes on from. The plain level does nothing.
inline uint64_t escape_blocks(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                              uint64_t size) {
    return scan_kernels()->blocks(e, ob, src, i, size);
}

}  // namespace korvane

#endif
