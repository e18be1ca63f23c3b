// Percent-decoding with NEON: blocks of 64 bytes (two pairs of vectors) with few stops by the
// stop reader, blocks with many stops decoded 16 bytes at a time and compacted eight at a time
// by byte table look-ups.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"
#include "simd/tables.h"

namespace korvane::arm64 {
namespace {

using simd::kKeep8;

// A "%" followed by two hex digits is an escape; escapes never overlap (their digits are not
// "%"), so each is found on its own, its byte computed from the two digits, and its digits
// dropped by a look-up that keeps the other bytes in order, eight at a time (dense_tables.h).
struct PercentDecoder {
    static constexpr int kDense = neon::kDenseToDecode;
    neon::Nibbles<Neon, 1> hex_digits;
    uint8x16_t escape_byte, space_from;
    bool has_space;

    explicit PercentDecoder(const PercentDecoding &d)
        : hex_digits(*d.hex_digits),
          escape_byte(vdupq_n_u8(d.escape)),
          space_from(vdupq_n_u8(d.space_from)),
          has_space(d.space_count != 0) {}

    // hex_digit_value_of, 16 bytes at a time.
    static uint8x16_t values(uint8x16_t digits) {
        const uint8x16_t letter = vtstq_u8(digits, vdupq_n_u8(0x40));
        return vaddq_u8(vandq_u8(digits, vdupq_n_u8(0x0F)), vandq_u8(letter, vdupq_n_u8(9)));
    }

    // The 16 bytes at `p` with their escapes decoded (digits still in place); `escape` gets the
    // escapes as 0xFF bytes.
    KORVANE_KERNEL_INLINE uint8x16_t decode16(const uint8_t *p, uint8x16_t &escape) const {
        const uint8x16_t v0 = vld1q_u8(p);
        const uint8x16_t v1 = vld1q_u8(p + 1);
        const uint8x16_t v2 = vld1q_u8(p + 2);
        escape = vandq_u8(vceqq_u8(v0, escape_byte),
                          vandq_u8(hex_digits.stops(v1), hex_digits.stops(v2)));
        // The high digit's value shifted in above the low one's four bits.
        const uint8x16_t decoded = vsliq_n_u8(values(v2), values(v1), 4);
        uint8x16_t bytes = vbslq_u8(escape, decoded, v0);
        if (has_space) bytes = vbslq_u8(vceqq_u8(v0, space_from), vdupq_n_u8(' '), bytes);
        return bytes;
    }

    // Decodes the 64 bytes at `p` (reading up to p + 66), the four parts independently, without
    // the bytes of `taken` (bits); returns the bytes an escape at the end takes from the next 64
    // (bits).
    KORVANE_KERNEL_INLINE uint64_t decode64(const uint8_t *p, uint64_t taken, uint8_t *&out) const {
        uint8x16_t escapes16[4];
        uint8x16_t bytes[4];
        for (unsigned k = 0; k < 4; ++k)
            bytes[k] = decode16(p + 16 * k, escapes16[k]);
        const uint64_t escapes = bits64(escapes16);
        const uint64_t keep = ~(escapes << 1 | escapes << 2 | taken);  // not their digits
        // Bytes kept of each eight (one count a byte of `keep`), and by one multiplication the
        // sums of those up to each eight, so that every store has its place at once: no sum
        // exceeds 64, so none carries into the next byte.
        const uint64_t counts = vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(keep))), 0);
        const uint64_t ends = counts * 0x0101010101010101;
        const uint64_t starts = ends << 8;
#pragma GCC unroll 8
        for (unsigned h = 0; h < 8; ++h) {
            const uint8x8_t control = vadd_u8(vcreate_u8(kKeep8.control[(keep >> (8 * h)) & 0xFF]),
                                              vdup_n_u8(uint8_t(8 * (h & 1))));
            vst1_u8(out + ((starts >> (8 * h)) & 0xFF), vqtbl1_u8(bytes[h / 2], control));
        }
        out += ends >> 56;
        return simd::digits_beyond(escapes);
    }
};

}  // namespace

// Flattened, so the helpers inline into the shared block loop instantiated here.
__attribute__((flatten)) uint64_t percent_decode_neon(const PercentDecoding &d, mox_buf *ob,
                                                      const uint8_t *src, uint64_t i,
                                                      uint64_t size) {
    const ScanSet &s = *d.texts.stops;
    if (d.hex_digits->rounds == 1 && s.single_count == 1) {
        return neon::decode_blocks_with(neon::Singles<Neon2, 1>(s), PercentDecoder(d), d.texts, ob,
                                        src, i, size);
    }
    if (d.hex_digits->rounds == 1 && s.single_count == 2) {
        return neon::decode_blocks_with(neon::Singles<Neon2, 2>(s), PercentDecoder(d), d.texts, ob,
                                        src, i, size);
    }
    return copy_texts_neon(d.texts, ob, src, i, size);
}

}  // namespace korvane::arm64
