// The byte-gather controls of the UTF kernels, made at compile time, for any instruction set
// whose byte look-up gives 0 for an index from 0x80 (x86 pshufb, AArch64 tbl), one 16-byte lane
// at a time.
#ifndef KORVANE_UNICODE_KERNELS_GATHER_TABLES_H
#define KORVANE_UNICODE_KERNELS_GATHER_TABLES_H

#include <cstdint>

namespace korvane::utf_kernels {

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

inline constexpr KeepTable kKeep = makeKeepTable();

// UTF-16 to UTF-8, four units a 16-byte lane, each unit's bytes in the low bytes of its 32-bit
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

inline constexpr PackTable kPack = makePackTable();

}  // namespace korvane::utf_kernels

#endif
