// The block loops, written once over a classifier (kernels/<architecture>/vector.h): a type
// that gives the stops of a vector as bits (`mask`), the bytes from 0x80 (`high`), and moves a
// vector (`copy`), kWidth bytes at a time. Each instruction set's job files instantiate them.
#ifndef KORVANE_ESCAPING_KERNELS_GENERIC_BLOCKS_H
#define KORVANE_ESCAPING_KERNELS_GENERIC_BLOCKS_H

#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace korvane::generic {

inline unsigned first_bit(uint64_t mask) {
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// ---- Whole blocks ------------------------------------------------------------------------------
//
// The block kernels escape blocks of two vectors (2 * W bytes) while at least two blocks of input
// remain (runs are moved with full-width loads from inside the input) and the buffer has
// block_room<W> to spare. The run before each stop is stored with full-width moves (their tail is
// overwritten by what follows), each replacement with one 8-byte move. A `Classifier` gives the
// stops of a vector as bits (`mask`), the bytes from 0x80 (`high`), and moves a vector (`copy`).

// A block's runs (one block) with the overhang of their last move, 8 bytes for each of at most
// one stop per byte, and the terminator.
template <uint64_t W>
constexpr uint64_t block_room = 2 * (2 * W) + 8 * (2 * W) + 1;

// Writes the runs and stop outputs of [p, p + len) (len at most one block), whose stops are the
// bits of `m`; returns the first input byte not yet written: p + len, or more after a stop that
// consumed bytes past the block. Without a handler (`Handled` false) no stop needs one.
template <bool Handled, class Classifier>
inline __attribute__((always_inline)) uint64_t emit_block(const Classifier &c, const StopTexts &e,
                                                          const uint8_t *src, uint64_t p,
                                                          uint64_t len, uint64_t m, uint64_t size,
                                                          uint8_t *&out) {
    constexpr uint64_t W = Classifier::kWidth;
    uint64_t q = p;  // first byte not yet written
    while (m != 0) {
        const uint64_t j = p + static_cast<unsigned>(__builtin_ctzll(m));
        m &= m - 1;
        if (Handled && j < q) continue;  // consumed by the stop before
        c.copy(out, src + q);
        if (j - q > W) c.copy(out + W, src + q + W);  // a long run: seldom
        out += j - q;
        uint64_t text;
        std::memcpy(&text, e.text[src[j]], 8);
        const uint64_t length = text >> 56;
        if (!Handled || length != kStopNeedsReader) {
            std::memcpy(out, &text, 8);
            out += length;
            q = j + 1;
        } else {
            out += e.reader(src, j, size, out, &q);
        }
    }
    if (Handled && q >= p + len) return q;
    c.copy(out, src + q);
    if (p + len - q > W) c.copy(out + W, src + q + W);
    out += p + len - q;
    return p + len;
}

// With an `Expander` (not NoExpander), blocks with at least its kDense stops are escaped
// (percent-encoded or backslashed) 16 bytes at a time.
struct NoExpander {
    static constexpr bool available = false;
    static constexpr int kDense = 64;
    uint64_t expand64(const uint8_t *, uint8_t *&) const { return 64; }
};

// With a `Decoder` (not NoDecoder), blocks with at least kDenseToDecode stops are percent-decoded
// 16 bytes at a time.
struct NoDecoder {
    static constexpr bool available = false;
    uint64_t decode64(const uint8_t *, uint8_t *&) const { return 64; }
};

// Stops in a block from which expanding (decoding) it whole beats taking its stops one by one,
// as measured on the benchmark's texts.
constexpr int kDenseToExpand = 8;
constexpr int kDenseToBackslash = 2;
constexpr int kDenseToDecode = 6;

template <bool Handled, class Classifier, class Expander = NoExpander, class Decoder = NoDecoder>
inline __attribute__((always_inline)) uint64_t escape_blocks_with(
    const Classifier &c, const StopTexts &e, mox_buf *ob, const uint8_t *src, uint64_t p,
    uint64_t size, const Expander &expander = Expander{}, const Decoder &decoder = Decoder{}) {
    constexpr uint64_t W = Classifier::kWidth;
    constexpr uint64_t kBlock = 2 * W;
    if (ob->capacity - ob->length < block_room<W> || size - p < 2 * kBlock) return p;
    uint8_t *const base = reinterpret_cast<uint8_t *>(ob->bytes);
    uint8_t *out = base + ob->length;
    uint8_t *const limit = base + ob->capacity - block_room<W>;
    while (size - p >= 2 * kBlock && out <= limit) {
        const uint64_t m = c.mask(src + p) | static_cast<uint64_t>(c.mask(src + p + W)) << W;
        if (m == 0) {
            c.copy(out, src + p);
            c.copy(out + W, src + p + W);
            out += kBlock;
            p += kBlock;
            continue;
        }
        static_assert((!Expander::available && !Decoder::available) || kBlock == 64);
        if (Expander::available && __builtin_popcountll(m) >= Expander::kDense) {
            p += expander.expand64(src + p, out);
            continue;
        }
        if (Decoder::available && __builtin_popcountll(m) >= kDenseToDecode) {
            p += decoder.decode64(src + p, out);
            continue;
        }
        p = emit_block<Handled>(c, e, src, p, kBlock, m, size, out);
    }
    ob->length = static_cast<uint64_t>(out - base);
    ob->bytes[ob->length] = 0;
    return p;
}

// Sequence length announced by a byte from 0xC0 (0xF8-0xFF count as four: they never start a
// well-formed sequence, and the check after them says so).
inline unsigned announced_length(uint8_t b) {
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
}

// The XML escaper's blocks. A block of ASCII has only its stops to write. A block with other
// bytes is taken when `Utf8Check` finds its sequences well-formed and XML characters (up to the
// first that is not: the escaper's own loop takes over there, at the start of that sequence);
// a sequence cut off by the end of the block goes with the next block. Without a check
// (`Utf8Check` null) such blocks go back to the escaper's loop.
template <class Classifier, class Utf8Check>
inline __attribute__((always_inline)) uint64_t xml_blocks_with(const Classifier &c,
                                                               const Utf8Check &check,
                                                               const StopTexts &e, mox_buf *ob,
                                                               const uint8_t *src, uint64_t p,
                                                               uint64_t size) {
    constexpr uint64_t W = Classifier::kWidth;
    constexpr uint64_t kBlock = 2 * W;
    static_assert(kBlock <= 64);
    if (ob->capacity - ob->length < block_room<W> || size - p < 2 * kBlock) return p;
    uint8_t *const base = reinterpret_cast<uint8_t *>(ob->bytes);
    uint8_t *out = base + ob->length;
    uint8_t *const limit = base + ob->capacity - block_room<W>;
    while (size - p >= 2 * kBlock && out <= limit) {
        const uint64_t m = c.mask(src + p) | static_cast<uint64_t>(c.mask(src + p + W)) << W;
        const uint64_t high = c.high(src + p) | static_cast<uint64_t>(c.high(src + p + W)) << W;
        if (high == 0) {
            p = emit_block<false>(c, e, src, p, kBlock, m, size, out);
            continue;
        }
        if (!check.available) break;
        uint64_t len = kBlock;
        for (uint64_t k = kBlock - 3; k < kBlock; ++k) {
            const uint8_t b = src[p + k];
            if (b >= 0xC0 && k + announced_length(b) > kBlock) {
                len = k;
                break;
            }
        }
        // Errors at the cut still tell of the sequences before it; those after it, not.
        const uint64_t upto = len >= 63 ? ~uint64_t{0} : (uint64_t{2} << len) - 1;
        const uint64_t errors = check.errors(src + p) & upto;
        if (errors != 0) {
            // Back to the start of the sequence that the first error belongs to.
            const uint64_t first = static_cast<unsigned>(__builtin_ctzll(errors));
            len = first;
            for (uint64_t k = 1; k <= 3 && k <= first; ++k) {
                const uint8_t b = src[p + first - k];
                if ((b & 0xC0) == 0x80) continue;
                if (b >= 0xC0 && first - k + announced_length(b) > first) len = first - k;
                break;
            }
        }
        const uint64_t in = len >= 64 ? ~uint64_t{0} : (uint64_t{1} << len) - 1;
        p = emit_block<false>(c, e, src, p, len, m & ~high & in, size, out);
        if (errors != 0) break;
    }
    ob->length = static_cast<uint64_t>(out - base);
    ob->bytes[ob->length] = 0;
    return p;
}

struct NoUtf8Check {
    static constexpr bool available = false;
    static uint64_t errors(const uint8_t *) { return 0; }
};

template <class Classifier>
inline __attribute__((always_inline)) uint64_t escape_blocks_by(const Classifier &c,
                                                                const StopTexts &e, mox_buf *ob,
                                                                const uint8_t *src, uint64_t p,
                                                                uint64_t size) {
    if (e.reader == nullptr) return escape_blocks_with<false>(c, e, ob, src, p, size);
    return escape_blocks_with<true>(c, e, ob, src, p, size);
}

}  // namespace korvane::generic

#endif
