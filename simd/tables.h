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

// A control keeps the bytes an index's elements use, in order, and gives 0 after them (the
// look-up gives 0 for 0x80). The `Bytes` bytes of the source hold `Slots` elements, each in a
// slot of Bytes / Slots candidate bytes, of which it uses the first `used(index, k)`; `length`
// is their number.
template <unsigned Indices, unsigned Bytes>
struct GatherTable {
    alignas(16) uint8_t control[Indices][Bytes];
    uint8_t length[Indices];
};

template <unsigned Indices, unsigned Bytes, unsigned Slots, class Used>
constexpr GatherTable<Indices, Bytes> make_gather_table(Used used) {
    GatherTable<Indices, Bytes> t{};
    for (unsigned index = 0; index < Indices; ++index) {
        unsigned out = 0;
        for (unsigned k = 0; k < Slots; ++k) {
            for (unsigned b = 0; b < used(index, k); ++b)
                t.control[index][out++] = uint8_t(Bytes / Slots * k + b);
        }
        t.length[index] = uint8_t(out);
        for (unsigned p = out; p < Bytes; ++p)
            t.control[index][p] = 0x80;
    }
    return t;
}

// Percent-encoding, four bytes a 16-byte lane: each byte's slot holds three candidates ("%" or
// the byte itself, then its two hex digits); three are kept for a byte to encode, one for a
// byte to keep. Index bit k: byte k of the four is encoded.
inline constexpr auto kExpand = make_gather_table<16, 16, 4>(
    [](unsigned index, unsigned k) { return (index >> k) & 1 ? 3u : 1u; });

// Percent-decoding: the kept bytes of eight, in order (an escape's digits are dropped). Index
// bit k: byte k is kept.
inline constexpr auto kKeep8 =
    make_gather_table<256, 8, 8>([](unsigned index, unsigned k) { return (index >> k) & 1; });

// The digits of the escapes (bits) of a block of 64 that lie in the next block, as bits of it:
// an escape at 62 takes byte 0 of the next block, one at 63 takes bytes 0 and 1.
constexpr uint64_t digits_beyond(uint64_t escapes) {
    return escapes >> 63 | escapes >> 62;
}

// Backslash escaping, four bytes in eight: each byte's slot holds two candidates (a backslash
// or the byte itself, then its letter); two are kept for a byte to escape, one for a byte to
// keep and none for a line feed that goes with the carriage return before it. Index: bit k set
// when byte k of the four is escaped, bit 4 + k when it is dropped.
inline constexpr auto kSlots = make_gather_table<256, 8, 4>([](unsigned index, unsigned k) {
    return (index >> (4 + k)) & 1 ? 0u : (index >> k) & 1 ? 2u : 1u;
});

// UTF-8 to UTF-16: the 16-bit slots whose bit is set in an 8-bit mask, in order.
inline constexpr auto kKeep = make_gather_table<256, 16, 8>(
    [](unsigned mask, unsigned slot) { return (mask >> slot) & 1 ? 2u : 0u; });

// UTF-16 to UTF-8, four units a 16-byte lane, each unit's bytes in the low bytes of its 32-bit
// slot. Index: bit k set when unit k needs two bytes or more, bit 4 + k when it needs three.
inline constexpr auto kPack = make_gather_table<256, 16, 4>([](unsigned index, unsigned k) {
    return (index >> (4 + k)) & 1 ? 3u : (index >> k) & 1 ? 2u : 1u;
});

}  // namespace korvane::simd

#endif
