// The scan kernels of x86-64: 16 bytes a step with SSE2 (part of every x86-64 processor) and
// 32 bytes a step with AVX2 where the processor has it. The AVX2 code is compiled for AVX2 by
// target attributes on its own functions, so the rest of the library runs on any x86-64.
//
// Every kernel reads only bytes inside [src, src + size): near the end it loads the last full
// vector of the input again, overlapping what it has seen, and ignores the bytes before `i`.
// Inputs shorter than one vector go to the plain loop.
#include <immintrin.h>

#include <cstring>

#include "scan.h"
#include "scan_arch.h"

#define KORVANE_AVX2 __attribute__((target("avx2,popcnt")))

namespace korvane {
namespace {

inline unsigned first_bit(uint32_t mask) {
    return static_cast<unsigned>(__builtin_ctz(mask));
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
inline __attribute__((always_inline)) uint64_t emit_block(const Classifier &c,
                                                          const BlockEscaper &e, const uint8_t *src,
                                                          uint64_t p, uint64_t len, uint64_t m,
                                                          uint64_t size, uint8_t *&out) {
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
        if (!Handled || length != kStopNeedsHandler) {
            std::memcpy(out, &text, 8);
            out += length;
            q = j + 1;
        } else {
            out += e.handler(src, j, size, out, &q);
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
    const Classifier &c, const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t p,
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
                                                               const BlockEscaper &e, mox_buf *ob,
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
                                                                const BlockEscaper &e, mox_buf *ob,
                                                                const uint8_t *src, uint64_t p,
                                                                uint64_t size) {
    if (e.handler == nullptr) return escape_blocks_with<false>(c, e, ob, src, p, size);
    return escape_blocks_with<true>(c, e, ob, src, p, size);
}

// ---- 16 bytes a step (SSE2) -------------------------------------------------------------------

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Membership by ranges: b - lo <= span, unsigned (SSE2 has no byte shuffle).
struct RangesSse2 {
    __m128i lo[kScanMaxRanges];
    __m128i span[kScanMaxRanges];
    unsigned count;

    explicit RangesSse2(const ScanSet &s) : count(s.range_count) {
        for (unsigned k = 0; k < count; ++k) {
            lo[k] = _mm_set1_epi8(static_cast<char>(s.range_lo[k]));
            span[k] = _mm_set1_epi8(static_cast<char>(s.range_span[k]));
        }
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm_movemask_epi8(load16(p)));
    }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_setzero_si128();
        for (unsigned k = 0; k < count; ++k) {
            const __m128i t = _mm_sub_epi8(v, lo[k]);
            in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(t, span[k]), t));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <unsigned N>
struct SinglesSse2 {
    __m128i b[N];

    explicit SinglesSse2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k)
            b[k] = _mm_set1_epi8(static_cast<char>(s.singles[k]));
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm_movemask_epi8(load16(p)));
    }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <class Classifier>
uint64_t drive_sse2(const Classifier &c, const ScanSet &s, const uint8_t *src, uint64_t i,
                    uint64_t size) {
    if (size < 16) return scan_next_plain(s, src, i, size);
    while (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
    }
    if (i == size) return size;
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

uint64_t next_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_sse2(SinglesSse2<1>(s), s, src, i, size);
        case 2:
            return drive_sse2(SinglesSse2<2>(s), s, src, i, size);
        case 3:
            return drive_sse2(SinglesSse2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return scan_next_plain(s, src, i, size);
    return drive_sse2(RangesSse2(s), s, src, i, size);
}

uint64_t blocks_sse2(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                     uint64_t size) {
    const ScanSet &s = *e.stops;
    switch (s.single_count) {
        case 1:
            return escape_blocks_by(SinglesSse2<1>(s), e, ob, src, i, size);
        case 2:
            return escape_blocks_by(SinglesSse2<2>(s), e, ob, src, i, size);
        case 3:
            return escape_blocks_by(SinglesSse2<3>(s), e, ob, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return i;
    return escape_blocks_by(RangesSse2(s), e, ob, src, i, size);
}

uint64_t xml_blocks_sse2(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                         uint64_t size) {
    if (!e.stops->ranges_fit) return i;
    return xml_blocks_with(RangesSse2(*e.stops), NoUtf8Check{}, e, ob, src, i, size);
}

// ---- 32 bytes a step (AVX2) -------------------------------------------------------------------

KORVANE_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

KORVANE_AVX2 inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

KORVANE_AVX2 inline __m256i broadcast16(const uint8_t (&row)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(row)));
}

// Membership by nibble lookup in `Rounds` rounds of eight row classes.
template <unsigned Rounds>
struct NibblesAvx2 {
    __m256i lo[Rounds];
    __m256i hi[Rounds];

    KORVANE_AVX2 explicit NibblesAvx2(const ScanSet &s) {
        for (unsigned r = 0; r < Rounds; ++r) {
            lo[r] = broadcast16(s.nib_lo[r]);
            hi[r] = broadcast16(s.nib_hi[r]);
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(load32(p)));
    }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i l = _mm256_and_si256(v, nibble);
        const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        __m256i t = _mm256_and_si256(_mm256_shuffle_epi8(lo[0], l), _mm256_shuffle_epi8(hi[0], h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm256_or_si256(
                t, _mm256_and_si256(_mm256_shuffle_epi8(lo[r], l), _mm256_shuffle_epi8(hi[r], h)));
        }
        return ~static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(t, _mm256_setzero_si256())));
    }
    // 0 for a byte that is not in the set, 0xFF for one that is.
    KORVANE_AVX2 __m128i stops16(__m128i v) const {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i l = _mm_and_si128(v, nibble);
        const __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        __m128i t = _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[0]), l),
                                  _mm_shuffle_epi8(_mm256_castsi256_si128(hi[0]), h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm_or_si128(t, _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[r]), l),
                                              _mm_shuffle_epi8(_mm256_castsi256_si128(hi[r]), h)));
        }
        return _mm_xor_si128(_mm_cmpeq_epi8(t, _mm_setzero_si128()), _mm_set1_epi8(-1));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        return static_cast<uint32_t>(_mm_movemask_epi8(stops16(v)));
    }
};

