// UTF-8 to UTF-16 on AArch64 with NEON: ASCII 16 bytes a step, and sequences of one to four
// bytes 16 positions a step (a window of 32 bytes), the units gathered with byte table look-ups
// driven by a table made at compile time. Ill-formed bytes and zero bytes are left to the plain
// steps.
//
// Every kernel reads only inside its input and writes only inside the room its caller has: one
// unit per byte (it stops 32 bytes before the end).
#include "unicode/kernels/arm64/arm64.h"
#include "simd/tables.h"
#include "simd/utf8.h"
#include "unicode/utf_rules.h"

namespace korvane::utf_arm64 {
namespace {

using simd::kKeep;

// b in [lo, hi], unsigned.
inline uint8x16_t inRange(uint8x16_t b, uint8_t lo, uint8_t hi) {
    return vcleq_u8(vsubq_u8(b, vdupq_n_u8(lo)), vdupq_n_u8(static_cast<uint8_t>(hi - lo)));
}

// Second bytes out of the range their lead allows (`prev`: the byte before each of `cur`): below
// A0 after E0, below 90 after F0, from 90 after F4.
inline uint8x16_t wrong_second(uint8x16_t cur, uint8x16_t prev) {
    const uint8x16_t afterE0 =
        vandq_u8(vceqq_u8(prev, vdupq_n_u8(0xE0)), vcltq_u8(cur, vdupq_n_u8(0xA0)));
    const uint8x16_t afterF0 =
        vandq_u8(vceqq_u8(prev, vdupq_n_u8(0xF0)), vcltq_u8(cur, vdupq_n_u8(0x90)));
    const uint8x16_t afterF4 =
        vandq_u8(vceqq_u8(prev, vdupq_n_u8(0xF4)), vcgeq_u8(cur, vdupq_n_u8(0x90)));
    return vorrq_u8(vorrq_u8(afterE0, afterF0), afterF4);
}

// 16-bit lanes of all ones where the bytes of `m` (0xFF or 0) are 0xFF.
inline uint16x8_t widenMask(uint8x8_t m) {
    return vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(m)));
}

// The units of the sequences starting at eight positions, from their first three bytes (each
// widened to 16 bits): the byte itself for ASCII, two bytes' value for leads C0-DF, three
// bytes' value for E0-EF, the high surrogate of the pair for F0-F7 (which needs the fourth byte
// only for its low surrogate); and at the position after a four-byte lead (`low`), the low
// surrogate from the last two bytes. Other positions give values that are dropped.
inline uint16x8_t unitsAt(uint16x8_t b0, uint16x8_t b1, uint16x8_t b2, uint16x8_t low) {
    const uint16x8_t x3F = vdupq_n_u16(0x3F);
    const uint16x8_t as2 =
        vorrq_u16(vshlq_n_u16(vandq_u16(b0, vdupq_n_u16(0x1F)), 6), vandq_u16(b1, x3F));
    const uint16x8_t as3 = vorrq_u16(
        vorrq_u16(vshlq_n_u16(b0, 12), vshlq_n_u16(vandq_u16(b1, x3F), 6)), vandq_u16(b2, x3F));
    // (code point >> 10) - 0x40 + 0xD800: the lead's three bits, the second byte's six and the
    // top two of the third's.
    const uint16x8_t high =
        vaddq_u16(vaddq_u16(vshlq_n_u16(vandq_u16(b0, vdupq_n_u16(0x07)), 8),
                            vshlq_n_u16(vandq_u16(b1, x3F), 2)),
                  vaddq_u16(vandq_u16(vshrq_n_u16(b2, 4), vdupq_n_u16(0x03)), vdupq_n_u16(0xD7C0)));
    // 0xDC00 and the code point's low ten bits: four of the third byte (b1 here), six of the
    // fourth (b2 here).
    const uint16x8_t lowUnit =
        vorrq_u16(vorrq_u16(vshlq_n_u16(vandq_u16(b1, vdupq_n_u16(0x0F)), 6), vandq_u16(b2, x3F)),
                  vdupq_n_u16(0xDC00));
    const uint16x8_t is2 =
        vandq_u16(vcgtq_u16(b0, vdupq_n_u16(0xBF)), vcltq_u16(b0, vdupq_n_u16(0xE0)));
    const uint16x8_t is3 = vcgtq_u16(b0, vdupq_n_u16(0xDF));
    const uint16x8_t is4 = vcgtq_u16(b0, vdupq_n_u16(0xEF));
    const uint16x8_t unit = vbslq_u16(is4, high, vbslq_u16(is3, as3, vbslq_u16(is2, as2, b0)));
    return vbslq_u16(low, lowUnit, unit);
}

