#include "values/replace.h"

#include <string_view>

void CUTF8StringReplaceString(CUTF8String *text, const char *pattern, const char *replacement) {
    if (text == nullptr || pattern == nullptr || replacement == nullptr) return;
    // Own copies: either argument may point into the text, which is replaced below.
    const std::string p(pattern);
    const std::string r(replacement);
    // An empty pattern would match at pos every time without advancing it, and the loop below
    // would not end.
    if (p.empty()) return;
    const std::string_view source(*text);
    std::size_t found = source.find(p);
    if (found == std::string_view::npos) return;
    CUTF8String result;
    result.reserve(source.size());
    std::size_t pos = 0;
    while (found != std::string_view::npos) {
        result.append(source, pos, found - pos);
        result += r;
        pos = found + p.size();
        found = source.find(p, pos);
    }
    result.append(source, pos, std::string_view::npos);
    *text = std::move(result);
}
