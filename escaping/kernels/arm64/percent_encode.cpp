// Percent-encoding with NEON: blocks of 64 bytes (two pairs of vectors) with few stops by their
// texts, blocks dense with stops encoded 16 bytes at a time by byte table look-ups.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"
#include "simd/tables.h"

namespace korvane::arm64 {
namespace {

using simd::kExpand;

// Each byte's three candidate bytes ("%" or the byte itself, then its two hex digits) go into a
// 32-bit slot, and a look-up per four bytes keeps three of them for a byte to encode and one for
// a byte to keep (dense_tables.h). With `Others` of the description's others (0 to 3), a block
// with one of them is not expanded.
template <unsigned Others>
struct PercentExpander {
    static constexpr bool available = true;
    static constexpr int kDense = neon::kDenseToExpand;
    neon::Nibbles<Neon, 1> c;
    neon::Singles<Neon2, Others == 0 ? 1 : Others> others;
    uint8x16_t hex, single_from, single_to;
    bool has_single;

    explicit PercentExpander(const PercentEncoding &e)
        : c(*e.texts.stops),
          others(e.others),
          hex(vld1q_u8(e.hex)),
          single_from(vdupq_n_u8(e.short_from)),
          single_to(vdupq_n_u8(e.short_to)),
          has_single(e.short_count != 0) {}

    // Whether the 64 bytes at `p` are free of the others.
    KORVANE_KERNEL_INLINE bool takes(const uint8_t *p) const {
        if constexpr (Others == 0) {
            return true;
        } else {
            return neon::block_mask(others, p) == 0;
        }
    }

    // Writes the 16 bytes at `p` encoded; returns the new end of the output.
    KORVANE_KERNEL_INLINE uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const uint8x16_t v = vld1q_u8(p);
        const uint8x16_t single = has_single ? vceqq_u8(v, single_from) : vdupq_n_u8(0);
        const uint8x16_t three = vbicq_u8(c.stops(v), single);
        const uint8x16_t first = vbslq_u8(single, single_to, vbslq_u8(three, vdupq_n_u8('%'), v));
        const uint8x16_t high = vqtbl1q_u8(hex, vshrq_n_u8(v, 4));
        const uint8x16_t low = vqtbl1q_u8(hex, vandq_u8(v, vdupq_n_u8(0x0F)));
        const uint8x16_t zero = vdupq_n_u8(0);
        const uint16x8_t a0 = vreinterpretq_u16_u8(vzip1q_u8(first, high));
        const uint16x8_t b0 = vreinterpretq_u16_u8(vzip1q_u8(low, zero));
        const uint16x8_t a1 = vreinterpretq_u16_u8(vzip2q_u8(first, high));
        const uint16x8_t b1 = vreinterpretq_u16_u8(vzip2q_u8(low, zero));
        const uint8x16_t slots[4] = {
            vreinterpretq_u8_u16(vzip1q_u16(a0, b0)), vreinterpretq_u8_u16(vzip2q_u16(a0, b0)),
            vreinterpretq_u8_u16(vzip1q_u16(a1, b1)), vreinterpretq_u8_u16(vzip2q_u16(a1, b1))};
        const unsigned encoded = static_cast<unsigned>(Neon::bits(three));
        // Where each group's bytes go, from the lengths of the groups before it: table reads
        // of the mask alone, so that the four stores do not wait on one another.
        unsigned at = 0;
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned index = (encoded >> (4 * k)) & 15;
            vst1q_u8(out + at, vqtbl1q_u8(slots[k], vld1q_u8(kExpand.control[index])));
            at += kExpand.length[index];
        }
        return out + at;
    }

    KORVANE_KERNEL_INLINE uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return 64;
    }
};

template <unsigned Others>
uint64_t encode_neon(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                     uint64_t size) {
    return neon::escape_blocks_with<false>(neon::Nibbles<Neon2, 1>(*e.texts.stops), e.texts, ob,
                                           src, i, size, PercentExpander<Others>(e));
}

}  // namespace

// Flattened, so the helpers inline into the shared block loop instantiated here.
__attribute__((flatten)) uint64_t percent_encode_neon(const PercentEncoding &e, mox_buf *ob,
                                                      const uint8_t *src, uint64_t i,
                                                      uint64_t size) {
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || s.single_count != 0) return copy_texts_neon(e.texts, ob, src, i, size);
    return neon::with_count_to_3(
        e.other_count,
        [&](auto others) { return encode_neon<decltype(others)::value>(e, ob, src, i, size); },
        [&] { return copy_texts_neon(e.texts, ob, src, i, size); });
}

}  // namespace korvane::arm64