// Percent-encoding 16 bytes at a time: each byte's three candidate bytes ("%" or the byte
// itself, then its two hex digits) go into a 32-bit slot, and a shuffle per four bytes keeps
// three of them for a byte to encode and one for a byte to keep. Index bit k: byte k of the
// four is encoded.
struct ExpandTable {
    alignas(16) uint8_t control[16][16];
    uint8_t length[16];
};

constexpr ExpandTable make_expand_table() {
    ExpandTable t{};
    for (unsigned index = 0; index < 16; ++index) {
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned bytes = (index >> k) & 1 ? 3 : 1;
            for (unsigned b = 0; b < bytes; ++b)
                t.control[index][out++] = uint8_t(4 * k + b);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < 16; ++p)
            t.control[index][p] = 0x80;
    }
    return t;
}

constexpr ExpandTable kExpand = make_expand_table();

template <class Classifier>
struct PercentExpander {
    static constexpr bool available = true;
    static constexpr int kDense = kDenseToExpand;
    const Classifier &c;
    __m128i hex, single_from, single_to, percent;
    bool has_single;

    KORVANE_AVX2 PercentExpander(const Classifier &classifier, const BlockEscaper &e)
        : c(classifier),
          hex(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e.hex))),
          single_from(_mm_set1_epi8(static_cast<char>(e.single_from))),
          single_to(_mm_set1_epi8(static_cast<char>(e.single_to))),
          percent(_mm_set1_epi8('%')),
          has_single(e.has_single) {}

    // Writes the 16 bytes at `p` encoded; returns the new end of the output.
    KORVANE_AVX2 uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const __m128i v = load16(p);
        const __m128i stops = c.stops16(v);
        const __m128i single = has_single ? _mm_cmpeq_epi8(v, single_from) : _mm_setzero_si128();
        const __m128i three = _mm_andnot_si128(single, stops);
        const __m128i first =
            _mm_blendv_epi8(_mm_blendv_epi8(v, percent, three), single_to, single);
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i high = _mm_shuffle_epi8(hex, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(hex, _mm_and_si128(v, nibble));
        const __m128i zero = _mm_setzero_si128();
        const __m128i a0 = _mm_unpacklo_epi8(first, high);
        const __m128i b0 = _mm_unpacklo_epi8(low, zero);
        const __m128i a1 = _mm_unpackhi_epi8(first, high);
        const __m128i b1 = _mm_unpackhi_epi8(low, zero);
        const __m128i slots[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0),
                                  _mm_unpacklo_epi16(a1, b1), _mm_unpackhi_epi16(a1, b1)};
        const unsigned encoded = static_cast<unsigned>(_mm_movemask_epi8(three));
        // Where each group's bytes go, from the mask alone (see BackslashExpander).
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned index = (encoded >> (4 * k)) & 15;
            const unsigned offset =
                4 * k +
                2 * static_cast<unsigned>(__builtin_popcount(encoded & ((1u << (4 * k)) - 1)));
            store16(out + offset,
                    _mm_shuffle_epi8(slots[k], _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                   kExpand.control[index]))));
        }
        return out + 16 + 2 * __builtin_popcount(encoded);
    }

    KORVANE_AVX2 uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return 64;
    }
};
// Backslash escaping 16 bytes at a time: each byte's two candidate bytes (a backslash or the
// byte itself, then its letter) side by side, and a shuffle per four bytes that keeps two of
// them for a byte to escape, one for a byte to keep and none for a line feed that goes with the
// carriage return before it. Index: bit k set when byte k of the four is escaped, bit 4 + k
// when it is dropped.
struct SlotTable {
    uint64_t control[256];
    uint8_t length[256];
};

