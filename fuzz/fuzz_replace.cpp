// UTF-8 replacement: every occurrence, left to right, without overlap, the inserted bytes never
// searched again; the same when the pattern and the replacement point into the text itself.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "values/replace.h"

using namespace korvane_fuzz;

namespace {

std::string referenceReplace(std::string text, const std::string &pattern,
                             const std::string &replacement) {
    if (pattern.empty()) return text;
    for (std::size_t pos = 0;;) {
        const std::size_t i = text.find(pattern, pos);
        if (i == std::string::npos) return text;
        text.replace(i, pattern.size(), replacement);
        pos = i + replacement.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Split s = split(data, size);
    // The control byte gives the lengths of the pattern and the replacement that lead the rest.
    const std::size_t p = std::min<std::size_t>(s.control & 7, s.rest.size());
    const std::size_t r = std::min<std::size_t>((s.control >> 3) & 7, s.rest.size() - p);
    // Both are used up to their first zero byte.
    auto upToZero = [](std::string_view v) { return std::string(v.substr(0, v.find('\0'))); };
    const std::string pattern = upToZero(s.rest.substr(0, p));
    const std::string replacement = upToZero(s.rest.substr(p, r));
    const std::string original(s.rest.substr(p + r));

    CUTF8String text = original;
    CUTF8StringReplaceString(&text, pattern.c_str(), replacement.c_str());
    FUZZ_CHECK(text == referenceReplace(original, pattern, replacement));

    // Pattern and replacement taken from inside the text itself.
    if (!original.empty()) {
        const std::size_t at = s.control % original.size();
        const std::size_t from = (s.control * 7u) % original.size();
        CUTF8String self = original;
        const std::string selfPattern(self.c_str() + at);
        const std::string selfReplacement(self.c_str() + from);
        CUTF8StringReplaceString(&self, self.c_str() + at, self.c_str() + from);
        FUZZ_CHECK(self == referenceReplace(original, selfPattern, selfReplacement));
    }
    return 0;
}
