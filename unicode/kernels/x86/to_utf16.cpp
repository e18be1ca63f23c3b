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

#include "kernels/gather_tables.h"
#include "kernels/utf8_window.h"
#include "kernels/x86/vector.h"
#include "kernels/x86/x86.h"
#include "utf_rules.h"

namespace korvane::utf_x86 {
namespace {

using utf_kernels::kKeep;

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
        const utf_kernels::Utf8Window w =
            utf_kernels::checkUtf8Window(cont, lead2, lead3, ascii, e0, low);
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

// Bytes in [lo, hi], unsigned, as a mask.
KORVANE_AVX512 KORVANE_INLINE uint64_t inRange64(__m512i b, uint8_t lo, uint8_t hi) {
    const __m512i t = _mm512_sub_epi8(b, _mm512_set1_epi8(static_cast<char>(lo)));
    return _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(static_cast<char>(hi - lo)));
}

// Up to sixteen well-formed sequences of `block` (and of the 64 bytes `after` it, where the
// last ones end), starting at the byte offsets in bytes `first` to `first + 15` of `starts`
// (`chars` of them, 0-16), to UTF-16 at `o`; returns the new end. Each sequence's four bytes from
// its start are gathered into a 32-bit slot, the lead in the low byte; the payload bits are joined
// as if the sequence had four bytes and shifted down by six bits for each byte it lacks, and a mask
// by length clears the lead's marker bits and what the shift brought in from the bytes after the
// sequence.
KORVANE_AVX512 KORVANE_INLINE char16_t *decodeSixteen(__m512i block, __m512i after, __m512i starts,
                                                      unsigned first, unsigned chars, bool whole,
                                                      char16_t *o) {
    // Byte 4k + j of the control is the offset of sequence k, plus j.
    const __m512i spread = _mm512_add_epi8(
        _mm512_set1_epi8(static_cast<char>(first)),
        _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11,
                        11, 10, 10, 10, 10, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5,
                        5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0));
    const __m512i control =
        _mm512_add_epi8(_mm512_permutexvar_epi8(spread, starts), _mm512_set1_epi32(0x03020100));
    const __m512i gathered = _mm512_permutex2var_epi8(block, control, after);
    const __m512i lead = _mm512_and_si512(gathered, _mm512_set1_epi32(0xFF));
    const __mmask16 two = _mm512_cmpge_epu32_mask(lead, _mm512_set1_epi32(0xC0));
    const __mmask16 three = _mm512_cmpge_epu32_mask(lead, _mm512_set1_epi32(0xE0));
    const __mmask16 four = _mm512_cmpge_epu32_mask(lead, _mm512_set1_epi32(0xF0));
    // Lead & 0x7F, continuations & 0x3F: b0 << 18 | b1 << 12 | b2 << 6 | b3.
    const __m512i payload = _mm512_and_si512(gathered, _mm512_set1_epi32(0x3F3F3F7F));
    const __m512i pairs = _mm512_maddubs_epi16(payload, _mm512_set1_epi16(0x0140));
    const __m512i joined = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    // Shift 18 - 6 * (length - 1); keep 7, 11, 16 or 21 bits.
    const __m512i six = _mm512_set1_epi32(6);
    __m512i shift = _mm512_set1_epi32(18);
    shift = _mm512_mask_sub_epi32(shift, two, shift, six);
    shift = _mm512_mask_sub_epi32(shift, three, shift, six);
    shift = _mm512_mask_sub_epi32(shift, four, shift, six);
    __m512i keep = _mm512_set1_epi32(0x7F);
    keep = _mm512_mask_mov_epi32(keep, two, _mm512_set1_epi32(0x7FF));
    keep = _mm512_mask_mov_epi32(keep, three, _mm512_set1_epi32(0xFFFF));
    keep = _mm512_mask_mov_epi32(keep, four, _mm512_set1_epi32(0x1FFFFF));
    const __m512i c = _mm512_and_si512(_mm512_srlv_epi32(joined, shift), keep);
    // Four-byte sequences: the high surrogate in the low half, the low one in the high half.
    const __m512i high = _mm512_add_epi32(_mm512_srli_epi32(c, 10), _mm512_set1_epi32(0xD7C0));
    const __m512i low =
        _mm512_or_si512(_mm512_and_si512(c, _mm512_set1_epi32(0x3FF)), _mm512_set1_epi32(0xDC00));
    const __m512i units =
        _mm512_mask_blend_epi32(four, c, _mm512_or_si512(high, _mm512_slli_epi32(low, 16)));
    // The units to keep: the low half of each slot in use, the high half of a pair's.
    const __mmask16 live = static_cast<__mmask16>(lowBits(chars));
    const __m512i used = _mm512_maskz_mov_epi32(
        live, _mm512_mask_mov_epi32(_mm512_set1_epi32(0xFFFF), four, _mm512_set1_epi32(-1)));
    const __mmask32 keepUnits = _mm512_test_epi16_mask(used, used);
    const __m512i packed = _mm512_maskz_compress_epi16(keepUnits, units);
    const unsigned n = static_cast<unsigned>(__builtin_popcount(keepUnits));
    if (whole)
        _mm512_storeu_si512(o, packed);
    else
        _mm512_mask_storeu_epi16(o, static_cast<__mmask32>(lowBits(n)), packed);
    return o + n;
}

