// Compile-time construction of the 256-entry byte tables that drive every escaper.
//
// A table is written as the short list of bytes (or byte ranges) that it marks, so the
// code reads like the contract; everything not listed is 0.
#ifndef KORVANE_ESCAPING_BYTE_TABLE_H
#define KORVANE_ESCAPING_BYTE_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace korvane {

using ByteTable = std::array<uint8_t, 256>;

// Bytes `lo` to `hi` (inclusive) get `value`.
struct ByteRange {
    uint8_t lo;
    uint8_t hi;
    uint8_t value;
};

constexpr ByteRange single(uint8_t byte, uint8_t value) {
    return ByteRange{byte, byte, value};
}

constexpr ByteTable make_byte_table(std::initializer_list<ByteRange> ranges,
                                    uint8_t otherwise = 0) {
    ByteTable table{};
    for (auto &entry : table)
        entry = otherwise;
    for (const ByteRange &r : ranges) {
        for (unsigned b = r.lo; b <= r.hi; ++b)
            table[b] = r.value;
    }
    return table;
}

// Number of bytes whose entry equals `value`.
constexpr std::size_t count_value(const ByteTable &table, uint8_t value) {
    std::size_t n = 0;
    for (uint8_t entry : table)
        n += entry == value;
    return n;
}

constexpr std::size_t count_nonzero(const ByteTable &table) {
    return table.size() - count_value(table, 0);
}

}  // namespace korvane

#endif
