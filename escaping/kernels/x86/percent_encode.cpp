// Percent-encoding. SSE2 takes a block's stops one by one, with the texts; AVX2 encodes blocks
// dense with stops 16 bytes at a time, AVX-512 64 at a time.
#include "simd/tables.h"
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t percent_encode_sse2(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size) {
    return copy_texts_sse2(e.texts, ob, src, i, size);
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

namespace {

using avx2::kDenseToExpand;

// Percent-encoding 16 bytes at a time: each byte's three candidate bytes ("%" or the byte
// itself, then its two hex digits) go into a 32-bit slot, and a shuffle per four bytes keeps
// three of them for a byte to encode and one for a byte to keep. Index bit k: byte k of the
// four is encoded.
using simd::kExpand;

// With `Others` of the description's others (0 to 3), a block with one of them is not expanded.
template <unsigned Others>
struct PercentExpander {
    static constexpr bool available = true;
    static constexpr int kDense = kDenseToExpand;
    Nibbles16Avx2 c;
    SinglesAvx2<Others == 0 ? 1 : Others> others;
    __m128i hex, single_from, single_to, percent;
    bool has_single;

    explicit PercentExpander(const PercentEncoding &e)
        : c(*e.texts.stops),
          others(e.others),
          hex(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e.hex))),
          single_from(_mm_set1_epi8(static_cast<char>(e.short_from))),
          single_to(_mm_set1_epi8(static_cast<char>(e.short_to))),
          percent(_mm_set1_epi8('%')),
          has_single(e.short_count != 0) {}

    // Whether the 64 bytes at `p` are free of the others.
    bool takes(const uint8_t *p) const {
        if constexpr (Others == 0) {
            return true;
        } else {
            return avx2::block_mask(others, p) == 0;
        }
    }

    // Writes the 16 bytes at `p` encoded; returns the new end of the output.
    uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const __m128i v = load16(p);
        const __m128i stops = c.stops(v);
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

    uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return 64;
    }
};
}  // namespace

template <unsigned Others>
uint64_t encode_avx2(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                     uint64_t size) {
    return avx2::escape_blocks_with<false>(NibblesAvx2<1>(*e.texts.stops), e.texts, ob, src, i,
                                           size, PercentExpander<Others>(e));
}

__attribute__((flatten)) uint64_t percent_encode_avx2(const PercentEncoding &e, mox_buf *ob,
                                                      const uint8_t *src, uint64_t i,
                                                      uint64_t size) {
    if (!avx2::blocks_can_start<Avx2::kWidth>(ob, i, size)) return i;
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || s.single_count != 0) return copy_texts_avx2(e.texts, ob, src, i, size);
    return avx2::with_count_to_3(
        e.other_count,
        [&](auto others) { return encode_avx2<decltype(others)::value>(e, ob, src, i, size); },
        [&] { return copy_texts_avx2(e.texts, ob, src, i, size); });
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

namespace {

// Percent-encoding 64 bytes at a time (VBMI2): each byte's three candidate bytes ("%" or the byte
// itself, then its two hex digits) laid side by side in three slots, 16 bytes to a vector, and
// the slots a byte uses (three for a byte to encode, one for a byte to keep) kept by one
// compress. Slot tables: for group g of 16 bytes, slot 3k takes the first byte of byte 16g + k,
// slot 3k + 1 its high digit (from the second table), slot 3k + 2 its low digit.
struct SlotIndex {
    alignas(64) uint8_t first_high[4][64];
    alignas(64) uint8_t low[4][64];
};

constexpr SlotIndex make_slot_index() {
    SlotIndex t{};
    for (unsigned g = 0; g < 4; ++g) {
        for (unsigned k = 0; k < 16; ++k) {
            t.first_high[g][3 * k] = uint8_t(16 * g + k);
            t.first_high[g][3 * k + 1] = uint8_t(64 + 16 * g + k);
            t.low[g][3 * k + 2] = uint8_t(16 * g + k);
        }
    }
    return t;
}

constexpr SlotIndex kSlotIndex = make_slot_index();

// Slot 3k of each of 16 bytes, and slot 3k + 2.
constexpr uint64_t kFirstSlots = 0x249249249249;
constexpr __mmask64 kLowSlots = kFirstSlots << 2;

// With `Others` of the description's others (0 to 3), a block with one of them is not expanded.
template <unsigned Others>
struct PercentExpander512 {
    static constexpr bool available = true;
    static constexpr int kDense = avx512::kDenseToExpand64;
    NibblesAvx512<1> c;
    SinglesAvx512<Others == 0 ? 1 : Others> others;
    __m512i hex, single_from, single_to, percent;
    bool has_single;

    explicit PercentExpander512(const PercentEncoding &e)
        : c(*e.texts.stops),
          others(e.others),
          hex(Avx512::row(e.hex)),
          single_from(_mm512_set1_epi8(static_cast<char>(e.short_from))),
          single_to(_mm512_set1_epi8(static_cast<char>(e.short_to))),
          percent(_mm512_set1_epi8('%')),
          has_single(e.short_count != 0) {}

    // Whether the 64 bytes at `p` are free of the others.
    bool takes(const uint8_t *p) const {
        if constexpr (Others == 0) {
            return true;
        } else {
            return others.mask(p) == 0;
        }
    }

    uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        const __m512i v = load64(p);
        const uint64_t single = has_single ? _mm512_cmpeq_epi8_mask(v, single_from) : 0;
        const uint64_t three = c.mask(p) & ~single;
        const __m512i first =
            _mm512_mask_blend_epi8(single, _mm512_mask_blend_epi8(three, v, percent), single_to);
        const __m512i high = _mm512_shuffle_epi8(hex, Avx512::nibble_hi(v));
        const __m512i low = _mm512_shuffle_epi8(hex, Avx512::nibble_lo(v));
#pragma GCC unroll 4
        for (unsigned g = 0; g < 4; ++g) {
            const __m512i slots = _mm512_mask_permutexvar_epi8(
                _mm512_permutex2var_epi8(first, load64(kSlotIndex.first_high[g]), high), kLowSlots,
                load64(kSlotIndex.low[g]), low);
            const uint64_t encoded = (three >> (16 * g)) & 0xFFFF;
            const uint64_t digits = _pdep_u64(encoded, kFirstSlots);
            const uint64_t used = kFirstSlots | digits << 1 | digits << 2;
            store64(out, _mm512_maskz_compress_epi8(used, slots));
            out += 16 + 2 * __builtin_popcountll(encoded);
        }
        return 64;
    }
};

}  // namespace

template <unsigned Others>
uint64_t encode_avx512(const PercentEncoding &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                       uint64_t size) {
    return avx512::escape_blocks_with<false>(NibblesAvx512<1>(*e.texts.stops), e.texts, ob, src, i,
                                             size, PercentExpander512<Others>(e));
}

__attribute__((flatten)) uint64_t percent_encode_avx512(const PercentEncoding &e, mox_buf *ob,
                                                        const uint8_t *src, uint64_t i,
                                                        uint64_t size) {
    if (!avx512::blocks_can_start<Avx512::kWidth>(ob, i, size)) return i;
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || s.single_count != 0) return copy_texts_avx512(e.texts, ob, src, i, size);
    return avx512::with_count_to_3(
        e.other_count,
        [&](auto others) { return encode_avx512<decltype(others)::value>(e, ob, src, i, size); },
        [&] { return copy_texts_avx512(e.texts, ob, src, i, size); });
}

}  // namespace korvane::x86
KORVANE_AVX512_END
