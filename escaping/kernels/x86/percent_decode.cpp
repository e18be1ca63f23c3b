// Percent-decoding. SSE2 takes a block's stops one by one, with the stop reader; AVX2 decodes
// blocks with many stops 16 bytes at a time, AVX-512 64 at a time.
#include "simd/tables.h"
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

using simd::digits_beyond;

uint64_t percent_decode_sse2(const PercentDecoding &d, mox_buf *ob, const uint8_t *src, uint64_t i,
                             uint64_t size) {
    return copy_texts_sse2(d.texts, ob, src, i, size);
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

namespace {

// Percent-decoding 16 bytes at a time. A "%" followed by two hex digits is an escape; escapes
// never overlap (their digits are not "%"), so each is found on its own, its byte computed from
// the two digits, and its digits dropped by a shuffle that keeps the other bytes in order.
using simd::kKeep8;

struct PercentDecoder {
    static constexpr int kDense = avx2::kDenseToDecode;
    Nibbles16Avx2 hex_digits;
    __m128i escape_byte, space_from;
    bool has_space;

    explicit PercentDecoder(const PercentDecoding &d)
        : hex_digits(*d.hex_digits),
          escape_byte(_mm_set1_epi8(static_cast<char>(d.escape))),
          space_from(_mm_set1_epi8(static_cast<char>(d.space_from))),
          has_space(d.space_count != 0) {}

    // hex_digit_value_of, 16 bytes at a time.
    static __m128i values(__m128i digits) {
        const __m128i letter =
            _mm_cmpeq_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x40)), _mm_set1_epi8(0x40));
        return _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)),
                            _mm_and_si128(letter, _mm_set1_epi8(9)));
    }

    // The 16 bytes at `p` with their escapes decoded (digits still in place), and the escapes as
    // bits.
    __m128i decode16(const uint8_t *p, unsigned *escapes) const {
        const __m128i v0 = load16(p);
        const __m128i v1 = load16(p + 1);
        const __m128i v2 = load16(p + 2);
        const __m128i escape =
            _mm_and_si128(_mm_cmpeq_epi8(v0, escape_byte),
                          _mm_and_si128(hex_digits.stops(v1), hex_digits.stops(v2)));
        const __m128i decoded = _mm_or_si128(_mm_slli_epi16(values(v1), 4), values(v2));
        __m128i bytes = _mm_blendv_epi8(v0, decoded, escape);
        if (has_space) {
            bytes = _mm_blendv_epi8(bytes, _mm_set1_epi8(' '), _mm_cmpeq_epi8(v0, space_from));
        }
        *escapes = static_cast<unsigned>(_mm_movemask_epi8(escape));
        return bytes;
    }

    static uint8_t *put8(__m128i bytes, unsigned keep, uint8_t *out) {
        const __m128i kept = _mm_shuffle_epi8(
            bytes, _mm_cvtsi64_si128(static_cast<long long>(kKeep8.control[keep])));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), kept);
        return out + __builtin_popcount(keep);
    }

    // Decodes the 64 bytes at `p` (reading up to p + 66), the four parts independently, without
    // the bytes of `taken` (bits); returns the bytes an escape at the end takes from the next 64
    // (bits).
    uint64_t decode64(const uint8_t *p, uint64_t taken, uint8_t *&out) const {
        unsigned e[4];
        __m128i bytes[4];
        for (unsigned k = 0; k < 4; ++k)
            bytes[k] = decode16(p + 16 * k, &e[k]);
        const uint64_t escapes =
            uint64_t{e[0]} | uint64_t{e[1]} << 16 | uint64_t{e[2]} << 32 | uint64_t{e[3]} << 48;
        const uint64_t keep = ~(escapes << 1 | escapes << 2 | taken);  // not their digits
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned keep16 = static_cast<unsigned>(keep >> (16 * k)) & 0xFFFF;
            out = put8(bytes[k], keep16 & 0xFF, out);
            out = put8(_mm_srli_si128(bytes[k], 8), keep16 >> 8, out);
        }
        return digits_beyond(escapes);
    }
};

}  // namespace

