// Small conversions the value-class tests share.
#ifndef KORVANE_TESTS_UNIT_VALUE_HELPERS_H
#define KORVANE_TESTS_UNIT_VALUE_HELPERS_H

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/utf.h"
#include "values/blob.h"
#include "values/text.h"

namespace korvane_test {

using Bytes = std::vector<uint8_t>;

inline void setText(C_TEXT &text, std::string_view utf8) {
    const CUTF8String source(utf8);
    text.setUTF8String(&source);
}

inline std::string utf8Of(const C_TEXT &text) {
    CUTF8String out;
    text.copyUTF8String(&out);
    return out;
}

inline std::u16string unitsOf(const C_TEXT &text) {
    // The explicit length keeps units of value zero, where building from the pointer alone would
    // stop at the first one.
    return std::u16string(text.getUTF16StringPtr(), text.getUTF16Length());
}

inline std::string u8Of(std::u16string_view units) {
    std::string out;
    korvane::appendUtf8FromUtf16(units.data(), units.size(), out);
    return out;
}

inline Bytes bytesOf(const C_BLOB &blob) {
    const unsigned char *p = blob.getBytesPtr();
    // A null pointer becomes an empty vector before the length or any pointer arithmetic is used.
    return p == nullptr ? Bytes() : Bytes(p, p + blob.getBytesLength());
}

inline void setBlob(C_BLOB &blob, const Bytes &bytes) {
    // The data() of an empty vector may be null, so an empty array is passed as the address of
    // this byte with length 0, and setBytes gets a non-null pointer.
    static const unsigned char nothing = 0;
    blob.setBytes(bytes.empty() ? &nothing : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline Bytes bytesFrom(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes randomBytes(std::mt19937 &rng, std::size_t count) {
    // The distribution is over int because the standard does not define it for 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(count);
    for (auto &b : out)
        b = static_cast<uint8_t>(byte(rng));
    return out;
}

inline std::string hexDump(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // The space goes before a byte unless it is the first, so 0A FF gives "[0a ff]" and an
        // empty vector gives "[]".
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return "[" + out + "]";
}

}  // namespace korvane_test

#endif