constexpr SlotTable make_slot_table() {
    SlotTable t{};
    for (unsigned index = 0; index < 256; ++index) {
        uint64_t control = 0;
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if ((index >> (4 + k)) & 1) continue;
            const unsigned bytes = (index >> k) & 1 ? 2 : 1;
            for (unsigned b = 0; b < bytes; ++b)
                control |= uint64_t(2 * k + b) << (8 * out++);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < 8; ++p)
            control |= uint64_t{0x80} << (8 * p);
        t.control[index] = control;
    }
    return t;
}

constexpr SlotTable kSlots = make_slot_table();

struct BackslashExpander {
    static constexpr bool available = true;
    static constexpr int kDense = kDenseToBackslash;
    NibblesAvx2<1> always, after_trigger;
    __m128i trigger, line_feed, carriage_return, letter_of_breaks, backslash;
    uint8_t lf, cr;

    KORVANE_AVX2 explicit BackslashExpander(const BlockEscaper &e)
        : always(*e.always),
          after_trigger(*e.after_trigger),
          trigger(_mm_set1_epi8(static_cast<char>(e.trigger))),
          line_feed(_mm_set1_epi8(static_cast<char>(e.line_feed))),
          carriage_return(_mm_set1_epi8(static_cast<char>(e.carriage_return))),
          letter_of_breaks(_mm_set1_epi8(static_cast<char>(e.letter_of_breaks))),
          backslash(_mm_set1_epi8('\\')),
          lf(e.line_feed),
          cr(e.carriage_return) {}

