// UTF-16 to UTF-8 on x86-64, and the UTF-8 length of UTF-16. SSE2 (every x86-64 processor)
// converts runs of ASCII 16 at a time. AVX2 converts ASCII 32 at a time and mixed one-, two- and
// three-byte text 16 characters a step, with byte shuffles driven by a table made at compile
// time. Surrogates are left to the plain steps. AVX-512 converts everything, surrogates
// included, 32 units a step (64 when they are ASCII).
//
// Every kernel reads only inside its input and writes only inside the room its caller has:
// the UTF-8 length of its units (AVX2 stops 32 units before the end; AVX-512 reads and writes
// with masks there).
#include <array>
#include <cstring>

#include "kernels/gather_tables.h"
#include "kernels/x86/vector.h"
#include "kernels/x86/x86.h"
#include "utf_rules.h"

namespace korvane::utf_x86 {
namespace {

using utf_kernels::kPack;

}  // namespace

std::size_t toUtf8Sse2(const char16_t *units, std::size_t i, std::size_t count, char **out) {
    char *o = *out;
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (count - i >= 32) {
        const __m128i a = load16(units + i);
        const __m128i b = load16(units + i + 8);
        const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF) break;
        store16(o, _mm_packus_epi16(a, b));
        o += 16;
        i += 16;
    }
    *out = o;
    return i;
}

// Eight units (in 32-bit slots) to UTF-8, two lanes of four; stores `lanes` of them (0-2).
KORVANE_AVX2 inline char *encodeEight(__m256i v, char *o, unsigned lanes) {
    const __m256i x3F = _mm256_set1_epi32(0x3F);
    const __m256i two = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7F));
    const __m256i three = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7FF));
    const __m256i last = _mm256_or_si256(_mm256_set1_epi32(0x80), _mm256_and_si256(v, x3F));
    const __m256i as2 =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xC0), _mm256_srli_epi32(v, 6)),
                        _mm256_slli_epi32(last, 8));
    const __m256i middle =
        _mm256_or_si256(_mm256_set1_epi32(0x80), _mm256_and_si256(_mm256_srli_epi32(v, 6), x3F));
    const __m256i as3 =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xE0), _mm256_srli_epi32(v, 12)),
                        _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
    const __m256i bytes = _mm256_blendv_epi8(_mm256_blendv_epi8(v, as2, two), as3, three);
    const unsigned m2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
    const unsigned m3 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    const unsigned lo = (m2 & 15) | (m3 & 15) << 4;
    const unsigned hi = (m2 >> 4) | (m3 >> 4) << 4;
    const __m256i control = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i *>(kPack.control[lo]))),
        _mm_load_si128(reinterpret_cast<const __m128i *>(kPack.control[hi])), 1);
    const __m256i packed = _mm256_shuffle_epi8(bytes, control);
    if (lanes > 0) {
        store16(o, _mm256_castsi256_si128(packed));
        o += kPack.length[lo];
    }
    if (lanes > 1) {
        store16(o, _mm256_extracti128_si256(packed, 1));
        o += kPack.length[hi];
    }
    return o;
}

KORVANE_AVX2 std::size_t toUtf8Avx2(const char16_t *units, std::size_t i, std::size_t count,
                                    char **out) {
    char *o = *out;
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
    const __m256i surrogateBits = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
    while (count - i >= 32) {
        const __m256i a = load32(units + i);
        const __m256i b = load32(units + i + 16);
        if (_mm256_testz_si256(_mm256_or_si256(a, b), high)) {
            const __m256i packed = _mm256_packus_epi16(a, b);
            store32(o, _mm256_permute4x64_epi64(packed, 0xD8));
            o += 32;
            i += 32;
            continue;
        }
        // Sixteen units of one, two or three bytes each; before a surrogate, only the groups of
        // four that precede it.
        const __m256i isSurrogate =
            _mm256_cmpeq_epi16(_mm256_and_si256(a, surrogateBits), surrogate);
        const unsigned surrogates = static_cast<unsigned>(_mm256_movemask_epi8(isSurrogate));
        const unsigned lanes =
            surrogates == 0 ? 4 : static_cast<unsigned>(__builtin_ctz(surrogates)) / 8;
        const __m256i first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a));
        const __m256i second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1));
        o = encodeEight(first, o, lanes < 2 ? lanes : 2);
        if (lanes > 2) o = encodeEight(second, o, lanes - 2);
        i += 4 * lanes;
        if (lanes < 4) break;
    }
    *out = o;
    return i;
}

