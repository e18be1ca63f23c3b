// The byte look-up controls of the kernels that expand or compact 16 bytes at a time, made at
// compile time, for any instruction set whose byte look-up gives 0 for an index from 0x80 (x86
// pshufb, AArch64 tbl), one 16-byte lane at a time. Each kernel lays an element's candidate
// output bytes side by side in slots and keeps those the element uses, in order, a small group
// of elements per look-up: the escapers' dense blocks (percent-encoding, percent-decoding,
// backslash escaping) and the UTF conversions.
#ifndef KORVANE_SIMD_TABLES_H
#define KORVANE_SIMD_TABLES_H

#include <cstdint>

namespace korvane::simd {

// Percent-encoding: each of four bytes has a 32-bit slot of three candidates ("%" or the byte
// itself, then its two hex digits); three are kept for a byte to encode, one for a byte to keep.
// Index bit k: byte k of the four is encoded.
struct ExpandTable {
    alignas(16) uint8_t control[16][16];
    uint8_t length[16];
};

constexpr ExpandTable make_expand_table() {
    ExpandTable t{};
    for (unsigned index = 0; index < 16; ++index) {
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned bytes = (index >> k) & 1 ? 3 : 1;
            for (unsigned b = 0; b < bytes; ++b)
                t.control[index][out++] = uint8_t(4 * k + b);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < 16; ++p)
            t.control[index][p] = 0x80;
    }
    return t;
}

inline constexpr ExpandTable kExpand = make_expand_table();

// Percent-decoding: the kept bytes of eight, in order (an escape's digits are dropped). Index
// bit k: byte k is kept.
struct KeepTable8 {
    uint64_t control[256];
};

constexpr KeepTable8 make_keep_table8() {
    KeepTable8 t{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        uint64_t control = 0;
        unsigned out = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if ((keep >> k) & 1) control |= uint64_t{k} << (8 * out++);
        }
        for (; out < 8; ++out)
            control |= uint64_t{0x80} << (8 * out);
        t.control[keep] = control;
    }
    return t;
}

inline constexpr KeepTable8 kKeep8 = make_keep_table8();

// The digits of the escapes (bits) of a block of 64 that lie in the next block, as bits of it:
// an escape at 62 takes byte 0 of the next block, one at 63 takes bytes 0 and 1.
constexpr uint64_t digits_beyond(uint64_t escapes) {
    return escapes >> 63 | escapes >> 62;
}

// Backslash escaping: each of four bytes has a 16-bit slot of two candidates (a backslash or the
// byte itself, then its letter); two are kept for a byte to escape, one for a byte to keep and
// none for a line feed that goes with the carriage return before it. Index: bit k set when byte
// k of the four is escaped, bit 4 + k when it is dropped.
struct SlotTable {
    uint64_t control[256];
    uint8_t length[256];
};

constexpr SlotTable make_slot_table() {
    SlotTable t{};
    for (unsigned index = 0; index < 256; ++index) {
        uint64_t control = 0;
        unsigned out = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if ((index >> (4 + k)) & 1) continue;
            const unsigned bytes = (index >> k) & 1 ? 2 : 1;
            for (unsigned b = 0; b < bytes; ++b)
                control |= uint64_t(2 * k + b) << (8 * out++);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < 8; ++p)
            control |= uint64_t{0x80} << (8 * p);
        t.control[index] = control;
    }
    return t;
}

inline constexpr SlotTable kSlots = make_slot_table();

// UTF-8 to UTF-16: keeps the 16-bit slots whose bit is set in an 8-bit mask, in order.
struct KeepTable {
    alignas(16) uint8_t control[256][16];
};

constexpr KeepTable make_keep_table() {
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

inline constexpr KeepTable kKeep = make_keep_table();

// UTF-16 to UTF-8, four units a 16-byte lane, each unit's bytes in the low bytes of its 32-bit
// slot. Index: bit k set when unit k needs two bytes or more, bit 4 + k when it needs three. The
// control gathers the bytes each unit uses, in order; `length` is their number.
struct PackTable {
    alignas(16) uint8_t control[256][16];
    uint8_t length[256];
};

constexpr PackTable make_pack_table() {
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

inline constexpr PackTable kPack = make_pack_table();

}  // namespace korvane::simd

#endif