    // Escapes the 16 bytes at `p` (the byte before them is read too: the kernels start past the
    // first input byte).
    KORVANE_AVX2 uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const __m128i v = load16(p);
        const __m128i before = load16(p - 1);
        const __m128i dropped =
            _mm_and_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(before, carriage_return));
        const __m128i escaped = _mm_andnot_si128(
            dropped,
            _mm_or_si128(always.stops16(v),
                         _mm_and_si128(after_trigger.stops16(v), _mm_cmpeq_epi8(before, trigger))));
        const __m128i breaks =
            _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return));
        const __m128i first = _mm_blendv_epi8(v, backslash, escaped);
        const __m128i second = _mm_blendv_epi8(v, letter_of_breaks, breaks);
        const __m128i low = _mm_unpacklo_epi8(first, second);
        const __m128i high = _mm_unpackhi_epi8(first, second);
        const unsigned e = static_cast<unsigned>(_mm_movemask_epi8(escaped));
        const unsigned d = static_cast<unsigned>(_mm_movemask_epi8(dropped));
        // Where each group's bytes go, from the masks alone, so the four stores do not wait on
        // one another.
        unsigned at[4];
        __m128i control[4];
#pragma GCC unroll 4
        for (unsigned g = 0; g < 4; ++g) {
            const unsigned earlier = (1u << (4 * g)) - 1;
            at[g] = 4 * g + static_cast<unsigned>(__builtin_popcount(e & earlier)) -
                    static_cast<unsigned>(__builtin_popcount(d & earlier));
            const unsigned index = ((e >> (4 * g)) & 15) | ((d >> (4 * g)) & 15) << 4;
            control[g] = _mm_cvtsi64_si128(static_cast<long long>(kSlots.control[index]));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at[0]),
                         _mm_shuffle_epi8(low, control[0]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at[1]),
                         _mm_shuffle_epi8(_mm_srli_si128(low, 8), control[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at[2]),
                         _mm_shuffle_epi8(high, control[2]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at[3]),
                         _mm_shuffle_epi8(_mm_srli_si128(high, 8), control[3]));
        return out + 16 + __builtin_popcount(e) - __builtin_popcount(d);
    }

    // Escapes the 64 bytes at `p`; returns how many input bytes it used: 65 when the last is a
    // carriage return whose line feed follows (it goes with it).
    KORVANE_AVX2 uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return p[63] == cr && p[64] == lf ? 65 : 64;
    }
};

// Percent-decoding 16 bytes at a time. A "%" followed by two hex digits is an escape; escapes
// never overlap (their digits are not "%"), so each is found on its own, its byte computed from
// the two digits, and its digits dropped by a shuffle that keeps the other bytes in order.
struct KeepTable8 {
    uint64_t control[256];  // pshufb control for the kept bytes of eight, in order
};

constexpr KeepTable8 make_keep_table8() {
    KeepTable8 t{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        uint64_t control = 0;
        unsigned out = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if ((keep >> k) & 1) control |= uint64_t{k} << (8 * out++);
        }
        for (; out < 8; ++out)
            control |= uint64_t{0x80} << (8 * out);
        t.control[keep] = control;
    }
    return t;
}

constexpr KeepTable8 kKeep8 = make_keep_table8();

struct PercentDecoder {
    static constexpr bool available = true;
    NibblesAvx2<1> hex_digits;
    bool plus_space;

    KORVANE_AVX2 explicit PercentDecoder(const BlockEscaper &e)
        : hex_digits(*e.hex_digits), plus_space(e.plus_space) {}

