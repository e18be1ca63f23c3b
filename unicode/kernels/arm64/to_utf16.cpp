// UTF-8 to UTF-16 on AArch64 with NEON: ASCII 16 bytes a step, and one-, two- and three-byte
// sequences 16 positions a step (a window of 32 bytes), the units gathered with byte table
// look-ups driven by a table made at compile time. Four-byte sequences, ill-formed bytes and
// zero bytes are left to the plain steps.
//
// Every kernel reads only inside its input and writes only inside the room its caller has: one
// unit per byte (it stops 32 bytes before the end).
#include "kernels/arm64/arm64.h"
#include "kernels/gather_tables.h"
#include "kernels/utf8_window.h"
#include "utf_rules.h"

namespace korvane::utf_arm64 {
namespace {

using utf_kernels::kKeep;

// b in [lo, hi], unsigned.
inline uint8x16_t inRange(uint8x16_t b, uint8_t lo, uint8_t hi) {
    return vcleq_u8(vsubq_u8(b, vdupq_n_u8(lo)), vdupq_n_u8(static_cast<uint8_t>(hi - lo)));
}

// The bits of inRange over the 32-byte window.
inline unsigned inRangeBits(uint8x16_t v0, uint8x16_t v1, uint8_t lo, uint8_t hi) {
    return bits(inRange(v0, lo, hi), inRange(v1, lo, hi));
}

// The units of the sequences starting at eight positions, from their first three bytes (each
// widened to 16 bits): the byte itself for ASCII, two bytes' value for leads C0-DF, three
// bytes' value from E0 (continuation positions give values that are dropped).
inline uint16x8_t unitsAt(uint16x8_t b0, uint16x8_t b1, uint16x8_t b2) {
    const uint16x8_t x3F = vdupq_n_u16(0x3F);
    const uint16x8_t as2 =
        vorrq_u16(vshlq_n_u16(vandq_u16(b0, vdupq_n_u16(0x1F)), 6), vandq_u16(b1, x3F));
    const uint16x8_t as3 = vorrq_u16(
        vorrq_u16(vshlq_n_u16(b0, 12), vshlq_n_u16(vandq_u16(b1, x3F), 6)), vandq_u16(b2, x3F));
    const uint16x8_t is2 =
        vandq_u16(vcgtq_u16(b0, vdupq_n_u16(0xBF)), vcltq_u16(b0, vdupq_n_u16(0xE0)));
    const uint16x8_t is3 = vcgtq_u16(b0, vdupq_n_u16(0xDF));
    return vbslq_u16(is3, as3, vbslq_u16(is2, as2, b0));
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
    while (count - i >= 32) {
        const uint8x16_t v0 = vld1q_u8(bytes + i);
        const uint8x16_t v1 = vld1q_u8(bytes + i + 16);
        // Bytes from 0x80 and zero bytes end the ASCII.
        const uint8x16_t stop0 =
            vorrq_u8(vcltq_s8(vreinterpretq_s8_u8(v0), vdupq_n_s8(0)), vceqq_u8(v0, vdupq_n_u8(0)));
        if (vmaxvq_u8(stop0) == 0) {
            vst1q_u16(reinterpret_cast<uint16_t *>(o), vmovl_u8(vget_low_u8(v0)));
            vst1q_u16(reinterpret_cast<uint16_t *>(o + 8), vmovl_u8(vget_high_u8(v0)));
            o += 16;
            i += 16;
            continue;
        }
        // Sixteen positions of one-, two- and three-byte sequences (utf8_window.h).
        const unsigned cont = inRangeBits(v0, v1, 0x80, 0xBF);
        const unsigned lead2 = inRangeBits(v0, v1, 0xC2, 0xDF);
        const unsigned lead3 = inRangeBits(v0, v1, 0xE0, 0xEF);
        const unsigned ascii = inRangeBits(v0, v1, 0x01, 0x7F);
        const unsigned e0 = inRangeBits(v0, v1, 0xE0, 0xE0);
        const unsigned low = inRangeBits(v0, v1, 0x80, 0x9F);
        const utf_kernels::Utf8Window w =
            utf_kernels::checkUtf8Window(cont, lead2, lead3, ascii, e0, low);
        if (w.take == 0) break;

        const uint8x16_t n1 = vld1q_u8(bytes + i + 1);
        const uint8x16_t n2 = vld1q_u8(bytes + i + 2);
        o = keepUnits(unitsAt(vmovl_u8(vget_low_u8(v0)), vmovl_u8(vget_low_u8(n1)),
                              vmovl_u8(vget_low_u8(n2))),
                      w.keep & 0xFF, o);
        o = keepUnits(unitsAt(vmovl_u8(vget_high_u8(v0)), vmovl_u8(vget_high_u8(n1)),
                              vmovl_u8(vget_high_u8(n2))),
                      w.keep >> 8, o);
        i += w.take;
        if (w.take != w.end) break;
    }
    *out = o;
    return i;
}

}  // namespace korvane::utf_arm64
