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

#include "simd/tables.h"
#include "unicode/kernels/x86/vector.h"
#include "unicode/kernels/x86/x86.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_x86 {
namespace {

using simd::kPack;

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

// The controls of the AVX-512 steps. `shift6` and `shift12` pick, for each 16-bit unit, bits
// 6-13 and 0-7, or 12-19 and 6-13, into its low and high byte (vpmultishiftqb, four units to a
// 64-bit lane). `spread` puts units 16h to 16h + 15 into 32-bit slots for half h: the two bytes
// of the unit's first vector, then the byte of its second (index 64 up), then a zero.
// `previous` takes unit 31 of one vector of units, then units 0-30 of the next.
struct EncodeControls {
    alignas(64) uint8_t shift6[64];
    alignas(64) uint8_t shift12[64];
    alignas(64) uint8_t spread[2][64];
    alignas(64) uint16_t previous[32];
    alignas(64) uint8_t lowBytes[64];
};

constexpr EncodeControls makeEncodeControls() {
    EncodeControls t{};
    for (unsigned unit = 0; unit < 32; ++unit) {
        const unsigned bit = 16 * (unit % 4);
        t.shift6[2 * unit] = uint8_t(bit + 6);
        t.shift6[2 * unit + 1] = uint8_t(bit);
        t.shift12[2 * unit] = uint8_t(bit + 12);
        t.shift12[2 * unit + 1] = uint8_t(bit + 6);
        t.previous[unit] = uint16_t(unit == 0 ? 31 : 32 + unit - 1);
        t.lowBytes[unit] = uint8_t(2 * unit);
        t.lowBytes[32 + unit] = uint8_t(64 + 2 * unit);
    }
    for (unsigned half = 0; half < 2; ++half) {
        for (unsigned k = 0; k < 16; ++k) {
            const unsigned unit = 16 * half + k;
            t.spread[half][4 * k] = uint8_t(2 * unit);
            t.spread[half][4 * k + 1] = uint8_t(2 * unit + 1);
            t.spread[half][4 * k + 2] = uint8_t(64 + 2 * unit);
            t.spread[half][4 * k + 3] = uint8_t(64 + 2 * unit + 1);  // always zero
        }
    }
    return t;
}

inline constexpr EncodeControls kEncode = makeEncodeControls();

// The constants of the steps, made once a call and held in registers.
struct EncodeConstants {
    __m512i shift6, shift12, spread[2], previous;
    __m512i notAscii, x7F, x7FF, xFC00, xD800, xDC00, xD7C0, x0010, x3F1F, x80C0, x3F0F, x80E0, x30,
        x8080, x3F, x80, leadSlot, twoSlot;
};

KORVANE_AVX512 KORVANE_INLINE EncodeConstants encodeConstants() {
    EncodeConstants c;
    c.shift6 = pinned(_mm512_load_si512(kEncode.shift6));
    c.shift12 = pinned(_mm512_load_si512(kEncode.shift12));
    for (unsigned half = 0; half < 2; ++half)
        c.spread[half] = pinned(_mm512_load_si512(kEncode.spread[half]));
    c.previous = pinned(_mm512_load_si512(kEncode.previous));
    c.notAscii = pinned(_mm512_set1_epi16(static_cast<short>(0xFF80)));
    c.x7F = pinned(_mm512_set1_epi16(0x7F));
    c.x7FF = pinned(_mm512_set1_epi16(0x7FF));
    c.xFC00 = pinned(_mm512_set1_epi16(static_cast<short>(0xFC00)));
    c.xD800 = pinned(_mm512_set1_epi16(static_cast<short>(0xD800)));
    c.xDC00 = pinned(_mm512_set1_epi16(static_cast<short>(0xDC00)));
    c.xD7C0 = pinned(_mm512_set1_epi16(static_cast<short>(0xD7C0)));
    c.x0010 = pinned(_mm512_set1_epi16(0x0010));
    c.x3F1F = pinned(_mm512_set1_epi16(0x3F1F));
    c.x80C0 = pinned(_mm512_set1_epi16(static_cast<short>(0x80C0)));
    c.x3F0F = pinned(_mm512_set1_epi16(0x3F0F));
    c.x80E0 = pinned(_mm512_set1_epi16(static_cast<short>(0x80E0)));
    c.x30 = pinned(_mm512_set1_epi16(0x30));
    c.x8080 = pinned(_mm512_set1_epi16(static_cast<short>(0x8080)));
    c.x3F = pinned(_mm512_set1_epi16(0x3F));
    c.x80 = pinned(_mm512_set1_epi16(0x80));
    c.leadSlot = pinned(_mm512_set1_epi32(0xFF));
    c.twoSlot = pinned(_mm512_set1_epi16(0xFF));
    return c;
}

// 32 units `u` (`next`: the unit after each, `before`: the 32 units before them) to UTF-8 at `o`;
// lanes from `units` on are past the end and give nothing. Each unit gives one to three bytes:
// its first two in `first` (in a 16-bit lane), its third in `third`. The two units of a pair give
// two bytes each: the high one F0 | c >> 18 and 80 | (c >> 12) & 3F from its own bits (c >> 10 is
// the unit minus D7C0), the low one 80 | (c >> 6) & 3F and 80 | c & 3F, where c >> 6 takes two
// bits from the high unit (the unit before). A high surrogate pairs with the unit after it when
// that is a low one, and a low one is in a pair exactly when the unit before it is a high one (a
// high unit never ends a pair, so these are the pairs a left-to-right reading finds); the others
// are unpaired and get their three-byte form, as utf_rules::encodeOne does. Writes the bytes, or
// whole vectors when `whole`; returns the new end.
KORVANE_AVX512 KORVANE_INLINE char *encodeStep(__m512i u, __m512i next, __m512i before,
                                               unsigned units, bool whole, const EncodeConstants &c,
                                               char *o) {
    const __m512i previous = _mm512_permutex2var_epi16(before, c.previous, u);
    const __mmask32 two = _mm512_cmpgt_epu16_mask(u, c.x7F);
    const __mmask32 three = _mm512_cmpgt_epu16_mask(u, c.x7FF);
    const __m512i kind = _mm512_and_si512(u, c.xFC00);
    const __mmask32 high = _mm512_cmpeq_epi16_mask(kind, c.xD800);
    const __mmask32 low = _mm512_cmpeq_epi16_mask(kind, c.xDC00);
    const __mmask32 pairHigh =
        _mm512_mask_cmpeq_epi16_mask(high, _mm512_and_si512(next, c.xFC00), c.xDC00);
    const __mmask32 pairLow =
        _mm512_mask_cmpeq_epi16_mask(low, _mm512_and_si512(previous, c.xFC00), c.xD800);
    const __mmask32 threeBytes = three & ~(pairHigh | pairLow);
    // A pair's high unit as (c >> 10) << 4: its bytes are then those of a three-byte unit,
    // with F0 for E0.
    __m512i v = _mm512_mask_sub_epi16(u, pairHigh, u, c.xD7C0);
    v = _mm512_mask_slli_epi16(v, pairHigh, v, 4);
    const __m512i bits6 = _mm512_multishift_epi64_epi8(c.shift6, v);
    const __m512i as2 = _mm512_ternarylogic_epi32(bits6, c.x3F1F, c.x80C0, 0xEA);
    const __m512i as3 = _mm512_ternarylogic_epi32(_mm512_multishift_epi64_epi8(c.shift12, v),
                                                  c.x3F0F, c.x80E0, 0xEA);
    const __m512i fromHigh =
        _mm512_ternarylogic_epi32(_mm512_slli_epi16(previous, 4), c.x30, c.x8080, 0xEA);
    const __m512i asLow = _mm512_ternarylogic_epi32(bits6, c.x3F0F, fromHigh, 0xEA);
    __m512i first = _mm512_mask_blend_epi16(two, u, as2);
    first = _mm512_mask_mov_epi16(first, three, as3);
    first = _mm512_mask_add_epi16(first, pairHigh, first, c.x0010);
    first = _mm512_mask_mov_epi16(first, pairLow, asLow);
    const __m512i third =
        _mm512_maskz_mov_epi16(threeBytes, _mm512_ternarylogic_epi32(u, c.x3F, c.x80, 0xEA));
    for (unsigned half = 0; half < 2; ++half) {
        if (!whole && units <= 16 * half) break;
        const __m512i slots = _mm512_permutex2var_epi8(first, c.spread[half], third);
        // Every byte in use is not zero, except a lead, which is never FF.
        __mmask64 used = _mm512_cmpneq_epi8_mask(slots, c.leadSlot);
        if (!whole && units < 16 * half + 16) used &= lowBits(4 * (units - 16 * half));
        const __m512i packed = _mm512_maskz_compress_epi8(used, slots);
        const unsigned n = static_cast<unsigned>(__builtin_popcountll(used));
        if (whole)
            _mm512_storeu_si512(o, packed);
        else
            _mm512_mask_storeu_epi8(o, lowBits(n), packed);
        o += n;
    }
    return o;
}

// 32 units below U+0800 (Latin, Cyrillic, ... and ASCII) to UTF-8 at `o`, room for 64 bytes
// there: one or two bytes each, as encodeStep makes them, packed from their 16-bit lanes with
// one compress. None is a surrogate, so the unit before them pairs with none of them.
KORVANE_AVX512 KORVANE_INLINE char *encodeTwoByteStep(__m512i u, const EncodeConstants &c,
                                                      char *o) {
    const __mmask32 two = _mm512_cmpgt_epu16_mask(u, c.x7F);
    const __m512i as2 = _mm512_ternarylogic_epi32(_mm512_multishift_epi64_epi8(c.shift6, u),
                                                  c.x3F1F, c.x80C0, 0xEA);
    const __m512i first = _mm512_mask_blend_epi16(two, u, as2);
    // A lead is never FF; the second byte is in use where it is not zero.
    const __mmask64 used = _mm512_cmpneq_epi8_mask(first, c.twoSlot);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(used, first));
    return o + __builtin_popcountll(used);
}