__attribute__((flatten)) uint64_t percent_decode_avx2(const PercentDecoding &d, mox_buf *ob,
                                                      const uint8_t *src, uint64_t i,
                                                      uint64_t size) {
    if (!avx2::blocks_can_start<Avx2::kWidth>(ob, i, size)) return i;
    const ScanSet &s = *d.texts.stops;
    if (s.single_count == 1) {
        return avx2::decode_blocks_with(SinglesAvx2<1>(s), PercentDecoder(d), d.texts, ob, src, i,
                                        size);
    }
    if (s.single_count == 2) {
        return avx2::decode_blocks_with(SinglesAvx2<2>(s), PercentDecoder(d), d.texts, ob, src, i,
                                        size);
    }
    return copy_texts_avx2(d.texts, ob, src, i, size);
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

namespace {

// Percent-decoding 64 bytes at a time (VBMI2): the escapes found as with AVX2, their bytes put in
// place of the "%", and the digits dropped by one compress of the kept bytes.
struct PercentDecoder512 {
    static constexpr int kDense = avx512::kDenseToDecode64;
    NibblesAvx512<1> hex_digits;
    __m512i escape_byte, space_from;
    bool has_space;

    explicit PercentDecoder512(const PercentDecoding &d)
        : hex_digits(*d.hex_digits),
          escape_byte(_mm512_set1_epi8(static_cast<char>(d.escape))),
          space_from(_mm512_set1_epi8(static_cast<char>(d.space_from))),
          has_space(d.space_count != 0) {}

    // hex_digit_value_of, 64 bytes at a time.
    static __m512i values(__m512i digits) {
        const __m512i low = _mm512_and_si512(digits, _mm512_set1_epi8(0x0F));
        const __mmask64 letter = _mm512_test_epi8_mask(digits, _mm512_set1_epi8(0x40));
        return _mm512_mask_add_epi8(low, letter, low, _mm512_set1_epi8(9));
    }

    // Decodes the 64 bytes at `p` (reading up to p + 66) without the bytes of `taken` (bits);
    // returns the bytes an escape at the end takes from the next 64 (bits).
    uint64_t decode64(const uint8_t *p, uint64_t taken, uint8_t *&out) const {
        const __m512i v0 = load64(p);
        const __m512i v1 = load64(p + 1);
        const __m512i v2 = load64(p + 2);
        const uint64_t escapes = _mm512_cmpeq_epi8_mask(v0, escape_byte) & hex_digits.mask(p + 1) &
                                 hex_digits.mask(p + 2);
        const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(values(v1), 4), values(v2));
        __m512i bytes = _mm512_mask_blend_epi8(escapes, v0, decoded);
        if (has_space) {
            bytes = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(v0, space_from), bytes,
                                           _mm512_set1_epi8(' '));
        }
        const uint64_t keep = ~(escapes << 1 | escapes << 2 | taken);  // not their digits
        store64(out, _mm512_maskz_compress_epi8(keep, bytes));
        out += __builtin_popcountll(keep);
        return digits_beyond(escapes);
    }
};

}  // namespace

__attribute__((flatten)) uint64_t percent_decode_avx512(const PercentDecoding &d, mox_buf *ob,
                                                        const uint8_t *src, uint64_t i,
                                                        uint64_t size) {
    if (!avx512::blocks_can_start<Avx512::kWidth>(ob, i, size)) return i;
    const ScanSet &s = *d.texts.stops;
    if (s.single_count == 1) {
        return avx512::decode_blocks_with(SinglesAvx512<1>(s), PercentDecoder512(d), d.texts, ob,
                                          src, i, size);
    }
    if (s.single_count == 2) {
        return avx512::decode_blocks_with(SinglesAvx512<2>(s), PercentDecoder512(d), d.texts, ob,
                                          src, i, size);
    }
    return copy_texts_avx512(d.texts, ob, src, i, size);
}

}  // namespace korvane::x86
KORVANE_AVX512_END
