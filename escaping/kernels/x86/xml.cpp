// The XML escaper's blocks: ASCII blocks by their stops' texts (SSE2 and AVX2); blocks with
// other bytes, where AVX2 checks their UTF-8 (SSE2 hands them back to the escaper).
#include "simd/utf8.h"
#include "escaping/kernels/x86/vector.h"
#include "escaping/kernels/x86/x86.h"

namespace korvane::x86 {

uint64_t xml_sse2(const XmlEscaping &x, mox_buf *ob, const uint8_t *src, uint64_t i,
                  uint64_t size) {
    const StopTexts &e = x.texts;
    if (!e.stops->ranges_fit) return i;
    return sse2::xml_blocks_with(RangesSse2(*e.stops), sse2::NoUtf8Check{}, e, ob, src, i, size);
}

}  // namespace korvane::x86

KORVANE_AVX2_BEGIN
namespace korvane::x86 {

namespace {

// Bytes k - N of the pair (prev, cur) for each byte k of cur: cur shifted by N, with the last N
// bytes of prev in front.
template <int N>
inline __m256i earlier(__m256i cur, __m256i prev) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - N);
}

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

    Utf8CheckAvx2()
        : first_high(broadcast16(simd::utf8_pair::kFirstHigh)),
          first_low(broadcast16(simd::utf8_pair::kFirstLow)),
          second_high(broadcast16(simd::utf8_pair::kSecondHigh)) {}

    __m256i check32(__m256i cur, __m256i prev) const {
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
    uint64_t errors(const uint8_t *p) const {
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

}  // namespace

__attribute__((flatten)) uint64_t xml_avx2(const XmlEscaping &x, mox_buf *ob, const uint8_t *src,
                                           uint64_t i, uint64_t size) {
    const StopTexts &e = x.texts;
    const Utf8CheckAvx2 check;
    if (e.stops->rounds == 1) {
        return avx2::xml_blocks_with(NibblesAvx2<1>(*e.stops), check, e, ob, src, i, size);
    }
    return avx2::xml_blocks_with(NibblesAvx2<2>(*e.stops), check, e, ob, src, i, size);
}

}  // namespace korvane::x86
KORVANE_AVX2_END

KORVANE_AVX512_BEGIN
namespace korvane::x86 {

// The blocks' stops 64 bytes at a time; their UTF-8 checked by the AVX2 check, two halves.
__attribute__((flatten)) uint64_t xml_avx512(const XmlEscaping &x, mox_buf *ob, const uint8_t *src,
                                             uint64_t i, uint64_t size) {
    const StopTexts &e = x.texts;
    const Utf8CheckAvx2 check;
    if (e.stops->rounds == 1) {
        return avx512::xml_blocks_with(NibblesAvx512<1>(*e.stops), check, e, ob, src, i, size);
    }
    return avx512::xml_blocks_with(NibblesAvx512<2>(*e.stops), check, e, ob, src, i, size);
}

}  // namespace korvane::x86
KORVANE_AVX512_END
