// Hex text: bytes written as hex read back unchanged, separators anywhere change nothing, and
// any text decodes as the rule says (digits of either case in pairs, space "-" ":" skipped, any
// other character empties the value, a digit left over at the end dropped).
#include <cctype>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "values/blob.h"
#include "values/byte_text.h"

using namespace korvane_fuzz;

namespace {

// The decoding of hex text, or nothing (false) at an invalid character.
bool referenceDecode(std::string_view text, std::vector<uint8_t> &out) {
    int pending = -1;
    for (unsigned char c : text) {
        if (c == ' ' || c == '-' || c == ':') continue;
        const int d = hexValue(c);
        if (d < 0) return false;
        if (pending < 0) {
            pending = d;
        } else {
            out.push_back(static_cast<uint8_t>(pending * 16 + d));
            pending = -1;
        }
    }
    return true;
}

std::vector<uint8_t> bytesOfBlob(const C_BLOB &blob) {
    const unsigned char *p = blob.getBytesPtr();
    return p == nullptr ? std::vector<uint8_t>()
                        : std::vector<uint8_t>(p, p + blob.getBytesLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Split s = split(data, size);
    const std::vector<uint8_t> bytes(s.rest.begin(), s.rest.end());

    // Written and read back, through the blob value and a text value.
    C_BLOB blob;
    blob.setBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    C_TEXT text;
    blob.toHexText(&text);
    CUTF8String hex;
    text.copyUTF8String(&hex);
    FUZZ_CHECK(hex.size() == 2 * bytes.size());
    FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
    C_BLOB back;
    const unsigned char junk[] = {1, 2, 3};
    back.setBytes(junk, 3);
    back.fromHexText(&text);
    FUZZ_CHECK(bytesOfBlob(back) == bytes);

    // Separators wherever the control byte puts them, and upper case, change nothing.
    std::string spaced;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if ((s.control >> (i % 8)) & 1) spaced += " -:"[i % 3];
        spaced += (s.control & 0x80) ? static_cast<char>(std::toupper(hex[i])) : hex[i];
    }
    std::vector<uint8_t> decoded;
    FUZZ_CHECK(korvane::bytetext::decodeHex(spaced, decoded));
    FUZZ_CHECK(decoded == bytes);

    // Any text: the library's decoder and the blob's agree with the rule.
    std::vector<uint8_t> expected;
    const bool valid = referenceDecode(s.rest, expected);
    std::vector<uint8_t> got;
    FUZZ_CHECK(korvane::bytetext::decodeHex(s.rest, got) == valid);
    if (valid) FUZZ_CHECK(got == expected);

    C_TEXT any;
    any.setUTF8String(reinterpret_cast<const uint8_t *>(s.rest.data()),
                      static_cast<uint32_t>(s.rest.size()));
    CUTF8String anyUtf8;
    any.copyUTF8String(&anyUtf8);
    std::vector<uint8_t> anyExpected;
    if (!referenceDecode(anyUtf8, anyExpected)) anyExpected.clear();
    C_BLOB fromAny;
    fromAny.setBytes(junk, 3);
    fromAny.fromHexText(&any);
    FUZZ_CHECK(bytesOfBlob(fromAny) == anyExpected);
    return 0;
}
