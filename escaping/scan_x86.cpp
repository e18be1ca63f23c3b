// The scan kernels of x86-64: 16 bytes a step with SSE2 (part of every x86-64 processor) and
// 32 bytes a step with AVX2 where the processor has it. The AVX2 code is compiled for AVX2 by
// target attributes on its own functions, so the rest of the library runs on any x86-64.
//
// Every kernel reads only bytes inside [src, src + size): near the end it loads the last full
// vector of the input again, overlapping what it has seen, and ignores the bytes before `i`.
// Inputs shorter than one vector go to the plain loop.
#include <immintrin.h>

#include <cstring>

#include "scan.h"
#include "scan_arch.h"

#define KORVANE_AVX2 __attribute__((target("avx2")))

namespace korvane {
namespace {

inline unsigned first_bit(uint32_t mask) {
    return static_cast<unsigned>(__builtin_ctz(mask));
}

// ---- Whole blocks ------------------------------------------------------------------------------

// Escapes blocks of two vectors (2 * W bytes) while at least two blocks of input remain (runs are
// moved with full-width loads from inside the input) and the buffer has kRoom to spare. The run
// before each stop is stored with full-width moves (their tail is overwritten by what follows),
// each replacement with one 8-byte move. `Classifier` gives the stops of a vector as bits
// (`mask`) and moves one vector (`copy`). Without a handler (`Handled` false) no stop needs one.
template <bool Handled, class Classifier>
inline __attribute__((always_inline)) uint64_t escape_blocks_with(const Classifier &c,
                                                                  const BlockEscaper &e,
                                                                  mox_buf *ob, const uint8_t *src,
                                                                  uint64_t p, uint64_t size) {
    constexpr uint64_t W = Classifier::kWidth;
    constexpr uint64_t kBlock = 2 * W;
    // A block's runs (one block) with the overhang of their last move, 8 bytes for each of at
    // most one stop per byte, and the terminator.
    constexpr uint64_t kRoom = 2 * kBlock + 8 * kBlock + 1;
    if (ob->capacity - ob->length < kRoom || size - p < 2 * kBlock) return p;
    uint8_t *const base = reinterpret_cast<uint8_t *>(ob->bytes);
    uint8_t *out = base + ob->length;
    uint8_t *const limit = base + ob->capacity - kRoom;
    while (size - p >= 2 * kBlock && out <= limit) {
        uint64_t m = c.mask(src + p) | static_cast<uint64_t>(c.mask(src + p + W)) << W;
        if (m == 0) {
            c.copy(out, src + p);
            c.copy(out + W, src + p + W);
            out += kBlock;
            p += kBlock;
            continue;
        }
        uint64_t q = p;  // first byte not yet written
        do {
            const uint64_t j = p + static_cast<unsigned>(__builtin_ctzll(m));
            m &= m - 1;
            if (Handled && j < q) continue;  // consumed by the stop before
            c.copy(out, src + q);
            if (j - q > W) c.copy(out + W, src + q + W);  // a long run: seldom
            out += j - q;
            const uint8_t b = src[j];
            if (!Handled || e.length[b] != kStopNeedsHandler) {
                std::memcpy(out, e.text[b], 8);
                out += e.length[b];
                q = j + 1;
            } else {
                out += e.handler(src, j, size, out, &q);
            }
        } while (m != 0);
        if (!Handled || q < p + kBlock) {
            c.copy(out, src + q);
            c.copy(out + W, src + q + W);
            out += p + kBlock - q;
            p += kBlock;
        } else {
            p = q;
        }
    }
    ob->length = static_cast<uint64_t>(out - base);
    ob->bytes[ob->length] = 0;
    return p;
}

template <class Classifier>
inline __attribute__((always_inline)) uint64_t escape_blocks_by(const Classifier &c,
                                                                const BlockEscaper &e, mox_buf *ob,
                                                                const uint8_t *src, uint64_t p,
                                                                uint64_t size) {
    if (e.handler == nullptr) return escape_blocks_with<false>(c, e, ob, src, p, size);
    return escape_blocks_with<true>(c, e, ob, src, p, size);
}

// ---- 16 bytes a step (SSE2) -------------------------------------------------------------------

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Membership by ranges: b - lo <= span, unsigned (SSE2 has no byte shuffle).
struct RangesSse2 {
    __m128i lo[kScanMaxRanges];
    __m128i span[kScanMaxRanges];
    unsigned count;

