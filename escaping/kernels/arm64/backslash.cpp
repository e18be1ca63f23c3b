// Backslash escaping with NEON: blocks of 64 bytes (two pairs of vectors) with few stops by
// their texts and the stop reader, blocks dense with stops escaped 16 bytes at a time by byte
// table look-ups.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"
#include "simd/tables.h"

namespace korvane::arm64 {
namespace {

using simd::kSlots;

// Each byte's two candidate bytes (a backslash or the byte itself, then its letter) side by
// side, and a look-up per four bytes that keeps two of them for a byte to escape, one for a byte
// to keep and none for a line feed that goes with the carriage return before it
// (dense_tables.h).
struct BackslashExpander {
    static constexpr bool available = true;
    static constexpr int kDense = neon::kDenseToBackslash;
    neon::Nibbles<Neon, 1> always, after_trigger;
    uint8x16_t trigger, line_feed, carriage_return, letter_of_breaks;
    uint8_t lf, cr;

    explicit BackslashExpander(const BackslashEscaping &e)
        : always(*e.always),
          after_trigger(*e.after_trigger),
          trigger(vdupq_n_u8(e.trigger)),
          line_feed(vdupq_n_u8(e.line_feed)),
          carriage_return(vdupq_n_u8(e.carriage_return)),
          letter_of_breaks(vdupq_n_u8(e.letter_of_breaks)),
          lf(e.line_feed),
          cr(e.carriage_return) {}

    // Escapes the 16 bytes at `p` (the byte before them is read too: the kernel starts past the
    // first input byte).
    KORVANE_KERNEL_INLINE uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const uint8x16_t v = vld1q_u8(p);
        const uint8x16_t before = vld1q_u8(p - 1);
        const uint8x16_t is_lf = vceqq_u8(v, line_feed);
        const uint8x16_t breaks = vorrq_u8(is_lf, vceqq_u8(v, carriage_return));
        const uint8x16_t dropped = vandq_u8(is_lf, vceqq_u8(before, carriage_return));
        const uint8x16_t escaped = vbicq_u8(
            vorrq_u8(always.stops(v), vandq_u8(after_trigger.stops(v), vceqq_u8(before, trigger))),
            dropped);
        const uint8x16_t first = vbslq_u8(escaped, vdupq_n_u8('\\'), v);
        const uint8x16_t second = vbslq_u8(breaks, letter_of_breaks, v);
        const uint8x16_t low = vzip1q_u8(first, second);
        const uint8x16_t high = vzip2q_u8(first, second);
        // Four groups of four bytes, eight slot bytes each, at the front of a vector.
        const uint8x16_t groups[4] = {low, vextq_u8(low, low, 8), high, vextq_u8(high, high, 8)};
        // The escaped bytes in bits 0-15, the dropped ones in bits 16-31.
        const auto marks = static_cast<unsigned>(Neon2::bits({escaped, dropped}));
        // Where each group's bytes go, from the lengths of the groups before it: table reads
        // of the masks alone, so that the four stores do not wait on one another.
        unsigned at = 0;
#pragma GCC unroll 4
        for (unsigned g = 0; g < 4; ++g) {
            const unsigned index = ((marks >> (4 * g)) & 15) | ((marks >> (16 + 4 * g)) & 15) << 4;
            vst1_u8(out + at, vqtbl1_u8(groups[g], vcreate_u8(kSlots.control[index])));
            at += kSlots.length[index];
        }
        return out + at;
    }

    // Escapes the 64 bytes at `p`; returns how many input bytes it used: 65 when the last is a
    // carriage return whose line feed follows (it goes with it).
    KORVANE_KERNEL_INLINE uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return p[63] == cr && p[64] == lf ? 65 : 64;
    }
};

}  // namespace

// Flattened, so the helpers inline into the shared block loop instantiated here.
__attribute__((flatten)) uint64_t backslash_escape_neon(const BackslashEscaping &e, mox_buf *ob,
                                                        const uint8_t *src, uint64_t i,
                                                        uint64_t size) {
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || e.always->rounds != 1 || e.after_trigger->rounds != 1) {
        return copy_texts_neon(e.texts, ob, src, i, size);
    }
    // The expander reads the byte before each block: its blocks start past the first byte.
    if (i == 0) return i;
    return neon::escape_blocks_with<true>(neon::Nibbles<Neon2, 1>(s), e.texts, ob, src, i, size,
                                          BackslashExpander(e));
}

}  // namespace korvane::arm64
