// Base64 text: bytes written with and without line breaks read back unchanged, with the length
// the rule gives; white space anywhere changes nothing; any text decodes as the rule says.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "values/blob.h"
#include "values/byte_text.h"

using namespace korvane_fuzz;

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoding of base64 text, or nothing (false) at an invalid character. Bytes of 0x80 and
// above are invalid: this process stays in the default locale.
bool referenceDecode(std::string_view text, std::vector<uint8_t> &out) {
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (std::string_view("\t\n\v\f\r =").find(c) != std::string_view::npos) continue;
        const std::size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos || c == '\0') return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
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
    const unsigned char held[] = {'h', 'e', 'l', 'd'};

    for (bool lines : {kB64WithoutLineBreaks, kB64WithLineBreaks}) {
        C_BLOB blob;
        blob.setBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        C_TEXT text;
        blob.toB64Text(&text, lines);
        CUTF8String b64;
        text.copyUTF8String(&b64);
        const std::size_t e = 4 * ((bytes.size() + 2) / 3);
        FUZZ_CHECK(b64.size() == e + (lines ? e / 72 : 0));
        for (std::size_t i = 0; i < b64.size(); ++i) {
            const bool lineFeed = lines && i % 73 == 72;
            FUZZ_CHECK((b64[i] == '\n') == lineFeed);
        }
        // Decoding appends to what the value holds.
        C_BLOB back;
        back.setBytes(held, 4);
        back.fromB64Text(&text);
        std::vector<uint8_t> expected(held, held + 4);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        if (bytes.empty()) expected.assign(held, held + 4);
        FUZZ_CHECK(bytesOfBlob(back) == expected);

        // CR LF, tabs and spaces wherever the control byte puts them change nothing.
        std::string spaced;
        for (std::size_t i = 0; i < b64.size(); ++i) {
            if ((s.control >> (i % 8)) & 1) spaced += i % 2 ? "\r\n" : " \t";
            spaced += b64[i];
        }
        std::vector<uint8_t> decoded;
        FUZZ_CHECK(korvane::bytetext::decodeBase64(spaced, decoded));
        FUZZ_CHECK(decoded == bytes);
    }

    // Any text.
    std::vector<uint8_t> expected;
    const bool valid = referenceDecode(s.rest, expected);
    std::vector<uint8_t> got;
    FUZZ_CHECK(korvane::bytetext::decodeBase64(s.rest, got) == valid);
    if (valid) FUZZ_CHECK(got == expected);

    C_TEXT any;
    any.setUTF8String(reinterpret_cast<const uint8_t *>(s.rest.data()),
                      static_cast<uint32_t>(s.rest.size()));
    CUTF8String anyUtf8;
    any.copyUTF8String(&anyUtf8);
    std::vector<uint8_t> anyExpected(held, held + 4);
    if (!anyUtf8.empty()) {
        std::vector<uint8_t> tail;
        if (referenceDecode(anyUtf8, tail)) {
            anyExpected.insert(anyExpected.end(), tail.begin(), tail.end());
        } else {
            anyExpected.clear();
        }
    }
    C_BLOB fromAny;
    fromAny.setBytes(held, 4);
    fromAny.fromB64Text(&any);
    FUZZ_CHECK(bytesOfBlob(fromAny) == anyExpected);
    return 0;
}
