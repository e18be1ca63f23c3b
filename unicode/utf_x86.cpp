// The UTF conversion kernels of x86-64. SSE2 (every x86-64 processor) converts runs of ASCII 16
// at a time. AVX2, where the processor has it (compiled for it by target attributes on its own
// functions), converts ASCII 32 at a time and mixed one-, two- and three-byte text 16
// characters a step, with byte shuffles driven by tables made at compile time. Surrogates,
// four-byte sequences, ill-formed bytes and zero bytes are left to the plain steps.
//
// Every kernel reads only inside its input and writes only inside the room its caller has:
// 3 units' worth of bytes per unit for UTF-8 (it stops 32 units before the end), one unit per
// byte for UTF-16 (it stops 32 bytes before the end).
#include <immintrin.h>

#include <array>
#include <cstring>

#include "utf_arch.h"
#include "utf_rules.h"

#define KORVANE_AVX2 __attribute__((target("avx2,popcnt")))

namespace korvane {
namespace {

// ---- Tables ---------------------------------------------------------------------------------

// UTF-16 to UTF-8, four units a 128-bit lane, each unit's bytes in the low bytes of its 32-bit
// slot. Index: bit k set when unit k needs two bytes or more, bit 4 + k when it needs three. The
// control gathers the bytes each unit uses, in order; `length` is their number.
struct PackTable {
    alignas(16) uint8_t control[256][16];
    uint8_t length[256];
};

constexpr PackTable makePackTable() {
    PackTable t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned bytes = (index >> (4 + k)) & 1 ? 3 : (index >> k) & 1 ? 2 : 1;
            for (unsigned b = 0; b < bytes; ++b)
                t.control[index][out++] = uint8_t(4 * k + b);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < 16; ++p)
            t.control[index][p] = 0x80;
    }
    return t;
}

constexpr PackTable kPack = makePackTable();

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

// ---- SSE2: ASCII ------------------------------------------------------------------------------

inline __m128i load16(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
inline void store16(void *p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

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

constexpr UtfKernels kSse2Kernels = {1, toUtf8Sse2, toUtf16Sse2, nullptr};

// ---- AVX2 -------------------------------------------------------------------------------------

KORVANE_AVX2 inline __m256i load32(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
KORVANE_AVX2 inline void store32(void *p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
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

// b in [lo, hi], unsigned.
KORVANE_AVX2 inline __m256i inRange(__m256i b, uint8_t lo, uint8_t hi) {
    const __m256i t = _mm256_sub_epi8(b, _mm256_set1_epi8(static_cast<char>(lo)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(hi - lo))), t);
}

KORVANE_AVX2 inline unsigned bits(__m256i m) {
    return static_cast<unsigned>(_mm256_movemask_epi8(m));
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
    for (; i < count; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            n += 1;
        } else if (u < 0x800) {
            n += 2;
        } else if (utf_rules::isHighSurrogate(u) && i + 1 < count &&
                   utf_rules::isLowSurrogate(units[i + 1])) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

constexpr UtfKernels kAvx2Kernels = {2, toUtf8Avx2, toUtf16Avx2, utf8LengthAvx2};

}  // namespace

namespace arch {

int bestUtfLevel() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 2 : 1;
}

const UtfKernels *utfKernelsForLevel(int level) {
    switch (level) {
        case 1:
            return &kSse2Kernels;
        case 2:
            return &kAvx2Kernels;
        default:
            return nullptr;
    }
}

}  // namespace arch
}  // namespace korvane