    // hex_digit_value_of, 16 bytes at a time.
    KORVANE_AVX2 static __m128i values(__m128i digits) {
        const __m128i letter =
            _mm_cmpeq_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x40)), _mm_set1_epi8(0x40));
        return _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)),
                            _mm_and_si128(letter, _mm_set1_epi8(9)));
    }

    // The 16 bytes at `p` with their escapes decoded (digits still in place), and the escapes as
    // bits.
    KORVANE_AVX2 __m128i decode16(const uint8_t *p, unsigned *escapes) const {
        const __m128i v0 = load16(p);
        const __m128i v1 = load16(p + 1);
        const __m128i v2 = load16(p + 2);
        const __m128i escape =
            _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8('%')),
                          _mm_and_si128(hex_digits.stops16(v1), hex_digits.stops16(v2)));
        const __m128i decoded = _mm_or_si128(_mm_slli_epi16(values(v1), 4), values(v2));
        __m128i bytes = _mm_blendv_epi8(v0, decoded, escape);
        if (plus_space) {
            bytes =
                _mm_blendv_epi8(bytes, _mm_set1_epi8(' '), _mm_cmpeq_epi8(v0, _mm_set1_epi8('+')));
        }
        *escapes = static_cast<unsigned>(_mm_movemask_epi8(escape));
        return bytes;
    }

    KORVANE_AVX2 static uint8_t *put8(__m128i bytes, unsigned keep, uint8_t *out) {
        const __m128i kept = _mm_shuffle_epi8(
            bytes, _mm_cvtsi64_si128(static_cast<long long>(kKeep8.control[keep])));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), kept);
        return out + __builtin_popcount(keep);
    }

    // Decodes the 64 bytes at `p` (reading up to p + 66), the four parts independently; returns
    // how many input bytes it used: 64, or up to 66 when an escape at the end takes its digits
    // from beyond.
    KORVANE_AVX2 uint64_t decode64(const uint8_t *p, uint8_t *&out) const {
        unsigned e[4];
        __m128i bytes[4];
        for (unsigned k = 0; k < 4; ++k)
            bytes[k] = decode16(p + 16 * k, &e[k]);
        const uint64_t escapes =
            uint64_t{e[0]} | uint64_t{e[1]} << 16 | uint64_t{e[2]} << 32 | uint64_t{e[3]} << 48;
        const uint64_t keep = ~(escapes << 1 | escapes << 2);  // not their digits
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned keep16 = static_cast<unsigned>(keep >> (16 * k)) & 0xFFFF;
            out = put8(bytes[k], keep16 & 0xFF, out);
            out = put8(_mm_srli_si128(bytes[k], 8), keep16 >> 8, out);
        }
        // An escape at 62 takes 64 too; one at 63 takes 64 and 65.
        return 64 + (escapes >> 62 & 1) + 2 * (escapes >> 63);
    }
};

template <unsigned N>
struct SinglesAvx2 {
    __m256i b[N];

    KORVANE_AVX2 explicit SinglesAvx2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k) {
            b[k] = _mm256_set1_epi8(static_cast<char>(s.singles[k]));
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static uint32_t high(const uint8_t *p) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(load32(p)));
    }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        __m256i in = _mm256_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm256_or_si256(in, _mm256_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm256_movemask_epi8(in));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[0]));
        for (unsigned k = 1; k < N; ++k) {
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[k])));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <class Classifier>
KORVANE_AVX2 uint64_t drive_avx2(const Classifier &c, const ScanSet &s, const uint8_t *src,
                                 uint64_t i, uint64_t size) {
    if (size - i >= 32) {
        // One vector first: the next stop is often near.
        uint32_t m = c.mask32(load32(src + i));
        if (m != 0) return i + first_bit(m);
        i += 32;
        while (size - i >= 64) {
            const uint32_t m0 = c.mask32(load32(src + i));
            const uint32_t m1 = c.mask32(load32(src + i + 32));
            if ((m0 | m1) != 0) return m0 != 0 ? i + first_bit(m0) : i + 32 + first_bit(m1);
            i += 64;
        }
        if (size - i >= 32) {
            m = c.mask32(load32(src + i));
            if (m != 0) return i + first_bit(m);
            i += 32;
        }
        if (i == size) return size;
    }
    if (size >= 32) {
        const uint64_t base = size - 32;
        const uint32_t m = c.mask32(load32(src + base)) >> (i - base);
        return m != 0 ? i + first_bit(m) : size;
    }
    if (size < 16) return scan_next_plain(s, src, i, size);
    if (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
        if (i == size) return size;
    }
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

KORVANE_AVX2 uint64_t next_avx2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_avx2(SinglesAvx2<1>(s), s, src, i, size);
        case 2:
            return drive_avx2(SinglesAvx2<2>(s), s, src, i, size);
        case 3:
            return drive_avx2(SinglesAvx2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) return drive_avx2(NibblesAvx2<1>(s), s, src, i, size);
    return drive_avx2(NibblesAvx2<2>(s), s, src, i, size);
}