    explicit RangesSse2(const ScanSet &s) : count(s.range_count) {
        for (unsigned k = 0; k < count; ++k) {
            lo[k] = _mm_set1_epi8(static_cast<char>(s.range_lo[k]));
            span[k] = _mm_set1_epi8(static_cast<char>(s.range_span[k]));
        }
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_setzero_si128();
        for (unsigned k = 0; k < count; ++k) {
            const __m128i t = _mm_sub_epi8(v, lo[k]);
            in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(t, span[k]), t));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <unsigned N>
struct SinglesSse2 {
    __m128i b[N];

    explicit SinglesSse2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k)
            b[k] = _mm_set1_epi8(static_cast<char>(s.singles[k]));
    }
    static constexpr uint64_t kWidth = 16;
    uint32_t mask(const uint8_t *p) const { return mask16(load16(p)); }
    static void copy(uint8_t *to, const uint8_t *from) { store16(to, load16(from)); }
    uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <class Classifier>
uint64_t drive_sse2(const Classifier &c, const ScanSet &s, const uint8_t *src, uint64_t i,
                    uint64_t size) {
    if (size < 16) return scan_next_plain(s, src, i, size);
    while (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
    }
    if (i == size) return size;
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

uint64_t next_sse2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_sse2(SinglesSse2<1>(s), s, src, i, size);
        case 2:
            return drive_sse2(SinglesSse2<2>(s), s, src, i, size);
        case 3:
            return drive_sse2(SinglesSse2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return scan_next_plain(s, src, i, size);
    return drive_sse2(RangesSse2(s), s, src, i, size);
}

uint64_t blocks_sse2(const BlockEscaper &e, mox_buf *ob, const uint8_t *src, uint64_t i,
                     uint64_t size) {
    const ScanSet &s = *e.stops;
    switch (s.single_count) {
        case 1:
            return escape_blocks_by(SinglesSse2<1>(s), e, ob, src, i, size);
        case 2:
            return escape_blocks_by(SinglesSse2<2>(s), e, ob, src, i, size);
        case 3:
            return escape_blocks_by(SinglesSse2<3>(s), e, ob, src, i, size);
        default:
            break;
    }
    if (!s.ranges_fit) return i;
    return escape_blocks_by(RangesSse2(s), e, ob, src, i, size);
}

// ---- 32 bytes a step (AVX2) -------------------------------------------------------------------

KORVANE_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

KORVANE_AVX2 inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

KORVANE_AVX2 inline __m256i broadcast16(const uint8_t (&row)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(row)));
}

// Membership by nibble lookup in `Rounds` rounds of eight row classes.
template <unsigned Rounds>
struct NibblesAvx2 {
    __m256i lo[Rounds];
    __m256i hi[Rounds];

    KORVANE_AVX2 explicit NibblesAvx2(const ScanSet &s) {
        for (unsigned r = 0; r < Rounds; ++r) {
            lo[r] = broadcast16(s.nib_lo[r]);
            hi[r] = broadcast16(s.nib_hi[r]);
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i l = _mm256_and_si256(v, nibble);
        const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        __m256i t = _mm256_and_si256(_mm256_shuffle_epi8(lo[0], l), _mm256_shuffle_epi8(hi[0], h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm256_or_si256(
                t, _mm256_and_si256(_mm256_shuffle_epi8(lo[r], l), _mm256_shuffle_epi8(hi[r], h)));
        }
        return ~static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(t, _mm256_setzero_si256())));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i l = _mm_and_si128(v, nibble);
        const __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        __m128i t = _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[0]), l),
                                  _mm_shuffle_epi8(_mm256_castsi256_si128(hi[0]), h));
        for (unsigned r = 1; r < Rounds; ++r) {
            t = _mm_or_si128(t, _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo[r]), l),
                                              _mm_shuffle_epi8(_mm256_castsi256_si128(hi[r]), h)));
        }
        return 0xFFFFu &
               ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(t, _mm_setzero_si128())));
    }
};

template <unsigned N>
struct SinglesAvx2 {
    __m256i b[N];

