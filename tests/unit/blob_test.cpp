// Binary values without the host: byte access, the chunk reader, the 32-bit limit, and the
// host transfers that return before reaching the host.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/unit/value_helpers.h"

namespace {

using namespace korvane_test;

// Exercises the binary value class without a host: replacing and appending bytes, reading them in
// chunks, and parameter transfers that end early. Helpers set and read back whole values, and the
// tests compare exact bytes, lengths and pointers. The chunk reader keeps a position that outlives
// a change of the bytes, so the order of calls matters in its tests. The transfer tests build
// parameter arrays from local buffers.
TEST(Blob, EmptyValue) {
    C_BLOB blob;
    EXPECT_EQ(blob.getBytesPtr(), nullptr);
    EXPECT_EQ(blob.getBytesLength(), 0u);
    C_TEXT text;
    // Filled first, so that a length of 0 proves the text was overwritten and not just left alone.
    setText(text, "x");
    blob.toHexText(&text);
    EXPECT_EQ(text.getUTF16Length(), 0u);
    for (bool lineBreaks : {kB64WithoutLineBreaks, kB64WithLineBreaks}) {
        setText(text, "x");
        blob.toB64Text(&text, lineBreaks);
        EXPECT_EQ(text.getUTF16Length(), 0u);
    }
}

TEST(Blob, SetAndAddBytes) {
    const unsigned char abc[] = {'a', 'b', 'c', 'd'};
    C_BLOB blob;
    blob.setBytes(abc, 3);
    EXPECT_EQ(bytesOf(blob), bytesFrom("abc"));
    blob.addBytes(abc, 2);
    EXPECT_EQ(bytesOf(blob), bytesFrom("abcab")) << "appended at the old end";
    blob.setBytes(abc + 1, 2);
    EXPECT_EQ(bytesOf(blob), bytesFrom("bc")) << "set replaces the whole value";
    blob.setBytes(nullptr, 5);
    blob.addBytes(nullptr, 5);
    EXPECT_EQ(bytesOf(blob), bytesFrom("bc")) << "a null source changes nothing";
    blob.addBytes(abc, 0);
    EXPECT_EQ(bytesOf(blob), bytesFrom("bc"));
    blob.setBytes(abc, 0);
    EXPECT_EQ(blob.getBytesLength(), 0u) << "zero bytes from a real source empty the value";
    EXPECT_EQ(blob.getBytesPtr(), nullptr);
}

TEST(Blob, AddBytesRefusesATotalOf2To32Bytes) {
    // The count is refused before anything is read from the source, so a small source serves.
    const unsigned char some[4] = {1, 2, 3, 4};
    C_BLOB blob;
    blob.setBytes(some, 1);
    // 1 + 4294967295 is 2^32, which a 32-bit sum would wrap to 0.
    EXPECT_THROW(blob.addBytes(some, UINT32_MAX), std::length_error);
    EXPECT_EQ(bytesOf(blob), (Bytes{1})) << "unchanged after the refusal";
    CBytes bytes;
    bytes.setBytes(some, 4);
    // 4 + 4294967292 is again exactly 2^32, the smallest total that a 32-bit length cannot hold.
    EXPECT_THROW(bytes.addBytes(some, UINT32_MAX - 3), std::length_error);
    EXPECT_EQ(bytes.getBytesLength(), 4u);
}

struct Chunk {
    const unsigned char *at;
    uint32_t size;
};

// The size goes in as the number of bytes wanted and comes out as the number handed out. Each call
// may move the position kept in the blob.
Chunk read(C_BLOB &blob, uint32_t want) {
    uint32_t size = want;
    const unsigned char *at = blob.getBytesPtrForSize(&size);
    return {at, size};
}

// The steps share one blob and depend on their order: offsets 0, 4 and 8 follow from the sizes
// handed out before. Asking for 0 bytes gives an address while bytes remain, but null once all 10
// are used up.
TEST(Blob, ChunkReaderHandsOutConsecutiveChunks) {
    C_BLOB blob;
    setBlob(blob, Bytes(10, 7));
    const unsigned char *base = blob.getBytesPtr();
    const struct {
        uint32_t want;
        std::ptrdiff_t offset;  // -1: null
        uint32_t size;
        const char *why;
    } steps[] = {
        {4, 0, 4, "first chunk"},
        {0, 4, 0, "asking for none: current address, nothing handed out"},
        {4, 4, 4, "the position stayed"},
        {4, 8, 2, "cut to what is left"},
        {4, -1, 0, "nothing left"},
        {0, -1, 0, "still nothing"},
    };
    for (const auto &s : steps) {
        const Chunk c = read(blob, s.want);
        EXPECT_EQ(c.at, s.offset < 0 ? nullptr : base + s.offset) << s.why;
        EXPECT_EQ(c.size, s.size) << s.why;
    }
}

TEST(Blob, ChunkReaderKeepsItsPositionWhenTheBytesChange) {
    C_BLOB blob;
    setBlob(blob, Bytes(10, 1));
    read(blob, 8);
    Bytes longer(20);
    // Each byte holds its own index, so the first byte of a chunk tells its offset.
    for (std::size_t i = 0; i < longer.size(); ++i)
        longer[i] = static_cast<uint8_t>(i);
    setBlob(blob, longer);
    // The position is 8, so 20 - 8 = 12 bytes are left of the 100 asked for.
    Chunk c = read(blob, 100);
    EXPECT_EQ(c.at, blob.getBytesPtr() + 8) << "reading goes on from the old position";
    EXPECT_EQ(c.size, 12u);
    EXPECT_EQ(c.at[0], 8);
    setBlob(blob, Bytes(5, 1));
    c = read(blob, 1);
    EXPECT_EQ(c.at, nullptr) << "position past the end: nothing";
    EXPECT_EQ(c.size, 0u);
    C_TEXT text;
    // 40 digits make 20 bytes, so the position equals the new length. Had decoding moved it back
    // to 0, the next read would hand out a byte.
    setText(text, "00112233445566778899aabbccddeeff00112233");
    blob.fromHexText(&text);  // 20 bytes; the position stays at 20
    c = read(blob, 1);
    EXPECT_EQ(c.at, nullptr);

    C_BLOB empty;
    c = read(empty, 3);
    EXPECT_EQ(c.at, nullptr);
    EXPECT_EQ(c.size, 0u);
}

TEST(Blob, TransfersWithIndexZeroDoNothing) {
    // Poisoned parameter array and slot: any read or write would show (or crash).
    unsigned char poison[16];
    std::memset(poison, 0x5A, sizeof poison);
    unsigned char *parameters[1] = {poison};
    PluginBlock block{parameters, nullptr, nullptr};
    C_BLOB blob;
    setBlob(blob, {1, 2, 3});
    blob.fromParamAtIndex(&block, 0);
    blob.fromParamAtIndex(parameters, 0);
    blob.toParamAtIndex(parameters, 0);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 3}));
    // The untouched pattern shows that toParamAtIndex wrote nothing to the slot.
    for (unsigned char b : poison)
        EXPECT_EQ(b, 0x5A);
}

TEST(Blob, ParameterWithoutHandleLeavesTheValue) {
    // No host call is made for a parameter that holds no handle (there is no host here).
    unsigned char slot[8] = {};
    // Index 1 is the first entry of this array, and its slot is all zero, which stands for no
    // handle.
    unsigned char *parameters[1] = {slot};
    PluginBlock block{parameters, nullptr, nullptr};
    C_BLOB blob;
    setBlob(blob, {1, 2, 3});
    blob.fromParamAtIndex(&block, 1);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 3})) << "block form";
    blob.fromParamAtIndex(parameters, 1);
    EXPECT_EQ(bytesOf(blob), (Bytes{1, 2, 3})) << "array form";
}

}  // namespace
