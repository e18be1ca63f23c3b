// UTF-16 to UTF-8 and back: lossless for every text, unpaired surrogates included.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "host/quarnhost.h"
#include "tests/oracle/utf_oracle.h"
#include "unicode/utf.h"
#include "values/text.h"

using namespace korvane_fuzz;

namespace {

bool hasUnpairedSurrogate(const std::u16string &units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Units are the input read two bytes at a time, low byte first.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }

    std::string utf8;
    korvane::appendUtf8FromUtf16(units.data(), units.size(), utf8);
    FUZZ_CHECK(utf8.size() <= 3 * units.size());
    // Zero units become zero bytes, one for one.
    FUZZ_CHECK(std::count(utf8.begin(), utf8.end(), '\0') ==
               std::count(units.begin(), units.end(), u'\0'));
    // The bytes are well-formed UTF-8 exactly when the text has no unpaired surrogate.
    FUZZ_CHECK(korvane::isWellFormedUtf8(utf8.data(), utf8.size()) == !hasUnpairedSurrogate(units));

    // Back to UTF-16: the text up to its first zero unit, exactly.
    const std::size_t firstZero = std::min(units.find(u'\0'), units.size());
    std::u16string back;
    const std::size_t consumed = korvane::appendUtf16FromUtf8(utf8.data(), utf8.size(), back);
    FUZZ_CHECK(back == units.substr(0, firstZero));
    FUZZ_CHECK(consumed == std::min(utf8.find('\0'), utf8.size()));

    // The value class's pair gives the same, and the host's pair (which keeps zero units as
    // text) gives the whole text back.
    CUTF8String viaValue;
    CUTF16String viaValueBack;
    C_TEXT::convertToUTF8(&units, &viaValue);
    FUZZ_CHECK(viaValue == utf8);
    C_TEXT::convertFromUTF8(&viaValue, &viaValueBack);
    FUZZ_CHECK(viaValueBack == back);
    FUZZ_CHECK(quarn::utf16FromUtf8(quarn::utf8FromUtf16(units)) == units);

    // Every kernel level gives what the plain converters give, both ways.
    std::string plain;
    korvane::appendUtf8FromUtf16Plain(units.data(), units.size(), plain);
    FUZZ_CHECK(plain == utf8);
    std::u16string plainBack;
    FUZZ_CHECK(korvane::appendUtf16FromUtf8Plain(plain.data(), plain.size(), plainBack) ==
               consumed);
    FUZZ_CHECK(plainBack == back);
    const int inEffect = korvane_level();
    for (int level = 0; level < inEffect; ++level) {
        FUZZ_CHECK(korvane_force_level(level) == level);
        std::string atLevel;
        korvane::appendUtf8FromUtf16(units.data(), units.size(), atLevel);
        std::u16string atLevelBack;
        korvane::appendUtf16FromUtf8(plain.data(), plain.size(), atLevelBack);
        korvane_force_level(-1);
        FUZZ_CHECK(atLevel == plain);
        FUZZ_CHECK(atLevelBack == plainBack);
    }
    return 0;
}