// Flattened, so the AVX2 helpers inline into the shared block loop instantiated here.
KORVANE_AVX2 __attribute__((flatten)) uint64_t blocks_avx2(const BlockEscaper &e, mox_buf *ob,
                                                           const uint8_t *src, uint64_t i,
                                                           uint64_t size) {
    const ScanSet &s = *e.stops;
    if (e.backslash && s.rounds == 1 && e.always->rounds == 1 && e.after_trigger->rounds == 1) {
        return escape_blocks_with<true>(NibblesAvx2<1>(s), e, ob, src, i, size,
                                        BackslashExpander(e));
    }
    if (e.percent_decode && s.single_count == 1) {
        return escape_blocks_with<true>(SinglesAvx2<1>(s), e, ob, src, i, size, NoExpander{},
                                        PercentDecoder(e));
    }
    if (e.percent_decode && s.single_count == 2) {
        return escape_blocks_with<true>(SinglesAvx2<2>(s), e, ob, src, i, size, NoExpander{},
                                        PercentDecoder(e));
    }
    switch (s.single_count) {
        case 1:
            return escape_blocks_by(SinglesAvx2<1>(s), e, ob, src, i, size);
        case 2:
            return escape_blocks_by(SinglesAvx2<2>(s), e, ob, src, i, size);
        case 3:
            return escape_blocks_by(SinglesAvx2<3>(s), e, ob, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) {
        const NibblesAvx2<1> c(s);
        if (e.percent) {
            const PercentExpander<NibblesAvx2<1>> expander(c, e);
            return escape_blocks_with<false>(c, e, ob, src, i, size, expander);
        }
        return escape_blocks_by(c, e, ob, src, i, size);
    }
    return escape_blocks_by(NibblesAvx2<2>(s), e, ob, src, i, size);
}

// Bytes k - N of the pair (prev, cur) for each byte k of cur: cur shifted by N, with the last N
// bytes of prev in front.
template <int N>
KORVANE_AVX2 inline __m256i earlier(__m256i cur, __m256i prev) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - N);
}

// Well-formed UTF-8 checked 32 bytes at a time by three nibble lookups on each byte and the one
// before it, and a test for the continuation bytes that three- and four-byte sequences need
// (the method of Keiser and Lemire). A set bit in a lookup result names a way the pair can be
// wrong; a byte is in error when all three lookups agree on one. The lookups reject what the
// escaper rejects: overlong forms, surrogates, values above U+10FFFF, continuation bytes out of
// place or missing, and bytes that never occur (C0, C1, F5-FF). XML also refuses U+FFFE and
// U+FFFF, tested on their own.
// The ways a pair of bytes can be wrong, one bit each.
namespace utf8_pair {
constexpr uint8_t kTooShort = 1 << 0;      // a lead, then no continuation byte
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation byte
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80-9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90-BF, F5-FF 90-BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0-BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0-C1, then a continuation byte
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5-FF 80-8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80-8F
constexpr uint8_t kTwoConts = 1 << 7;      // a continuation byte after another one
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;

// By the high nibble of the first byte of the pair.
alignas(16) constexpr uint8_t kFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,  // ASCII
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,                                           // continuation bytes
    kTooShort | kOverlong2,                              // C0-CF
    kTooShort,                                           // D0-DF
    kTooShort | kOverlong3 | kSurrogate,                 // E0-EF
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,  // F0-FF
};
// By the low nibble of the first byte.
alignas(16) constexpr uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // _0
    kCarry | kOverlong2,                            // _1
    kCarry,
    kCarry,              // _2, _3
    kCarry | kTooLarge,  // _4
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,               // _5 to _C
    kLarge | kSurrogate,  // _D
    kLarge,
    kLarge,  // _E, _F
};
// By the high nibble of the second byte.
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 80-8F
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 90-9F
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // A0-AF
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // B0-BF
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};
}  // namespace utf8_pair

