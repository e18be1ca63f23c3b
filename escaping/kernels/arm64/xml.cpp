// The XML escaper's blocks with NEON: blocks of ASCII by their stops' texts; blocks with other
// bytes where their UTF-8 is checked 16 bytes at a time (kernels/utf8_pairs.h), up to the first
// sequence that is not well-formed or not an XML character.
#include "escaping/kernels/arm64/arm64.h"
#include "escaping/kernels/arm64/vector.h"
#include "simd/utf8.h"

namespace korvane::arm64 {
namespace {

// Well-formed UTF-8 checked 16 bytes at a time by the pair lookups on each byte and the one
// before it, and a test for the continuation bytes that three- and four-byte sequences need.
// A byte is in error when all three lookups name one way the pair is wrong, or when it is not a
// continuation byte where one must be (or is one where none may be).
struct Utf8CheckNeon {
    static constexpr bool available = true;

    uint8x16_t first_high, first_low, second_high;

    Utf8CheckNeon()
        : first_high(vld1q_u8(simd::utf8_pair::kFirstHigh)),
          first_low(vld1q_u8(simd::utf8_pair::kFirstLow)),
          second_high(vld1q_u8(simd::utf8_pair::kSecondHigh)) {}

    // 0 for a byte of `cur` that is right after the bytes of `prev`, not 0 for one in error.
    uint8x16_t check16(uint8x16_t cur, uint8x16_t prev) const {
        const uint8x16_t nibble = vdupq_n_u8(0x0F);
        const uint8x16_t prev1 = vextq_u8(prev, cur, 15);
        const uint8x16_t pairs = vandq_u8(vandq_u8(vqtbl1q_u8(first_high, vshrq_n_u8(prev1, 4)),
                                                   vqtbl1q_u8(first_low, vandq_u8(prev1, nibble))),
                                          vqtbl1q_u8(second_high, vshrq_n_u8(cur, 4)));
        const uint8x16_t prev2 = vextq_u8(prev, cur, 14);
        const uint8x16_t prev3 = vextq_u8(prev, cur, 13);
        // Bit 7 set where a three-byte lead is two back or a four-byte lead three back: the byte
        // must be a continuation byte, which the pair lookup sees as "two continuations".
        const uint8x16_t third = vqsubq_u8(prev2, vdupq_n_u8(0xE0 - 0x80));
        const uint8x16_t fourth = vqsubq_u8(prev3, vdupq_n_u8(0xF0 - 0x80));
        const uint8x16_t must = vandq_u8(vorrq_u8(third, fourth), vdupq_n_u8(0x80));
        const uint8x16_t wrong = veorq_u8(must, pairs);
        // EF BF BE and EF BF BF, at their third byte.
        const uint8x16_t nonchar =
            vandq_u8(vandq_u8(vceqq_u8(prev2, vdupq_n_u8(0xEF)), vceqq_u8(prev1, vdupq_n_u8(0xBF))),
                     vceqq_u8(vandq_u8(cur, vdupq_n_u8(0xFE)), vdupq_n_u8(0xBE)));
        return vorrq_u8(wrong, nonchar);
    }

    // Bit k set for a byte in error among the 32 at `p` (a block), read as the start of a
    // sequence.
    uint64_t errors(const uint8_t *p) const {
        const uint8x16_t a = vld1q_u8(p);
        const uint8x16_t b = vld1q_u8(p + 16);
        const uint8x16_t zero = vdupq_n_u8(0);
        const uint64_t ok = Neon::bits(vceqq_u8(check16(a, zero), zero)) |
                            Neon::bits(vceqq_u8(check16(b, a), zero)) << 16;
        return ~ok & 0xFFFFFFFF;
    }
};

}  // namespace

__attribute__((flatten)) uint64_t xml_neon(const XmlEscaping &x, mox_buf *ob, const uint8_t *src,
                                           uint64_t i, uint64_t size) {
    const StopTexts &e = x.texts;
    const Utf8CheckNeon check;
    return neon::with_classifier<Neon>(
        *e.stops,
        [&](const auto &c) { return neon::xml_blocks_with(c, check, e, ob, src, i, size); },
        [&] { return i; });
}

}  // namespace korvane::arm64
