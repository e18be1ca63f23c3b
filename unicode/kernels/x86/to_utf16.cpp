// UTF-8 to UTF-16 on x86-64. SSE2 (every x86-64 processor) converts runs of ASCII 16 at a time.
// AVX2 converts ASCII 32 at a time and one-, two- and three-byte sequences 16 characters a
// step, with byte shuffles driven by a table made at compile time. Four-byte sequences,
// ill-formed bytes and zero bytes are left to the plain steps. AVX-512 converts every
// well-formed sequence, four-byte ones included, 64 bytes a step, and leaves only ill-formed
// bytes and zero bytes to the plain steps.
//
// Every kernel reads only inside its input and writes only inside the room its caller has: one
// unit per byte (AVX2 stops 32 bytes before the end; AVX-512 reads and writes with masks there).
#include <array>
#include <cstring>

#include "simd/tables.h"
#include "simd/utf8.h"
#include "unicode/kernels/x86/vector.h"
#include "unicode/kernels/x86/x86.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_x86 {
namespace {

using simd::kKeep;

// b in [lo, hi], unsigned.
KORVANE_AVX2 inline __m256i inRange(__m256i b, uint8_t lo, uint8_t hi) {
    const __m256i t = _mm256_sub_epi8(b, _mm256_set1_epi8(static_cast<char>(lo)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(hi - lo))), t);
}

}  // namespace

std::size_t toUtf16Sse2(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out) {
    char16_t *o = *out;
    const __m128i zero = _mm_setzero_si128();
    while (count - i >= 32) {
        const __m128i v = load16(bytes + i);
        const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v)) |
                              static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        // The ASCII before the first byte that is not: widen the whole vector, keep that much.
        store16(o, _mm_unpacklo_epi8(v, zero));
        store16(o + 8, _mm_unpackhi_epi8(v, zero));
        const unsigned ascii = stop == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stop));
        o += ascii;
        i += ascii;
        if (ascii != 16) break;
    }
    *out = o;
    return i;
}