// Up to 32 well-formed sequences of one, two or three bytes, as decodeSixteen, in 16-bit slots:
// one unit each, so nothing is compressed.
KORVANE_AVX512 KORVANE_INLINE char16_t *decodeThirtyTwo(__m512i block, __m512i after,
                                                        __m512i starts, unsigned first,
                                                        unsigned chars, bool whole, char16_t *o) {
    // Bytes 2k and 2k + 1 of the controls are the offset of sequence k plus 0 and 1, or 2
    // and 3.
    const __m512i spread =
        _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(first)),
                        _mm512_set_epi8(31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24,
                                        24, 23, 23, 22, 22, 21, 21, 20, 20, 19, 19, 18, 18, 17, 17,
                                        16, 16, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9,
                                        9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0));
    const __m512i at = _mm512_permutexvar_epi8(spread, starts);
    const __m512i front =
        _mm512_permutex2var_epi8(block, _mm512_add_epi8(at, _mm512_set1_epi16(0x0100)), after);
    const __m512i back =
        _mm512_permutex2var_epi8(block, _mm512_add_epi8(at, _mm512_set1_epi16(0x0302)), after);
    const __m512i lead = _mm512_and_si512(front, _mm512_set1_epi16(0xFF));
    const __m512i x3F = _mm512_set1_epi16(0x3F);
    const __m512i second = _mm512_and_si512(_mm512_srli_epi16(front, 8), x3F);
    const __m512i third = _mm512_and_si512(back, x3F);
    const __mmask32 two = _mm512_cmpge_epu16_mask(lead, _mm512_set1_epi16(0xC0));
    const __mmask32 three = _mm512_cmpge_epu16_mask(lead, _mm512_set1_epi16(0xE0));
    const __m512i as2 = _mm512_or_si512(
        _mm512_slli_epi16(_mm512_and_si512(lead, _mm512_set1_epi16(0x1F)), 6), second);
    // The shift by 12 keeps the lead's low four bits.
    const __m512i as3 = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi16(lead, 12), _mm512_slli_epi16(second, 6)), third);
    const __m512i units =
        _mm512_mask_blend_epi16(three, _mm512_mask_blend_epi16(two, lead, as2), as3);
    if (whole)
        _mm512_storeu_si512(o, units);
    else
        _mm512_mask_storeu_epi16(o, static_cast<__mmask32>(lowBits(chars)), units);
    return o + chars;
}

// What a block of 64 bytes holds, one bit a byte, by the rules of utf_rules::leadInfo: C2-DF
// take one continuation byte, E0-EF two, F0-F4 three; the second byte of E0 from A0, of F0 from
// 90, of F4 up to 8F; ED takes the generalised surrogate forms too; zero is no character here.
struct Classes {
    uint64_t ascii;
    uint64_t cont;
    uint64_t lead4;
    uint64_t expected;    // continuation bytes the block's own leads call for
    uint64_t spill;       // those past its end, from bit 0 for the next block's first byte
    uint64_t faults;      // bytes that start nothing, second bytes out of range
    uint64_t unfinished;  // leads whose sequence would end past the block
    unsigned lastLead;    // 1 when byte 63 is E0, 2 when F0, 4 when F4
};

KORVANE_AVX512 KORVANE_INLINE Classes classify(__m512i v) {
    Classes k;
    k.ascii = _mm512_cmpgt_epi8_mask(v, _mm512_setzero_si512());
    k.cont = inRange64(v, 0x80, 0xBF);
    const uint64_t lead2 = inRange64(v, 0xC2, 0xDF);
    const uint64_t lead3 = inRange64(v, 0xE0, 0xEF);
    k.lead4 = inRange64(v, 0xF0, 0xF4);
    const uint64_t e0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0)));
    const uint64_t f0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0)));
    const uint64_t f4 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF4)));
    const uint64_t below90 = inRange64(v, 0x80, 0x8F);
    const uint64_t belowA0 = inRange64(v, 0x80, 0x9F);
    const uint64_t two = lead2 | lead3 | k.lead4;
    const uint64_t three = lead3 | k.lead4;
    k.expected = two << 1 | three << 2 | k.lead4 << 3;
    k.spill = two >> 63 | three >> 62 | k.lead4 >> 61;
    k.unfinished =
        (two & uint64_t{1} << 63) | (three & uint64_t{3} << 62) | (k.lead4 & uint64_t{7} << 61);
    k.faults = ~(k.ascii | k.cont | two) | (e0 << 1 & belowA0) | (f0 << 1 & below90) |
               (f4 << 1 & ~below90);
    k.lastLead = static_cast<unsigned>(e0 >> 63 | (f0 >> 63) << 1 | (f4 >> 63) << 2);
    return k;
}