KORVANE_AVX2 std::size_t utf8LengthAvx2(const char16_t *units, std::size_t count) {
    const __m256i x7F = _mm256_set1_epi16(0x7F);
    const __m256i x7FF = _mm256_set1_epi16(0x7FF);
    const __m256i surrogateBits = _mm256_set1_epi16(static_cast<short>(0xFC00));
    const __m256i highBits = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i lowBits = _mm256_set1_epi16(static_cast<short>(0xDC00));
    std::size_t n = 0;
    std::size_t i = 0;
    // 16 units a step; the pair test reads one unit ahead.
    for (; count - i >= 17; i += 16) {
        const __m256i v = load32(units + i);
        const __m256i next = load32(units + i + 1);
        // Unsigned compares as signed ones after flipping the sign bit.
        const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
        const __m256i vs = _mm256_xor_si256(v, flip);
        const __m256i two = _mm256_cmpgt_epi16(vs, _mm256_xor_si256(x7F, flip));
        const __m256i three = _mm256_cmpgt_epi16(vs, _mm256_xor_si256(x7FF, flip));
        const __m256i pair =
            _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(v, surrogateBits), highBits),
                             _mm256_cmpeq_epi16(_mm256_and_si256(next, surrogateBits), lowBits));
        n += 16 + (__builtin_popcount(bits(two)) + __builtin_popcount(bits(three)) -
                   2 * __builtin_popcount(bits(pair))) /
                      2;
    }
    // A pair split by the step boundary is right too: its high unit gave 3 - 2 above and its
    // low unit gives 3 below, 4 in all.
    while (i < count)
        i += utf_rules::lengthOne(units, i, count, n);
    return n;
}

}  // namespace korvane::utf_x86

namespace korvane::utf_x86 {
namespace {

// Sixteen characters in 32-bit slots (code points, 0 to 0x10FFFF) to UTF-8. One byte permute by
// bit offset puts the code point's bits 18-25, 12-19, 6-13 and 0-7 in the slot's four bytes,
// so that a character of n bytes uses the last n of them, in order; continuation bytes keep six
// bits under 0x80, the lead gets its marker (both from `marks`), ASCII keeps its byte. The top
// bit of each byte of `marks` tells whether the byte is used; a slot with no character (a low
// surrogate taken by its pair, or past the end) has none. Writes exactly the bytes (or a whole
// vector, when `whole`), returns the new end.
KORVANE_AVX512 KORVANE_INLINE char *encodeSixteen(__m512i c, __m512i marks, __mmask16 multi,
                                                  bool whole, char *o) {
    const __m512i parts = _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x20262C3200060C12), c);
    // (parts & 0x3F) | marks, where the character has two bytes or more.
    const __m512i bytes =
        _mm512_mask_ternarylogic_epi32(parts, multi, _mm512_set1_epi32(0x3F3F3F3F), marks, 0xEA);
    const __mmask64 used = _mm512_movepi8_mask(marks);
    const __m512i packed = _mm512_maskz_compress_epi8(used, bytes);
    const unsigned n = static_cast<unsigned>(__builtin_popcountll(used));
    if (whole)
        _mm512_storeu_si512(o, packed);
    else
        _mm512_mask_storeu_epi8(o, lowBits(n), packed);
    return o + n;
}

// The lead and continuation markers of every character of a half, by its length; zero in the
// bytes it does not use (see encodeSixteen).
KORVANE_AVX512 KORVANE_INLINE __m512i marksOf(__mmask16 live, __mmask16 two, __mmask16 three,
                                              __mmask16 four) {
    __m512i marks = _mm512_maskz_mov_epi32(live, _mm512_set1_epi32(static_cast<int>(0x80000000)));
    marks = _mm512_mask_mov_epi32(marks, two, _mm512_set1_epi32(static_cast<int>(0x80C00000)));
    marks = _mm512_mask_mov_epi32(marks, three, _mm512_set1_epi32(static_cast<int>(0x8080E000)));
    return _mm512_mask_mov_epi32(marks, four, _mm512_set1_epi32(static_cast<int>(0x808080F0)));
}

}  // namespace