// From the first 64 units that are not all ASCII on: 32 units a step (64 a step where they
// are all ASCII; encodeTwoByteStep where none is from U+0800), read with masks near the end of the
// input, so that everything is converted. Each step reads the unit after it and keeps the units
// before it, so that every step advances by the same 32 units whatever they are. Apart from
// toUtf8Avx512, so that text of ASCII alone does not pay for the constants.
KORVANE_AVX512 __attribute__((noinline)) std::size_t toUtf8Mixed(const char16_t *units,
                                                                 std::size_t i, std::size_t count,
                                                                 char **out) {
    char *o = *out;
    const EncodeConstants c = encodeConstants();
    // The units before the first are converted (ASCII, or the caller's), and a pair is never
    // split between calls.
    __m512i before = _mm512_setzero_si512();
    // Room for whole-vector loads and stores: every unit left gives a byte or more.
    while (count - i >= 96) {
        const __m512i u = _mm512_loadu_si512(units + i);
        if (_mm512_cmpgt_epu16_mask(u, c.x7F) == 0) {
            // ASCII: 64 units a step while they last, else these 32.
            const std::size_t from = i;
            while (count - i >= 160) {
                const __m512i a = _mm512_loadu_si512(units + i);
                const __m512i b = _mm512_loadu_si512(units + i + 32);
                if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), c.notAscii) != 0) break;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm512_cvtepi16_epi8(a));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm512_cvtepi16_epi8(b));
                o += 64;
                i += 64;
                before = b;
            }
            if (i == from) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm512_cvtepi16_epi8(u));
                o += 32;
                i += 32;
                before = u;
            }
            continue;
        }
        if (_mm512_cmpgt_epu16_mask(u, c.x7FF) == 0)
            o = encodeTwoByteStep(u, c, o);
        else
            o = encodeStep(u, _mm512_loadu_si512(units + i + 1), before, 32, true, c, o);
        before = u;
        i += 32;
    }
    while (i < count) {
        const unsigned left = static_cast<unsigned>(count - i);
        const unsigned step = left >= 32 ? 32 : left;
        const __m512i u =
            _mm512_maskz_loadu_epi16(static_cast<__mmask32>(lowBits(step)), units + i);
        // Units past the end read as zero, which pairs with nothing.
        const __m512i next = _mm512_maskz_loadu_epi16(
            static_cast<__mmask32>(lowBits(left > 32 ? 32 : left - 1)), units + i + 1);
        if (_mm512_cmpgt_epu16_mask(u, c.x7F) == 0) {
            _mm256_mask_storeu_epi8(o, static_cast<__mmask32>(lowBits(step)),
                                    _mm512_cvtepi16_epi8(u));
            o += step;
        } else {
            o = encodeStep(u, next, before, step, false, c, o);
        }
        before = u;
        i += step;
    }
    *out = o;
    return i;
}

}  // namespace

// 64 units a step while they are all ASCII, then toUtf8Mixed: surrogate pairs become four
// bytes, unpaired surrogates their three-byte form (encodeStep).
KORVANE_AVX512 std::size_t toUtf8Avx512(const char16_t *units, std::size_t i, std::size_t count,
                                        char **out) {
    char *o = *out;
    const __m512i notAscii = _mm512_set1_epi16(static_cast<short>(0xFF80));
    const __m512i lowBytes = _mm512_load_si512(kEncode.lowBytes);
    while (count - i >= 64) {
        const __m512i a = _mm512_loadu_si512(units + i);
        const __m512i b = _mm512_loadu_si512(units + i + 32);
        if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), notAscii) != 0) break;
        _mm512_storeu_si512(o, _mm512_permutex2var_epi8(a, lowBytes, b));
        o += 64;
        i += 64;
    }
    *out = o;
    return i == count ? i : toUtf8Mixed(units, i, count, out);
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