// Well-formed UTF-8, checked 32 bytes at a time by three nibble lookups on each byte and the one
// before it, and a test for the continuation bytes that three- and four-byte sequences need
// (the method of Keiser and Lemire). A byte is in error when all three lookups name one way the
// pair is wrong, or when it is not a continuation byte where one must be (or is one where none
// may be). That rejects what the escaper rejects: overlong forms, surrogates, values above
// U+10FFFF, missing or stray continuation bytes, bytes that never occur (C0, C1, F5-FF). XML
// also refuses U+FFFE and U+FFFF, tested on their own.
struct Utf8CheckAvx2 {
    static constexpr bool available = true;

    __m256i first_high, first_low, second_high;

    KORVANE_AVX2 Utf8CheckAvx2()
        : first_high(broadcast16(utf8_pair::kFirstHigh)),
          first_low(broadcast16(utf8_pair::kFirstLow)),
          second_high(broadcast16(utf8_pair::kSecondHigh)) {}

    KORVANE_AVX2 __m256i check32(__m256i cur, __m256i prev) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i prev1 = earlier<1>(cur, prev);
        const __m256i pairs = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(
                                 first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(cur, 4), nibble)));
        const __m256i prev2 = earlier<2>(cur, prev);
        const __m256i prev3 = earlier<3>(cur, prev);
        // Bit 7 set where a three-byte lead is two back or a four-byte lead three back: the byte
        // must be a continuation byte, which the pair lookup sees as "two continuations".
        const __m256i third =
            _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth =
            _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                              _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i wrong = _mm256_xor_si256(must, pairs);
        // EF BF BE and EF BF BF, at their third byte.
        const __m256i nonchar = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(prev2, _mm256_set1_epi8(static_cast<char>(0xEF))),
                             _mm256_cmpeq_epi8(prev1, _mm256_set1_epi8(static_cast<char>(0xBF)))),
            _mm256_cmpeq_epi8(_mm256_and_si256(cur, _mm256_set1_epi8(static_cast<char>(0xFE))),
                              _mm256_set1_epi8(static_cast<char>(0xBE))));
        return _mm256_or_si256(wrong, nonchar);
    }

    // Bit k set for a byte in error among the 64 at `p`, read as the start of a sequence.
    KORVANE_AVX2 uint64_t errors(const uint8_t *p) const {
        const __m256i a = load32(p);
        const __m256i b = load32(p + 32);
        const __m256i zero = _mm256_setzero_si256();
        const uint32_t ea =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(check32(a, zero), zero)));
        const uint32_t eb =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(check32(b, a), zero)));
        return ea | static_cast<uint64_t>(eb) << 32;
    }
};

KORVANE_AVX2 __attribute__((flatten)) uint64_t xml_blocks_avx2(const BlockEscaper &e, mox_buf *ob,
                                                               const uint8_t *src, uint64_t i,
                                                               uint64_t size) {
    const Utf8CheckAvx2 check;
    if (e.stops->rounds == 1) {
        return xml_blocks_with(NibblesAvx2<1>(*e.stops), check, e, ob, src, i, size);
    }
    return xml_blocks_with(NibblesAvx2<2>(*e.stops), check, e, ob, src, i, size);
}

constexpr ScanKernels kSse2Kernels = {1, next_sse2, blocks_sse2, xml_blocks_sse2};
constexpr ScanKernels kAvx2Kernels = {2, next_avx2, blocks_avx2, xml_blocks_avx2};

}  // namespace

namespace arch {

int best_scan_level() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 2 : 1;
}

const ScanKernels *scan_kernels_for_level(int level) {
    switch (level) {
        case 1:
            return &kSse2Kernels;
        case 2:
            return &kAvx2Kernels;
        default:
            return nullptr;
    }
}

}  // namespace arch
}  // namespace korvane