// 64 units a step where they are all ASCII, otherwise 32, read with masks near the end of the
// input, so the kernel converts everything: surrogate pairs become four bytes, unpaired
// surrogates their three-byte form, as utf_rules::encodeOne does. A high surrogate pairs with
// the unit after it when that is a low one, so a low unit is taken by its pair exactly when the
// unit before it is a high one that pairs (a high unit never ends a pair, so the pairs found
// this way are the ones a left-to-right reading finds). A step that ends on the high unit of a
// pair converts its low unit too, which the next step then skips, so that every step advances
// by the same 32 units and the next loads need not wait for this step's pairs.
KORVANE_AVX512 std::size_t toUtf8Avx512(const char16_t *units, std::size_t i, std::size_t count,
                                        char **out) {
    char *o = *out;
    const __m512i notAscii = _mm512_set1_epi16(static_cast<short>(0xFF80));
    const __m512i surrogateBits = _mm512_set1_epi16(static_cast<short>(0xFC00));
    const __m512i highBits = _mm512_set1_epi16(static_cast<short>(0xD800));
    const __m512i lowBits16 = _mm512_set1_epi16(static_cast<short>(0xDC00));
    __mmask32 taken = 0;  // the first unit of the step was taken by the step before
    while (i < count) {
        const std::size_t left = count - i;
        if (left >= 64 && taken == 0) {
            const __m512i a = _mm512_loadu_si512(units + i);
            const __m512i b = _mm512_loadu_si512(units + i + 32);
            if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), notAscii) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm512_cvtepi16_epi8(a));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm512_cvtepi16_epi8(b));
                o += 64;
                i += 64;
                continue;
            }
        }
        // Room for whole-vector loads and stores: every unit left gives a byte or more.
        const bool whole = left >= 96;
        const __mmask32 inside = static_cast<__mmask32>(lowBits(left >= 32 ? 32 : unsigned(left)));
        const __mmask32 nextInside =
            static_cast<__mmask32>(lowBits(left > 32 ? 32 : unsigned(left - 1)));
        const __m512i a =
            whole ? _mm512_loadu_si512(units + i) : _mm512_maskz_loadu_epi16(inside, units + i);
        // Units past the end read as zero, which pairs with nothing.
        const __m512i next = whole ? _mm512_loadu_si512(units + i + 1)
                                   : _mm512_maskz_loadu_epi16(nextInside, units + i + 1);
        const __mmask32 pair =
            _mm512_cmpeq_epi16_mask(_mm512_and_si512(a, surrogateBits), highBits) &
            _mm512_cmpeq_epi16_mask(_mm512_and_si512(next, surrogateBits), lowBits16);
        const __mmask32 live = inside & ~(pair << 1 | taken);
        // The low unit of a pair that ends the step is the next step's first: it gives no bytes.
        taken = pair >> 31;
        const __mmask32 two = _mm512_cmpgt_epu16_mask(a, _mm512_set1_epi16(0x7F)) & live;
        const __mmask32 three = _mm512_cmpgt_epu16_mask(a, _mm512_set1_epi16(0x7FF)) & live;
        // Code points: a pair's (high << 10) + low - (0xD800 << 10) - 0xDC00 + 0x10000.
        const __m512i pairOffset = _mm512_set1_epi32(0x35FDC00);
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned from = 16 * half;
            const __mmask16 halfLive = static_cast<__mmask16>(live >> from);
            if (halfLive == 0) continue;
            const __mmask16 halfPair = static_cast<__mmask16>(pair >> from);
            __m512i c = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(a)
                                                        : _mm512_extracti64x4_epi64(a, 1));
            const __m512i v = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(next)
                                                              : _mm512_extracti64x4_epi64(next, 1));
            const __m512i joined =
                _mm512_sub_epi32(_mm512_add_epi32(_mm512_slli_epi32(c, 10), v), pairOffset);
            c = _mm512_mask_blend_epi32(halfPair, c, joined);
            const __mmask16 halfTwo = static_cast<__mmask16>(two >> from);
            const __m512i marks =
                marksOf(halfLive, halfTwo, static_cast<__mmask16>(three >> from), halfPair);
            o = encodeSixteen(c, marks, halfTwo, whole, o);
        }
        i += left >= 32 ? 32 : left;
    }
    *out = o;
    // A pair at the end of a step always has its low unit inside the input, so the last step
    // leaves none pending.
    return i;
}
// 32 units a step: one byte each, one more from U+0080, one more from U+0800, and a pair's
// two units (3 + 3) give 4; the pair test reads one unit ahead, through a mask at the end.
KORVANE_AVX512 std::size_t utf8LengthAvx512(const char16_t *units, std::size_t count) {
    const __m512i surrogateBits = _mm512_set1_epi16(static_cast<short>(0xFC00));
    const __m512i highBits = _mm512_set1_epi16(static_cast<short>(0xD800));
    const __m512i lowBits16 = _mm512_set1_epi16(static_cast<short>(0xDC00));
    const __m512i x7F = _mm512_set1_epi16(0x7F);
    const __m512i x7FF = _mm512_set1_epi16(0x7FF);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += 32) {
        const std::size_t left = count - i;
        const __mmask32 inside = static_cast<__mmask32>(lowBits(left >= 32 ? 32 : unsigned(left)));
        const __mmask32 nextInside =
            static_cast<__mmask32>(lowBits(left > 32 ? 32 : unsigned(left - 1)));
        const __m512i v = _mm512_maskz_loadu_epi16(inside, units + i);
        const __m512i next = _mm512_maskz_loadu_epi16(nextInside, units + i + 1);
        const __mmask32 two = _mm512_cmpgt_epu16_mask(v, x7F);
        const __mmask32 three = _mm512_cmpgt_epu16_mask(v, x7FF);
        const __mmask32 pair =
            _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, surrogateBits), highBits) &
            _mm512_cmpeq_epi16_mask(_mm512_and_si512(next, surrogateBits), lowBits16);
        n += static_cast<std::size_t>(__builtin_popcount(inside) + __builtin_popcount(two) +
                                      __builtin_popcount(three) - 2 * __builtin_popcount(pair));
    }
    return n;
}

}  // namespace korvane::utf_x86