KORVANE_AVX2 std::size_t toUtf16Avx2(const uint8_t *bytes, std::size_t i, std::size_t count,
                                     char16_t **out) {
    char16_t *o = *out;
    const __m256i zero = _mm256_setzero_si256();
    while (count - i >= 32) {
        const __m256i v = load32(bytes + i);
        const unsigned stop = bits(v) | bits(_mm256_cmpeq_epi8(v, zero));
        if (stop == 0) {
            store32(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            store32(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
            o += 32;
            i += 32;
            continue;
        }
        if ((stop & 0xFFFF) == 0) {
            // Sixteen ASCII bytes or more: widen the whole vector, keep that much.
            store32(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            store32(o + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
            const unsigned ascii = static_cast<unsigned>(__builtin_ctz(stop));
            o += ascii;
            i += ascii;
            continue;
        }
        // Sixteen positions of one-, two- and three-byte sequences (utf8_window.h).
        const unsigned cont = bits(inRange(v, 0x80, 0xBF));
        const unsigned lead2 = bits(inRange(v, 0xC2, 0xDF));
        const unsigned lead3 = bits(inRange(v, 0xE0, 0xEF));
        const unsigned ascii = bits(inRange(v, 0x01, 0x7F));
        const unsigned e0 = bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))));
        const unsigned low = bits(inRange(v, 0x80, 0x9F));
        const simd::Utf8Window w =
            simd::check_utf8_window(cont, lead2, lead3, ascii, e0, low);
        if (w.take == 0) break;

        const __m256i b0 = _mm256_cvtepu8_epi16(load16(bytes + i));
        const __m256i b1 = _mm256_cvtepu8_epi16(load16(bytes + i + 1));
        const __m256i b2 = _mm256_cvtepu8_epi16(load16(bytes + i + 2));
        const __m256i x3F = _mm256_set1_epi16(0x3F);
        const __m256i as2 =
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6),
                            _mm256_and_si256(b1, x3F));
        const __m256i as3 =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12),
                                            _mm256_slli_epi16(_mm256_and_si256(b1, x3F), 6)),
                            _mm256_and_si256(b2, x3F));
        const __m256i is2 = _mm256_and_si256(_mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xBF)),
                                             _mm256_cmpgt_epi16(_mm256_set1_epi16(0xE0), b0));
        const __m256i is3 = _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0xDF));
        const __m256i units = _mm256_blendv_epi8(_mm256_blendv_epi8(b0, as2, is2), as3, is3);
        const __m256i control = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.control[w.keep & 0xFF]))),
            _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.control[w.keep >> 8])), 1);
        const __m256i packed = _mm256_shuffle_epi8(units, control);
        store16(o, _mm256_castsi256_si128(packed));
        o += __builtin_popcount(w.keep & 0xFF);
        store16(o, _mm256_extracti128_si256(packed, 1));
        o += __builtin_popcount(w.keep >> 8);
        i += w.take;
        if (w.take != w.end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_x86

namespace korvane::utf_x86 {
namespace {

// The byte permutes that read, for each of the 32 positions of one half of a 64-byte block (and
// of the 64 bytes after it, index 64 up), the bytes a sequence starting there is made of: `pair`
// puts the position's own byte in the high byte of a 16-bit slot and the byte after it in the low
// byte, `third` the byte two after it in the low byte.
struct PositionControls {
    alignas(64) uint8_t pair[2][64];
    alignas(64) uint8_t third[2][64];
};

constexpr PositionControls makePositionControls() {
    PositionControls t{};
    for (unsigned half = 0; half < 2; ++half) {
        for (unsigned k = 0; k < 32; ++k) {
            const unsigned at = 32 * half + k;
            t.pair[half][2 * k] = uint8_t(at + 1);
            t.pair[half][2 * k + 1] = uint8_t(at);
            t.third[half][2 * k] = uint8_t(at + 2);
            t.third[half][2 * k + 1] = uint8_t(at + 2);
        }
    }
    return t;
}

inline constexpr PositionControls kPositions = makePositionControls();

// The constants of the steps, made once a call and held in registers.
struct DecodeConstants {
    __m512i pair[2];
    __m512i third[2];
    __m512i x3F, x1F3F, weights, x0800, xC000, xE000, xF000, xD7C0, xD800, xDBFF, xDC00;
    __m512i signedC0, xC2, xE0, xF0;
};

KORVANE_AVX512 KORVANE_INLINE DecodeConstants decodeConstants() {
    DecodeConstants c;
    for (unsigned half = 0; half < 2; ++half) {
        c.pair[half] = pinned(_mm512_load_si512(kPositions.pair[half]));
        c.third[half] = pinned(_mm512_load_si512(kPositions.third[half]));
    }
    c.x3F = pinned(_mm512_set1_epi16(0x3F));
    c.x1F3F = pinned(_mm512_set1_epi16(0x1F3F));
    c.weights = pinned(_mm512_set1_epi16(0x4001));  // the low byte once, the high one 64 times
    c.x0800 = pinned(_mm512_set1_epi16(0x0800));
    c.xC000 = pinned(_mm512_set1_epi16(static_cast<short>(0xC000)));
    c.xE000 = pinned(_mm512_set1_epi16(static_cast<short>(0xE000)));
    c.xF000 = pinned(_mm512_set1_epi16(static_cast<short>(0xF000)));
    c.xD7C0 = pinned(_mm512_set1_epi16(static_cast<short>(0xD7C0)));
    c.xD800 = pinned(_mm512_set1_epi16(static_cast<short>(0xD800)));
    c.xDBFF = pinned(_mm512_set1_epi16(static_cast<short>(0xDBFF)));
    c.xDC00 = pinned(_mm512_set1_epi16(static_cast<short>(0xDC00)));
    c.signedC0 = pinned(_mm512_set1_epi8(static_cast<char>(0xC0)));
    c.xC2 = pinned(_mm512_set1_epi8(static_cast<char>(0xC2)));
    c.xE0 = pinned(_mm512_set1_epi8(static_cast<char>(0xE0)));
    c.xF0 = pinned(_mm512_set1_epi8(static_cast<char>(0xF0)));
    return c;
}

// What a block of 64 bytes holds, one bit a byte, by the rules of utf_rules::leadInfo: C2-DF
// start two bytes, E0-EF three, F0-F4 four (F5-FF are taken as four here, and the value check
// of unitsAt refuses them); zero is no character here.
struct Classes {
    uint64_t ascii;     // 01-7F
    uint64_t cont;      // 80-BF
    uint64_t lead2;     // C2 up: a sequence of two bytes or more
    uint64_t lead3;     // E0 up: three or more
    uint64_t lead4;     // F0 up: four
    uint64_t expected;  // continuation bytes the block's own leads call for
    uint64_t spill;     // those past its end, from bit 0 for the next block's first byte
};

KORVANE_AVX512 KORVANE_INLINE Classes classify(__m512i v, const DecodeConstants &c) {
    Classes k;
    k.ascii = _mm512_cmpgt_epi8_mask(v, _mm512_setzero_si512());
    k.cont = _mm512_cmplt_epi8_mask(v, c.signedC0);
    k.lead2 = _mm512_cmpge_epu8_mask(v, c.xC2);
    k.lead3 = _mm512_cmpge_epu8_mask(v, c.xE0);
    k.lead4 = _mm512_cmpge_epu8_mask(v, c.xF0);
    k.expected = k.lead2 << 1 | k.lead3 << 2 | k.lead4 << 3;
    k.spill = k.lead2 >> 63 | k.lead3 >> 62 | k.lead4 >> 61;
    return k;
}

// The UTF-16 unit of each of the 32 positions of half `half` of the block `v` (`after` holds the
// 64 bytes after it), read as if a sequence started there; a position of `low` (the third byte of
// a four-byte sequence) gives the sequence's low surrogate instead, from that byte and the next,
// the lead the high one. The units of the positions that start nothing are of no use. `bad` gets
// the leads whose value is out of range for their length: E0 with a second byte below A0 (under
// U+0800), F0 with one below 90 (under U+10000), F4 with one from 90 and F5-FF (above U+10FFFF).
KORVANE_AVX512 KORVANE_INLINE __m512i unitsAt(__m512i v, __m512i after, unsigned half,
                                              __mmask32 low, const DecodeConstants &c,
                                              __mmask32 &bad) {
    const __m512i pair = _mm512_permutex2var_epi8(v, c.pair[half], after);
    const __m512i third = _mm512_permutex2var_epi8(v, c.third[half], after);
    const __mmask32 single = _mm512_cmplt_epu16_mask(pair, c.xC000);
    const __mmask32 three = _mm512_cmpge_epu16_mask(pair, c.xE000);
    const __mmask32 four = _mm512_cmpge_epu16_mask(pair, c.xF000);
    // (lead & 1F) << 6 | second & 3F; three bytes: that << 6 | third & 3F, which keeps the lead's
    // low four bits; four bytes: the high surrogate is that >> 4, plus D800 - (10000 >> 10).
    const __m512i two = _mm512_maddubs_epi16(_mm512_and_si512(pair, c.x1F3F), c.weights);
    __m512i u = _mm512_mask_srli_epi16(two, single, pair, 8);
    u = _mm512_mask_add_epi16(u, three, _mm512_slli_epi16(two, 6), _mm512_and_si512(third, c.x3F));
    u = _mm512_mask_srli_epi16(u, four, u, 4);
    u = _mm512_mask_add_epi16(u, four, u, c.xD7C0);
    // The third byte's low four bits and the fourth's six, under DC00 (bit 10 is set either way).
    u = _mm512_mask_mov_epi16(u, low, _mm512_or_si512(two, c.xDC00));
    bad = _mm512_mask_cmplt_epu16_mask(three, u, c.x0800) |
          _mm512_mask_cmplt_epu16_mask(four, u, c.xD800) |
          _mm512_mask_cmpgt_epu16_mask(four, u, c.xDBFF);
    return u;
}

// Stores the units of the positions of `keep` (32 positions) at `o`: a whole vector when
// `whole`, else exactly those units; returns the new end.
KORVANE_AVX512 KORVANE_INLINE char16_t *storeKept(__m512i units, uint32_t keep, bool whole,
                                                  char16_t *o) {
    const __m512i packed = _mm512_maskz_compress_epi16(keep, units);
    const unsigned n = static_cast<unsigned>(__builtin_popcount(keep));
    if (whole)
        _mm512_storeu_si512(o, packed);
    else
        _mm512_mask_storeu_epi16(o, static_cast<__mmask32>(lowBits(n)), packed);
    return o + n;
}

KORVANE_AVX512 KORVANE_INLINE void widenAscii(__m512i v, char16_t *o) {
    _mm512_storeu_si512(o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_storeu_si512(o + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
}

}  // namespace

// 64 bytes a step, each position read as the start of a sequence (unitsAt) and the units of
// the positions that start one kept by a compress, 32 positions at a time; a four-byte sequence
// gives its high surrogate at its lead and its low one at its third byte. Away from the end, a
// step checks the sequences that run into the next block against its bytes and converts every
// sequence that starts in its block, so steps advance by 64 bytes whatever the text and the next
// load need not wait for this step's checks; the continuation bytes of the next block that the
// last sequence took are known from `spill` (and a low surrogate whose third byte is there is
// that block's, or written on the way out). A block with a fault goes to the careful steps,
// which read with a mask up to the end of the input and convert the sequences up to the first
// fault (a zero byte, or the end of the input, which reads as zero), leaving the fault to the
// plain steps. ASCII blocks are widened whole.
KORVANE_AVX512 std::size_t toUtf16Avx512(const uint8_t *bytes, std::size_t i, std::size_t count,
                                         char16_t **out) {
    char16_t *o = *out;
    const DecodeConstants c = decodeConstants();
    if (count - i >= 128) {
        uint64_t taken = 0;    // the block's first bytes, converted with the block before
        uint64_t lowNext = 0;  // the block's low surrogates of the block before's sequences
        while (count - i >= 128) {
            const __m512i v = _mm512_loadu_si512(bytes + i);
            if (_mm512_cmpgt_epi8_mask(v, _mm512_setzero_si512()) == ~uint64_t{0}) {
                widenAscii(v, o);
                o += 64;
                i += 64;
                taken = 0;  // a block that begins with continuation bytes is not ASCII
                lowNext = 0;
                continue;
            }
            const Classes k = classify(v, c);
            const __m512i after = _mm512_loadu_si512(bytes + i + 64);
            const uint64_t contAfter = _mm512_cmplt_epi8_mask(after, c.signedC0);
            const uint64_t low = k.lead4 << 2 | lowNext;
            __mmask32 bad0 = 0;
            __mmask32 bad1 = 0;
            const __m512i u0 = unitsAt(v, after, 0, static_cast<__mmask32>(low), c, bad0);
            const __m512i u1 = unitsAt(v, after, 1, static_cast<__mmask32>(low >> 32), c, bad1);
            const uint64_t errors = ~(k.ascii | k.cont | k.lead2) |
                                    (k.cont ^ (k.expected | taken)) | (k.spill & ~contAfter) |
                                    bad0 | bad1;
            if (errors != 0) break;
            const uint64_t keep = ~k.cont | low;
            o = storeKept(u0, static_cast<uint32_t>(keep), true, o);
            o = storeKept(u1, static_cast<uint32_t>(keep >> 32), true, o);
            i += 64;
            taken = k.spill;
            lowNext = k.lead4 >> 62;
        }
        if (lowNext != 0) {
            const std::size_t at = i + (lowNext & 1 ? 0 : 1);
            *o++ = static_cast<char16_t>(0xDC00 | (bytes[at] & 0x0F) << 6 | (bytes[at + 1] & 0x3F));
        }
        i += static_cast<unsigned>(__builtin_popcountll(taken));
    }
    while (i < count) {
        const std::size_t left = count - i;
        const __m512i v = left >= 64 ? _mm512_loadu_si512(bytes + i)
                                     : _mm512_maskz_loadu_epi8(lowBits(unsigned(left)), bytes + i);
        const Classes k = classify(v, c);
        if (k.ascii == ~uint64_t{0}) {
            widenAscii(v, o);
            o += 64;
            i += 64;
            continue;
        }
        // A sequence that starts in the block and ends after it waits for the next step.
        const uint64_t unfinished = (k.lead2 & uint64_t{1} << 63) | (k.lead3 & uint64_t{3} << 62) |
                                    (k.lead4 & uint64_t{7} << 61);
        const unsigned end =
            unfinished == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(unfinished));
        const uint64_t low = k.lead4 << 2;
        __mmask32 bad0 = 0;
        __mmask32 bad1 = 0;
        const __m512i none = _mm512_setzero_si512();
        const __m512i u0 = unitsAt(v, none, 0, static_cast<__mmask32>(low), c, bad0);
        const __m512i u1 = unitsAt(v, none, 1, static_cast<__mmask32>(low >> 32), c, bad1);
        const uint64_t bad = uint64_t{bad1} << 32 | bad0;
        const uint64_t errors =
            ((~(k.ascii | k.cont | k.lead2) | (k.cont ^ k.expected) | bad) & lowBits(end)) |
            (k.expected & ~k.cont);
        unsigned take = end;
        if (errors != 0) {
            // Before a fault that no sequence expects, everything is whole and well-formed;
            // before one a sequence expects, everything up to that sequence's lead.
            const unsigned e = static_cast<unsigned>(__builtin_ctzll(errors));
            take = e;
            if ((k.expected >> e) & 1) {
                const uint64_t before = ~k.cont & lowBits(e);
                take = before == 0 ? 0 : 63 - static_cast<unsigned>(__builtin_clzll(before));
            }
        }
        const uint64_t keep = (~k.cont | low) & lowBits(take);
        // Room for whole-vector stores: the units written never outnumber the bytes read.
        const bool whole = left >= 64;
        o = storeKept(u0, static_cast<uint32_t>(keep), whole, o);
        o = storeKept(u1, static_cast<uint32_t>(keep >> 32), whole, o);
        i += take;
        if (take != end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_x86
