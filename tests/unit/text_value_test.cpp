// C_TEXT and C_LONGINT as parameter values.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "values/text.h"

namespace {

// Covers how text and integer values are filled from host records and parameter slots and written
// back. The tests pin down the edges: a negative or too large count raises an exception, parameter
// index 0 touches nothing, and an integer result fills only the low four bytes of its slot.
TEST(TextValue, NegativeLengthRaisesAndLeavesTextUnchanged) {
    C_TEXT text;
    text.setUTF16String(u"keep", 4);
    PA_Unistring record{};
    char16_t units[] = u"xyz";
    record.units = units;
    record.length = -1;
    EXPECT_THROW(text.setUTF16String(&record), std::length_error);
    EXPECT_EQ(std::u16string(text.getUTF16StringPtr()), u"keep");
    // The same record with a valid length is accepted, so the negative length alone caused the
    // refusal.
    record.length = 3;
    text.setUTF16String(&record);
    EXPECT_EQ(std::u16string(text.getUTF16StringPtr()), u"xyz");
}

TEST(TextValue, KeepsZeroUnitsAndTerminates) {
    C_TEXT text;
    const char16_t units[] = {u'a', 0, u'b'};
    // The count of 3 goes past the zero unit; the terminator then sits at index 3, after 'b'.
    text.setUTF16String(units, 3);
    EXPECT_EQ(text.getUTF16Length(), 3u);
    EXPECT_EQ(text.getUTF16StringPtr()[3], 0);
    CUTF8String utf8;
    text.copyUTF8String(&utf8);
    EXPECT_EQ(utf8, std::string("a\0b", 3));
    CUTF16String copy;
    text.copyUTF16String(&copy);
    EXPECT_EQ(copy.size(), 3u);
}

TEST(TextValue, IndexZeroDoesNothing) {
    unsigned char poison[8];
    // A known fill makes any write through index 0 visible in the loop at the end.
    std::memset(poison, 0x5A, sizeof poison);
    unsigned char *params[1] = {poison};
    C_TEXT text;
    text.fromParamAtIndex(params, 0);  // would read a bogus record otherwise
    text.toParamAtIndex(params, 0);
    C_LONGINT n;
    n.setIntValue(7);
    n.fromParamAtIndex(params, 0);
    n.toParamAtIndex(params, 0);
    EXPECT_EQ(n.getIntValue(), 7);
    for (unsigned char b : poison)
        EXPECT_EQ(b, 0x5A);
}

TEST(LongintValue, ParametersAndResultSlot) {
    int32_t storage = -42;
    // Indexes count from 1, so index 2 means params[1]. The first entry is null, so it offers no
    // storage to a call that counts wrongly.
    unsigned char *params[2] = {nullptr, reinterpret_cast<unsigned char *>(&storage)};
    C_LONGINT n;
    EXPECT_EQ(n.getIntValue(), 0);
    n.fromParamAtIndex(params, 2);
    EXPECT_EQ(n.getIntValue(), -42);
    n.setIntValue(99);
    n.toParamAtIndex(params, 2);
    EXPECT_EQ(storage, 99);

    long long slot;
    // With all bits set beforehand, the upper four bytes show whether setReturn wrote beyond the
    // 32-bit value. The expected bytes 1, 0, 0, 0 assume a little-endian machine.
    std::memset(&slot, 0xFF, sizeof slot);
    n.setIntValue(1);
    n.setReturn(&slot);
    unsigned char bytes[8];
    std::memcpy(bytes, &slot, 8);
    const unsigned char expected[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

TEST(TextValue, CountsThatDoNotFitAreRefused) {
    EXPECT_EQ(checkedCount32(UINT32_MAX), UINT32_MAX);
    // Needs a size_t wider than 32 bits; in 32 bits the sum would wrap to 0 and be accepted.
    EXPECT_THROW(checkedCount32(std::size_t{UINT32_MAX} + 1), std::length_error);
    // A host string record counts its units in a signed 32-bit number: 2^31 units or more
    // cannot be stored, although they fit the unsigned count.
    EXPECT_EQ(checkedUnistringLength(INT32_MAX), uint32_t{INT32_MAX});
    EXPECT_THROW(checkedUnistringLength(std::size_t{INT32_MAX} + 1), std::length_error);
    EXPECT_THROW(checkedUnistringLength(UINT32_MAX), std::length_error);
}

}  // namespace
