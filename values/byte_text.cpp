#include "values/byte_text.h"

#include <cctype>

namespace korvane::bytetext {

// Adding 2 before dividing rounds a partial group up: 55 bytes make 4 x 19 = 76 characters, or 77
// with line breaks. A last line of exactly 72 characters counts its line feed too, as appendBase64
// writes it.
std::size_t base64Length(std::size_t count, Base64Lines lines) {
    const std::size_t encoded = 4 * ((count + 2) / 3);
    return lines == Base64Lines::Every72 ? encoded + encoded / kB64LineLength : encoded;
}

void appendHex(const uint8_t *bytes, std::size_t count, std::string &out) {
    out.reserve(out.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += kHexWritten[bytes[i] >> 4];
        out += kHexWritten[bytes[i] & 0x0F];
    }
}

bool decodeHex(std::string_view text, std::vector<uint8_t> &out) {
    out.reserve(out.size() + text.size() / 2);
    int pending = -1;  // the high digit of a byte, once read
    for (char c : text) {
        const uint8_t entry = HEX_READ_TABLE[static_cast<unsigned char>(c)];
        if (entry == kHexInvalid) return false;
        if (entry == kHexSeparator) continue;
        // A separator leaves the pending digit alone, so "4-1" gives the single byte 0x41.
        if (pending < 0) {
            pending = entry;
        } else {
            out.push_back(static_cast<uint8_t>(pending * 16 + entry));
            pending = -1;
        }
    }
    return true;
}

void appendBase64(const uint8_t *bytes, std::size_t count, Base64Lines lines, std::string &out) {
    out.reserve(out.size() + base64Length(count, lines));
    std::size_t column = 0;
    auto put = [&](char c) {
        out += c;
        if (lines == Base64Lines::Every72 && ++column == kB64LineLength) {
            out += '\n';
            column = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t group =
            uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        put(b64_table[group >> 18]);
        put(b64_table[(group >> 12) & 0x3F]);
        put(b64_table[(group >> 6) & 0x3F]);
        put(b64_table[group & 0x3F]);
    }
    if (count - i == 1) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        put(b64_table[group >> 18]);
        put(b64_table[(group >> 12) & 0x3F]);
        put('=');
        put('=');
    } else if (count - i == 2) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        put(b64_table[group >> 18]);
        put(b64_table[(group >> 12) & 0x3F]);
        put(b64_table[(group >> 6) & 0x3F]);
        put('=');
    }
}

bool decodeBase64(std::string_view text, std::vector<uint8_t> &out) {
    out.reserve(out.size() + text.size() / 4 * 3 + 2);
    uint32_t accumulator = 0;  // only its low bits matter
    int bits = 0;              // bits in the accumulator not yet written
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The two tables below have 128 entries, so bytes from 0x80 up must be settled before
        // either is indexed.
        if (byte >= 0x80) {
            if (std::isspace(byte)) continue;
            return false;
        }
        if (B64_SKIPPED[byte]) continue;
        const int8_t entry = reverse_table[byte];
        if (entry >= 64) return false;
        accumulator = accumulator << 6 | static_cast<uint32_t>(entry);
        // The first character of a group only stores six bits; the next three each complete a
        // byte, leaving 4, 2 and 0 bits. For "TW", 19 << 6 | 22 is 1238, and 1238 >> 4 is 77.
        if (bits >= 2) {
            bits -= 2;
            out.push_back(static_cast<uint8_t>(accumulator >> bits));
        } else {
            bits += 6;
        }
    }
    return true;
}

}  // namespace korvane::bytetext