// Converts the sequences that start at the bits of `starts`, all well-formed, 32 or 16 at a
// time; `after` holds the bytes where the last ones end.
KORVANE_AVX512 KORVANE_INLINE char16_t *decodeStarts(__m512i v, __m512i after, uint64_t starts,
                                                     bool four, bool whole, char16_t *o) {
    const __m512i offsets = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const unsigned chars = static_cast<unsigned>(__builtin_popcountll(starts));
    const __m512i at = _mm512_maskz_compress_epi8(starts, offsets);
    if (!four) {
        // Always two steps (a block has at most 64 sequences): a branch on their number is
        // hard to foresee. The second may write nothing.
        o = decodeThirtyTwo(v, after, at, 0, chars >= 32 ? 32 : chars, whole, o);
        o = decodeThirtyTwo(v, after, at, 32, chars >= 32 ? chars - 32 : 0, whole, o);
    } else {
        for (unsigned first = 0; first < chars; first += 16)
            o = decodeSixteen(v, after, at, first, chars - first >= 16 ? 16 : chars - first, whole,
                              o);
    }
    return o;
}

}  // namespace

// 64 bytes a step. Away from the end, a step checks the sequences that run into the next
// block against its bytes and converts every sequence that starts in its block, so steps
// advance by 64 bytes whatever the text and the next load need not wait for this step's
// checks; the continuation bytes of the next block that the last sequence took are known from
// `spill`. A block with a fault goes to the careful steps, which read with a mask up to the end
// of the input and convert the sequences up to the first fault (a zero byte, or the end of the
// input, which reads as zero), leaving the fault to the plain steps. ASCII blocks are widened
// whole. The sequences are converted 32 a time by decodeThirtyTwo, or 16 a time by
// decodeSixteen where there are four-byte ones.
KORVANE_AVX512 std::size_t toUtf16Avx512(const uint8_t *bytes, std::size_t i, std::size_t count,
                                         char16_t **out) {
    char16_t *o = *out;
    if (count - i >= 128) {
        uint64_t taken = 0;  // the block's first bytes, converted with the block before
        while (count - i >= 128) {
            const __m512i v = _mm512_loadu_si512(bytes + i);
            if (_mm512_cmpgt_epi8_mask(v, _mm512_setzero_si512()) == ~uint64_t{0}) {
                _mm512_storeu_si512(o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
                _mm512_storeu_si512(o + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
                o += 64;
                i += 64;
                taken = 0;  // a block that begins with continuation bytes is not ASCII
                continue;
            }
            const __m512i after = _mm512_loadu_si512(bytes + i + 64);
            const Classes k = classify(v);
            // The second byte of a lead at byte 63 is the next block's first.
            const uint8_t second = bytes[i + 64];
            const bool low = (k.lastLead & 1 && second >= 0x80 && second <= 0x9F) ||
                             (k.lastLead & 2 && second >= 0x80 && second <= 0x8F) ||
                             (k.lastLead & 4 && second >= 0x90);
            const uint64_t errors = k.faults | (k.cont ^ (k.expected | taken)) |
                                    (k.spill & ~inRange64(after, 0x80, 0xBF)) | low;
            if (errors != 0) break;
            o = decodeStarts(v, after, ~k.cont, k.lead4 != 0, true, o);
            i += 64;
            taken = k.spill;
        }
        i += static_cast<unsigned>(__builtin_popcountll(taken));
    }
    while (i < count) {
        const std::size_t left = count - i;
        const __m512i v = left >= 64 ? _mm512_loadu_si512(bytes + i)
                                     : _mm512_maskz_loadu_epi8(lowBits(unsigned(left)), bytes + i);
        const Classes k = classify(v);
        if (k.ascii == ~uint64_t{0}) {
            _mm512_storeu_si512(o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
            _mm512_storeu_si512(o + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
            o += 64;
            i += 64;
            continue;
        }
        // A sequence that starts in the block and ends after it waits for the next step.
        const unsigned end =
            k.unfinished == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(k.unfinished));
        const uint64_t errors =
            ((k.faults | (k.cont ^ k.expected)) & lowBits(end)) | (k.expected & ~k.cont);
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
        const uint64_t starts = ~k.cont & lowBits(take);
        // Room for whole-vector stores: the units written never outnumber the bytes read.
        o = decodeStarts(v, v, starts, (k.lead4 & starts) != 0, left >= 96, o);
        i += take;
        if (take != end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_x86
