// UTF-8 to UTF-16 on any bytes: never more units than bytes, the text ends at the first zero
// byte, well-formed UTF-8 comes back unchanged, and decoding what was encoded changes nothing.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_common.h"
#include "tests/oracle/utf_oracle.h"
#include "unicode/utf.h"
#include "values/text.h"

using namespace korvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::size_t firstZero = std::min(bytes.find('\0'), bytes.size());
    const std::string text = bytes.substr(0, firstZero);

    std::u16string units;
    FUZZ_CHECK(korvane::appendUtf16FromUtf8(bytes.data(), bytes.size(), units) == firstZero);
    FUZZ_CHECK(units.size() <= firstZero);
    FUZZ_CHECK(units.find(u'\0') == std::u16string::npos);

    std::string again;
    korvane::appendUtf8FromUtf16(units.data(), units.size(), again);
    const bool wellFormed = korvane::isWellFormedUtf8(text.data(), text.size());
    if (wellFormed) FUZZ_CHECK(again == text);
    // Replacement characters appear only where the bytes were not well-formed.
    if (wellFormed) {
        std::size_t replacements = 0;
        for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string::npos;
             at = text.find("\xEF\xBF\xBD", at + 3)) {
            ++replacements;
        }
        FUZZ_CHECK(static_cast<std::size_t>(std::count(units.begin(), units.end(), u'\uFFFD')) ==
                   replacements);
    }

    std::u16string twice;
    korvane::appendUtf16FromUtf8(again.data(), again.size(), twice);
    FUZZ_CHECK(twice == units);

    // The value class gives the same text.
    CUTF16String viaValue;
    C_TEXT::convertFromUTF8(&bytes, &viaValue);
    FUZZ_CHECK(viaValue == units);

    // Every kernel level gives what the plain converter gives.
    std::u16string plain;
    FUZZ_CHECK(korvane::appendUtf16FromUtf8Plain(bytes.data(), bytes.size(), plain) == firstZero);
    FUZZ_CHECK(plain == units);
    const int inEffect = korvane_level();
    for (int level = 0; level < inEffect; ++level) {
        FUZZ_CHECK(korvane_force_level(level) == level);
        std::u16string atLevel;
        const std::size_t consumed =
            korvane::appendUtf16FromUtf8(bytes.data(), bytes.size(), atLevel);
        korvane_force_level(-1);
        FUZZ_CHECK(consumed == firstZero);
        FUZZ_CHECK(atLevel == plain);
    }
    return 0;
}