    KORVANE_AVX2 explicit SinglesAvx2(const ScanSet &s) {
        for (unsigned k = 0; k < N; ++k) {
            b[k] = _mm256_set1_epi8(static_cast<char>(s.singles[k]));
        }
    }
    static constexpr uint64_t kWidth = 32;
    KORVANE_AVX2 uint32_t mask(const uint8_t *p) const { return mask32(load32(p)); }
    KORVANE_AVX2 static void copy(uint8_t *to, const uint8_t *from) { store32(to, load32(from)); }
    KORVANE_AVX2 uint32_t mask32(__m256i v) const {
        __m256i in = _mm256_cmpeq_epi8(v, b[0]);
        for (unsigned k = 1; k < N; ++k)
            in = _mm256_or_si256(in, _mm256_cmpeq_epi8(v, b[k]));
        return static_cast<uint32_t>(_mm256_movemask_epi8(in));
    }
    KORVANE_AVX2 uint32_t mask16(__m128i v) const {
        __m128i in = _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[0]));
        for (unsigned k = 1; k < N; ++k) {
            in = _mm_or_si128(in, _mm_cmpeq_epi8(v, _mm256_castsi256_si128(b[k])));
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    }
};

template <class Classifier>
KORVANE_AVX2 uint64_t drive_avx2(const Classifier &c, const ScanSet &s, const uint8_t *src,
                                 uint64_t i, uint64_t size) {
    if (size - i >= 32) {
        // One vector first: the next stop is often near.
        uint32_t m = c.mask32(load32(src + i));
        if (m != 0) return i + first_bit(m);
        i += 32;
        while (size - i >= 64) {
            const uint32_t m0 = c.mask32(load32(src + i));
            const uint32_t m1 = c.mask32(load32(src + i + 32));
            if ((m0 | m1) != 0) return m0 != 0 ? i + first_bit(m0) : i + 32 + first_bit(m1);
            i += 64;
        }
        if (size - i >= 32) {
            m = c.mask32(load32(src + i));
            if (m != 0) return i + first_bit(m);
            i += 32;
        }
        if (i == size) return size;
    }
    if (size >= 32) {
        const uint64_t base = size - 32;
        const uint32_t m = c.mask32(load32(src + base)) >> (i - base);
        return m != 0 ? i + first_bit(m) : size;
    }
    if (size < 16) return scan_next_plain(s, src, i, size);
    if (size - i >= 16) {
        const uint32_t m = c.mask16(load16(src + i));
        if (m != 0) return i + first_bit(m);
        i += 16;
        if (i == size) return size;
    }
    const uint64_t base = size - 16;
    const uint32_t m = c.mask16(load16(src + base)) >> (i - base);
    return m != 0 ? i + first_bit(m) : size;
}

KORVANE_AVX2 uint64_t next_avx2(const ScanSet &s, const uint8_t *src, uint64_t i, uint64_t size) {
    if (i >= size) return size;
    switch (s.single_count) {
        case 1:
            return drive_avx2(SinglesAvx2<1>(s), s, src, i, size);
        case 2:
            return drive_avx2(SinglesAvx2<2>(s), s, src, i, size);
        case 3:
            return drive_avx2(SinglesAvx2<3>(s), s, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) return drive_avx2(NibblesAvx2<1>(s), s, src, i, size);
    return drive_avx2(NibblesAvx2<2>(s), s, src, i, size);
}

KORVANE_AVX2 uint64_t blocks_avx2(const BlockEscaper &e, mox_buf *ob, const uint8_t *src,
                                  uint64_t i, uint64_t size) {
    const ScanSet &s = *e.stops;
    switch (s.single_count) {
        case 1:
            return escape_blocks_by(SinglesAvx2<1>(s), e, ob, src, i, size);
        case 2:
            return escape_blocks_by(SinglesAvx2<2>(s), e, ob, src, i, size);
        case 3:
            return escape_blocks_by(SinglesAvx2<3>(s), e, ob, src, i, size);
        default:
            break;
    }
    if (s.rounds == 1) return escape_blocks_by(NibblesAvx2<1>(s), e, ob, src, i, size);
    return escape_blocks_by(NibblesAvx2<2>(s), e, ob, src, i, size);
}

constexpr ScanKernels kSse2Kernels = {1, next_sse2, blocks_sse2};
constexpr ScanKernels kAvx2Kernels = {2, next_avx2, blocks_avx2};

}  // namespace

namespace arch {

int best_scan_level() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 2 : 1;
}

const ScanKernels *scan_kernels_for_level(int level) {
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
