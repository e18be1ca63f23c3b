// UTF-16 to UTF-8 on AArch64 with NEON, and the UTF-8 length of UTF-16. ASCII is converted 16
// units a step; other text eight units a step, surrogate pairs and unpaired surrogates included,
// with byte table look-ups driven by a table made at compile time.
//
// Every kernel reads only inside its input and writes only inside the room its caller has:
// 3 units' worth of bytes per unit (it stops 32 units before the end).
#include "unicode/kernels/arm64/arm64.h"
#include "simd/tables.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_arm64 {
namespace {

using simd::kPack;

// One bit a 32-bit slot whose value is all ones.
inline unsigned slotBits(uint32x4_t m) {
    static constexpr uint32_t kWeights[4] = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(m, vld1q_u32(kWeights)));
}

// Four units (in 32-bit slots) to UTF-8, stored at `o`; returns the end of what they use. An
// unpaired surrogate gets its three-byte form, as any unit from 0x800. A surrogate pair's four
// bytes are written two from each of its units, so that every slot uses one to three bytes:
// `high` marks the slots of a pair's high unit, `low` those of its low unit, and `before` holds
// each slot's previous unit.
inline char *encodeFour(uint32x4_t v, uint32x4_t before, uint32x4_t high, uint32x4_t low, char *o) {
    const uint32x4_t x3F = vdupq_n_u32(0x3F);
    const uint32x4_t pair = vorrq_u32(high, low);
    const uint32x4_t two = vcgtq_u32(v, vdupq_n_u32(0x7F));
    const uint32x4_t three = vbicq_u32(vcgtq_u32(v, vdupq_n_u32(0x7FF)), pair);
    const uint32x4_t last = vorrq_u32(vdupq_n_u32(0x80), vandq_u32(v, x3F));
    const uint32x4_t as2 =
        vorrq_u32(vorrq_u32(vdupq_n_u32(0xC0), vshrq_n_u32(v, 6)), vshlq_n_u32(last, 8));
    const uint32x4_t middle = vorrq_u32(vdupq_n_u32(0x80), vandq_u32(vshrq_n_u32(v, 6), x3F));
    const uint32x4_t as3 = vorrq_u32(vorrq_u32(vdupq_n_u32(0xE0), vshrq_n_u32(v, 12)),
                                     vorrq_u32(vshlq_n_u32(middle, 8), vshlq_n_u32(last, 16)));
    // The code point's bits from 10 up are u = high - 0xD7C0: the lead F0 | u >> 8 and the
    // second byte 80 | (u >> 2) & 3F come from the high unit alone. The third byte takes u's low
    // two bits (the high unit's, as 0xD7C0 has none) and the low unit's top four of ten, the
    // fourth its low six.
    const uint32x4_t u = vsubq_u32(v, vdupq_n_u32(0xD7C0));
    const uint32x4_t fromHigh = vorrq_u32(vorrq_u32(vdupq_n_u32(0x80F0), vshrq_n_u32(u, 8)),
                                          vshlq_n_u32(vandq_u32(vshrq_n_u32(u, 2), x3F), 8));
    const uint32x4_t fromLow =
        vorrq_u32(vorrq_u32(vdupq_n_u32(0x8080), vshlq_n_u32(vandq_u32(before, vdupq_n_u32(3)), 4)),
                  vorrq_u32(vandq_u32(vshrq_n_u32(v, 6), vdupq_n_u32(0x0F)),
                            vshlq_n_u32(vandq_u32(v, x3F), 8)));
    const uint32x4_t bytes = vbslq_u32(
        high, fromHigh, vbslq_u32(low, fromLow, vbslq_u32(three, as3, vbslq_u32(two, as2, v))));
    const unsigned index = slotBits(two) | slotBits(three) << 4;
    const uint8x16_t packed =
        vqtbl1q_u8(vreinterpretq_u8_u32(bytes), vld1q_u8(kPack.control[index]));
    vst1q_u8(reinterpret_cast<uint8_t *>(o), packed);
    return o + kPack.length[index];
}

}  // namespace