// Stores the units of `units` whose bit is set in `keep` (8 bits); returns the end.
inline char16_t *keepUnits(uint16x8_t units, unsigned keep, char16_t *o) {
    const uint8x16_t packed =
        vqtbl1q_u8(vreinterpretq_u8_u16(units), vld1q_u8(kKeep.control[keep]));
    vst1q_u8(reinterpret_cast<uint8_t *>(o), packed);
    return o + __builtin_popcount(keep);
}

}  // namespace

std::size_t toUtf16Neon(const uint8_t *bytes, std::size_t i, std::size_t count, char16_t **out) {
    char16_t *o = *out;
    const uint8x16_t zero = vdupq_n_u8(0);
    while (count - i >= 32) {
        const uint8x16_t v0 = vld1q_u8(bytes + i);
        const uint8x16_t v1 = vld1q_u8(bytes + i + 16);
        // Bytes from 0x80 and zero bytes end the ASCII.
        const uint8x16_t stop0 =
            vorrq_u8(vcltq_s8(vreinterpretq_s8_u8(v0), vdupq_n_s8(0)), vceqq_u8(v0, zero));
        if (vmaxvq_u8(stop0) == 0) {
            vst1q_u16(reinterpret_cast<uint16_t *>(o), vmovl_u8(vget_low_u8(v0)));
            vst1q_u16(reinterpret_cast<uint16_t *>(o + 8), vmovl_u8(vget_high_u8(v0)));
            o += 16;
            i += 16;
            continue;
        }
        // Sixteen positions of sequences of one to four bytes (utf8_window.h). The window starts
        // at a character boundary, so the byte before it counts as no lead.
        const uint8x16_t prev0 = vextq_u8(zero, v0, 15);
        const uint8x16_t prev1 = vextq_u8(v0, v1, 15);
        const uint8x16_t classes[8][2] = {
            {inRange(v0, 0x80, 0xBF), inRange(v1, 0x80, 0xBF)},
            {inRange(v0, 0xC2, 0xDF), inRange(v1, 0xC2, 0xDF)},
            {inRange(v0, 0xE0, 0xEF), inRange(v1, 0xE0, 0xEF)},
            {inRange(v0, 0xF0, 0xF4), inRange(v1, 0xF0, 0xF4)},
            {inRange(v0, 0x01, 0x7F), inRange(v1, 0x01, 0x7F)},
            {wrong_second(v0, prev0), wrong_second(v1, prev1)},
            {zero, zero},
            {zero, zero},
        };
        const uint32x4_t low4 = bits4(classes[0], classes[1], classes[2], classes[3]);
        const uint32x4_t high4 = bits4(classes[4], classes[5], classes[6], classes[7]);
        const simd::Utf8Window w = simd::check_utf8_window(
            {vgetq_lane_u32(low4, 0), vgetq_lane_u32(low4, 1), vgetq_lane_u32(low4, 2),
             vgetq_lane_u32(low4, 3), vgetq_lane_u32(high4, 0), vgetq_lane_u32(high4, 1)});
        if (w.take == 0) break;

        const uint8x16_t n1 = vld1q_u8(bytes + i + 1);
        const uint8x16_t n2 = vld1q_u8(bytes + i + 2);
        // The positions after a four-byte lead hold its low surrogate.
        const uint8x16_t low = vcgeq_u8(prev0, vdupq_n_u8(0xF0));
        o = keepUnits(unitsAt(vmovl_u8(vget_low_u8(v0)), vmovl_u8(vget_low_u8(n1)),
                              vmovl_u8(vget_low_u8(n2)), widenMask(vget_low_u8(low))),
                      w.keep & 0xFF, o);
        o = keepUnits(unitsAt(vmovl_u8(vget_high_u8(v0)), vmovl_u8(vget_high_u8(n1)),
                              vmovl_u8(vget_high_u8(n2)), widenMask(vget_high_u8(low))),
                      w.keep >> 8, o);
        i += w.take;
        if (w.take != w.end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_arm64
