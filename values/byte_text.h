// The hex and base64 text forms of bytes. Their tables and rules live here and nowhere else;
// the blob value class (blob.h) reads and writes its text forms through these functions.
#ifndef KORVANE_VALUES_BYTE_TEXT_H
#define KORVANE_VALUES_BYTE_TEXT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::bytetext {

// --- Hex text ---

// Written: two lower-case digits per byte, high nibble first (what "%02x" gives).
inline constexpr std::string_view kHexWritten = "0123456789abcdef";
// Read: a character's position in this string decides its role: 0-15 a digit of that value,
// 16-21 a digit of the position minus 6, 22-24 a separator skipped wherever it stands.
inline constexpr std::string_view kHexReadable = "0123456789ABCDEFabcdef -:";

inline constexpr uint8_t kHexSeparator = 16;
inline constexpr uint8_t kHexInvalid = 17;

// HEX_READ_TABLE[byte]: the digit's value (0-15), kHexSeparator, or kHexInvalid.
inline constexpr std::array<uint8_t, 256> HEX_READ_TABLE = [] {
    std::array<uint8_t, 256> table{};
    table.fill(kHexInvalid);
    for (std::size_t i = 0; i < kHexReadable.size(); ++i) {
        const auto byte = static_cast<unsigned char>(kHexReadable[i]);
        if (table[byte] != kHexInvalid) continue;  // the first position decides
        table[byte] = static_cast<uint8_t>(i < 16 ? i : i < 22 ? i - 6 : kHexSeparator);
    }
    return table;
}();

constexpr std::size_t countHexRole(bool separators) {
    std::size_t n = 0;
    for (uint8_t entry : HEX_READ_TABLE) {
        n += (separators ? entry == kHexSeparator : entry < 16) ? 1 : 0;
    }
    return n;
}
static_assert(countHexRole(false) == 22, "0-9, A-F and a-f are the digits");
static_assert(countHexRole(true) == 3, "space, '-' and ':' are the separators");
static_assert(
    [] {
        for (std::size_t v = 0; v < 16; ++v) {
            if (HEX_READ_TABLE[static_cast<unsigned char>(kHexWritten[v])] != v) return false;
        }
        return true;
    }(),
    "hex text as written reads back");

// --- Base64 text (RFC 4648, section 4) ---

inline constexpr std::string_view b64_table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(b64_table.size() == 64);

// reverse_table[ascii]: the character's index in b64_table, or 64 for every other character.
inline constexpr std::array<int8_t, 128> reverse_table = [] {
    std::array<int8_t, 128> table{};
    table.fill(64);
    for (std::size_t i = 0; i < b64_table.size(); ++i) {
        table[static_cast<unsigned char>(b64_table[i])] = static_cast<int8_t>(i);
    }
    return table;
}();
static_assert(
    [] {
        std::size_t valid = 0;
        for (int8_t entry : reverse_table)
            valid += entry < 64 ? 1 : 0;
        return valid == 64;
    }(),
    "exactly the alphabet decodes");

// ASCII bytes that decoding skips: HT, LF, VT, FF, CR, space, and the padding "=" (which is
// ignored wherever it stands).
inline constexpr std::array<bool, 128> B64_SKIPPED = [] {
    std::array<bool, 128> table{};
    for (char c : std::string_view("\t\n\v\f\r ="))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();
static_assert(
    [] {
        std::size_t n = 0;
        for (std::size_t c = 0; c < 128; ++c) {
            n += B64_SKIPPED[c] ? 1 : 0;
            if (B64_SKIPPED[c] && reverse_table[c] < 64) return false;
        }
        return n == 7;
    }(),
    "seven skipped bytes, none of them in the alphabet");

// With line breaks a line feed follows every 72nd character, the padding counted.
inline constexpr std::size_t kB64LineLength = 72;

enum class Base64Lines : bool { Unbroken = false, Every72 = true };

// Length of the base64 text of `count` bytes: E = 4 x floor((count + 2) / 3), plus floor(E / 72)
// line feeds with line breaks.
std::size_t base64Length(std::size_t count, Base64Lines lines);

// Appends the hex text of the bytes.
void appendHex(const uint8_t *bytes, std::size_t count, std::string &out);
// Appends the bytes that hex text stands for. A digit left over at the end is dropped. Returns
// false at the first byte that is neither a digit nor a separator (`out` then holds what was
// decoded before it).
bool decodeHex(std::string_view text, std::vector<uint8_t> &out);

// Appends the base64 text of the bytes, with "=" padding.
void appendBase64(const uint8_t *bytes, std::size_t count, Base64Lines lines, std::string &out);
// Appends the bytes that base64 text stands for. The skipped bytes above are ignored, and so is
// a byte of 0x80 or above that isspace() calls white space in the current locale (in the
// default locale none is). Padding is not checked; bits left over at the end are dropped.
// Returns false at the first other byte outside the alphabet (`out` then holds a partial
// decode).
bool decodeBase64(std::string_view text, std::vector<uint8_t> &out);

}  // namespace korvane::bytetext

#endif
