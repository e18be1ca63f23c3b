// UTF-8 to UTF-16 on x86-64. SSE2 (every x86-64 processor) converts runs of ASCII 16 at a time.
// AVX2 converts ASCII 32 at a time and one-, two- and three-byte sequences 16 characters a
// step, with byte shuffles driven by a table made at compile time. Four-byte sequences,
// ill-formed bytes and zero bytes are left to the plain steps.
//
// Every kernel reads only inside its input and writes only inside the room its caller has: one
// unit per byte (it stops 32 bytes before the end).
#include <array>
#include <cstring>

#include "kernels/x86/vector.h"
#include "kernels/x86/x86.h"
#include "utf_rules.h"

namespace korvane::utf_x86 {
namespace {

// UTF-8 to UTF-16: keeps the 16-bit slots whose bit is set in an 8-bit mask, in order.
struct KeepTable {
    alignas(16) uint8_t control[256][16];
};

constexpr KeepTable makeKeepTable() {
    KeepTable t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned out = 0;
        for (unsigned slot = 0; slot < 8; ++slot) {
            if ((mask >> slot) & 1) {
                t.control[mask][out++] = uint8_t(2 * slot);
                t.control[mask][out++] = uint8_t(2 * slot + 1);
            }
        }
        for (unsigned p = out; p < 16; ++p)
            t.control[mask][p] = 0x80;
    }
    return t;
}

constexpr KeepTable kKeep = makeKeepTable();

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
        // Sixteen positions of one-, two- and three-byte sequences, checked by the rules of
        // utf_rules::leadInfo for these leads: C2-DF take one continuation byte and E0-EF two,
        // E0's first one from A0 (ED takes the generalised surrogate forms too). The window
        // ends after the last sequence that starts in its first sixteen bytes.
        const unsigned cont = bits(inRange(v, 0x80, 0xBF));
        const unsigned lead2 = bits(inRange(v, 0xC2, 0xDF)) & 0xFFFF;
        const unsigned lead3 = bits(inRange(v, 0xE0, 0xEF)) & 0xFFFF;
        const unsigned ascii = bits(inRange(v, 0x01, 0x7F));
        const unsigned e0 = bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))));
        const unsigned low = bits(inRange(v, 0x80, 0x9F));
        const unsigned end = 16 + static_cast<unsigned>(__builtin_ctz(~(cont >> 16) | 0x10000));
        const unsigned inside = end >= 32 ? ~0u : (1u << end) - 1;
        const unsigned expected = lead2 << 1 | lead3 << 1 | lead3 << 2;
        const unsigned handled = ascii | cont | lead2 | lead3;
        const unsigned errors =
            ((~handled | (cont ^ expected) | (e0 << 1 & low)) & inside) | (expected & ~cont);
        // With an error at e, the sequences before the last one to start ahead of e are whole
        // and well-formed: take those, and leave the rest to the plain steps.
        unsigned take = end;
        if (errors != 0) {
            const unsigned e = static_cast<unsigned>(__builtin_ctz(errors));
            const unsigned starts = ~cont & ((1u << e) - 1);
            if (starts == 0) break;
            take = 31 - static_cast<unsigned>(__builtin_clz(starts));
            if (take == 0) break;
        }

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
        const unsigned keep = ~cont & (take >= 16 ? 0xFFFFu : (1u << take) - 1);
        const __m256i control = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.control[keep & 0xFF]))),
            _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.control[keep >> 8])), 1);
        const __m256i packed = _mm256_shuffle_epi8(units, control);
        store16(o, _mm256_castsi256_si128(packed));
        o += __builtin_popcount(keep & 0xFF);
        store16(o, _mm256_extracti128_si256(packed, 1));
        o += __builtin_popcount(keep >> 8);
        i += take;
        if (take != end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_x86