std::size_t toUtf8Neon(const char16_t *units, std::size_t i, std::size_t count, char **out) {
    char *o = *out;
    const uint16x8_t notAscii = vdupq_n_u16(0xFF80);
    const uint16x8_t surrogateBits = vdupq_n_u16(0xFC00);
    const uint16x8_t highBits = vdupq_n_u16(0xD800);
    const uint16x8_t lowBits = vdupq_n_u16(0xDC00);
    const uint16x8_t zero = vdupq_n_u16(0);
    while (count - i >= 32) {
        const uint16x8_t a = vld1q_u16(reinterpret_cast<const uint16_t *>(units + i));
        const uint16x8_t b = vld1q_u16(reinterpret_cast<const uint16_t *>(units + i + 8));
        if (vmaxvq_u16(vandq_u16(vorrq_u16(a, b), notAscii)) == 0) {
            vst1q_u8(reinterpret_cast<uint8_t *>(o), vcombine_u8(vmovn_u16(a), vmovn_u16(b)));
            o += 16;
            i += 16;
            continue;
        }
        // Eight units. A high surrogate pairs with the unit after it when that is a low one (read
        // one unit ahead); the step starts at a character, so its first unit is no pair's low.
        const uint16x8_t next = vld1q_u16(reinterpret_cast<const uint16_t *>(units + i + 1));
        const uint16x8_t high = vandq_u16(vceqq_u16(vandq_u16(a, surrogateBits), highBits),
                                          vceqq_u16(vandq_u16(next, surrogateBits), lowBits));
        const uint16x8_t low = vextq_u16(zero, high, 7);
        const uint16x8_t before = vextq_u16(zero, a, 7);
        const auto wide = [](uint16x4_t h) { return vmovl_u16(h); };
        const auto wideMask = [](uint16x4_t m) {
            return vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(m)));
        };
        o = encodeFour(wide(vget_low_u16(a)), wide(vget_low_u16(before)),
                       wideMask(vget_low_u16(high)), wideMask(vget_low_u16(low)), o);
        o = encodeFour(wide(vget_high_u16(a)), wide(vget_high_u16(before)),
                       wideMask(vget_high_u16(high)), wideMask(vget_high_u16(low)), o);
        // A pair whose high unit is the last of the eight goes with the next step: its two
        // bytes, the last written, are taken back.
        if (vgetq_lane_u16(high, 7) != 0) {
            o -= 2;
            i += 7;
        } else {
            i += 8;
        }
    }
    *out = o;
    return i;
}

std::size_t utf8LengthNeon(const char16_t *units, std::size_t count) {
    const uint16x8_t x7F = vdupq_n_u16(0x7F);
    const uint16x8_t x7FF = vdupq_n_u16(0x7FF);
    const uint16x8_t surrogateBits = vdupq_n_u16(0xFC00);
    const uint16x8_t highBits = vdupq_n_u16(0xD800);
    const uint16x8_t lowBits = vdupq_n_u16(0xDC00);
    std::size_t n = 0;
    std::size_t i = 0;
    // Eight units a step; the pair test reads one unit ahead. Each unit counts 1, one more from
    // 0x80, one more from 0x800; a high surrogate followed by a low one counts 2 less, so the
    // pair makes 3 + 3 - 2 = 4. The masks are all ones (-1) in a slot where they hold.
    for (; count - i >= 9; i += 8) {
        const uint16x8_t v = vld1q_u16(reinterpret_cast<const uint16_t *>(units + i));
        const uint16x8_t next = vld1q_u16(reinterpret_cast<const uint16_t *>(units + i + 1));
        const uint16x8_t pair = vandq_u16(vceqq_u16(vandq_u16(v, surrogateBits), highBits),
                                          vceqq_u16(vandq_u16(next, surrogateBits), lowBits));
        const int16x8_t extra =
            vsubq_s16(vaddq_s16(vreinterpretq_s16_u16(vcgtq_u16(v, x7F)),
                                vreinterpretq_s16_u16(vcgtq_u16(v, x7FF))),
                      vaddq_s16(vreinterpretq_s16_u16(pair), vreinterpretq_s16_u16(pair)));
        n += static_cast<std::size_t>(8 - vaddvq_s16(extra));
    }
    // A pair split by the step boundary is right too: its high unit gave 3 - 2 above and its
    // low unit gives 3 below, 4 in all.
    while (i < count)
        i += utf_rules::lengthOne(units, i, count, n);
    return n;
}

}  // namespace korvane::utf_arm64
