// Backslash escaping. SSE2 takes a block's stops one by one, with the texts; AVX2 escapes
// blocks dense with stops 16 bytes at a time, AVX-512 64 at a time.
#include "simd/tables.h"
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t backslash_escape_sse2(const BackslashEscaping &e, mox_buf *ob, const uint8_t *src,
                               uint64_t i, uint64_t size) {
    return copy_texts_sse2(e.texts, ob, src, i, size);
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

namespace {

using avx2::kDenseToBackslash;

// Backslash escaping 16 bytes at a time: each byte's two candidate bytes (a backslash or the
// byte itself, then its letter) side by side, and a shuffle per four bytes that keeps two of
// them for a byte to escape, one for a byte to keep and none for a line feed that goes with the
// carriage return before it. Index: bit k set when byte k of the four is escaped, bit 4 + k
// when it is dropped.
using simd::kSlots;

struct BackslashExpander {
    static constexpr bool available = true;
    static constexpr int kDense = kDenseToBackslash;
    Nibbles16Avx2 always, after_trigger;
    __m128i trigger, line_feed, carriage_return, letter_of_breaks, backslash;
    uint8_t lf, cr;

    explicit BackslashExpander(const BackslashEscaping &e)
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
    uint8_t *expand16(const uint8_t *p, uint8_t *out) const {
        const __m128i v = load16(p);
        const __m128i before = load16(p - 1);
        const __m128i dropped =
            _mm_and_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(before, carriage_return));
        const __m128i escaped = _mm_andnot_si128(
            dropped, _mm_or_si128(always.stops(v), _mm_and_si128(after_trigger.stops(v),
                                                                 _mm_cmpeq_epi8(before, trigger))));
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
    uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        for (unsigned k = 0; k < 64; k += 16)
            out = expand16(p + k, out);
        return p[63] == cr && p[64] == lf ? 65 : 64;
    }
};
}  // namespace

__attribute__((flatten)) uint64_t backslash_escape_avx2(const BackslashEscaping &e, mox_buf *ob,
                                                        const uint8_t *src, uint64_t i,
                                                        uint64_t size) {
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || e.always->rounds != 1 || e.after_trigger->rounds != 1) {
        return copy_texts_avx2(e.texts, ob, src, i, size);
    }
    // The expander reads the byte before each block: its blocks start past the first byte.
    if (i == 0) return i;
    return avx2::escape_blocks_with<true>(NibblesAvx2<1>(s), e.texts, ob, src, i, size,
                                          BackslashExpander(e));
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

namespace {

// Backslash escaping 64 bytes at a time (VBMI2): each byte's two candidate bytes (a backslash or
// the byte itself, then its letter) side by side, 32 bytes to a vector, and the slots a byte
// uses (two for a byte to escape, one for a byte to keep, none for a line feed that goes with
// the carriage return before it) kept by one compress. For half h, slot 2k takes the first byte
// of byte 32h + k, slot 2k + 1 its second (from the second vector).
struct PairIndex {
    alignas(64) uint8_t index[2][64];
};

constexpr PairIndex make_pair_index() {
    PairIndex t{};
    for (unsigned h = 0; h < 2; ++h) {
        for (unsigned k = 0; k < 32; ++k) {
            t.index[h][2 * k] = uint8_t(32 * h + k);
            t.index[h][2 * k + 1] = uint8_t(64 + 32 * h + k);
        }
    }
    return t;
}

constexpr PairIndex kPairIndex = make_pair_index();

constexpr uint64_t kEvenSlots = 0x5555555555555555;

struct BackslashExpander512 {
    static constexpr bool available = true;
    static constexpr int kDense = avx512::kDenseToBackslash64;
    NibblesAvx512<1> always, after_trigger;
    __m512i trigger, line_feed, carriage_return, letter_of_breaks, backslash;
    uint8_t lf, cr;

    explicit BackslashExpander512(const BackslashEscaping &e)
        : always(*e.always),
          after_trigger(*e.after_trigger),
          trigger(_mm512_set1_epi8(static_cast<char>(e.trigger))),
          line_feed(_mm512_set1_epi8(static_cast<char>(e.line_feed))),
          carriage_return(_mm512_set1_epi8(static_cast<char>(e.carriage_return))),
          letter_of_breaks(_mm512_set1_epi8(static_cast<char>(e.letter_of_breaks))),
          backslash(_mm512_set1_epi8('\\')),
          lf(e.line_feed),
          cr(e.carriage_return) {}

    // Escapes the 64 bytes at `p` (the byte before them is read too: the kernels start past the
    // first input byte); returns how many input bytes it used: 65 when the last is a carriage
    // return whose line feed follows (it goes with it).
    uint64_t expand64(const uint8_t *p, uint8_t *&out) const {
        const __m512i v = load64(p);
        const __m512i before = load64(p - 1);
        const uint64_t is_lf = _mm512_cmpeq_epi8_mask(v, line_feed);
        const uint64_t is_cr = _mm512_cmpeq_epi8_mask(v, carriage_return);
        const uint64_t dropped = is_lf & _mm512_cmpeq_epi8_mask(before, carriage_return);
        const uint64_t escaped =
            (always.mask(p) | (after_trigger.mask(p) & _mm512_cmpeq_epi8_mask(before, trigger))) &
            ~dropped;
        const __m512i first = _mm512_mask_blend_epi8(escaped, v, backslash);
        const __m512i second = _mm512_mask_blend_epi8(is_lf | is_cr, v, letter_of_breaks);
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            const __m512i pairs =
                _mm512_permutex2var_epi8(first, load64(kPairIndex.index[h]), second);
            const uint64_t e = (escaped >> (32 * h)) & 0xFFFFFFFF;
            const uint64_t kept = ~(dropped >> (32 * h)) & 0xFFFFFFFF;
            const uint64_t used = _pdep_u64(kept, kEvenSlots) | _pdep_u64(e, ~kEvenSlots);
            store64(out, _mm512_maskz_compress_epi8(used, pairs));
            out += __builtin_popcountll(used);
        }
        return p[63] == cr && p[64] == lf ? 65 : 64;
    }
};

}  // namespace

__attribute__((flatten)) uint64_t backslash_escape_avx512(const BackslashEscaping &e, mox_buf *ob,
                                                          const uint8_t *src, uint64_t i,
                                                          uint64_t size) {
    const ScanSet &s = *e.texts.stops;
    if (s.rounds != 1 || e.always->rounds != 1 || e.after_trigger->rounds != 1) {
        return copy_texts_avx512(e.texts, ob, src, i, size);
    }
    // The expander reads the byte before each block: its blocks start past the first byte.
    if (i == 0) return i;
    return avx512::escape_blocks_with<true>(NibblesAvx512<1>(s), e.texts, ob, src, i, size,
                                            BackslashExpander512(e));
}

}  // namespace korvane::x86
KORVANE_AVX512_END
