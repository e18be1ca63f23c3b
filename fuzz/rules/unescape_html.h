// The rules of HTML unescaping of any bytes: what the reference rules give, never longer than the
// input, 0 exactly when there is no "&". The rules, written out once more:
// - "&#" digits ";" and "&#x" hex digits ";" when at least three bytes follow the "&" (any
//   number of digits, none needed after "x"); 0 gives NUL, surrogates and values past U+10FFFF
//   give "?";
// - otherwise a name of 2 to 8 bytes and ";" within the 9 bytes after the "&", found by
//   find_entity; a space before the ";" ends the attempt, and only the first ";" is tried;
// - anything else leaves the "&", and the bytes after it are read afresh.
#ifndef KORVANE_FUZZ_RULES_UNESCAPE_HTML_H
#define KORVANE_FUZZ_RULES_UNESCAPE_HTML_H

#include <string>
#include <string_view>

#include "escaping/html_entities.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/reference_rules.h"

namespace korvane_fuzz::rules {

struct unescape_html : UnescapeRules<korvane_unescape_html, 1, korvane_escape_html, 6> {
    static bool changes(std::string_view in) { return in.find('&') != std::string_view::npos; }

    // The UTF-8 of a value, "?" for a surrogate and a value past U+10FFFF.
    static std::string utf8OrQuestionMark(uint32_t v) {
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return "?";
        return utf8Of(v);
    }

    // Length of the reference after an "&" (its ";" included) and what it gives, or 0.
    static std::size_t readReference(std::string_view s, std::string &decoded) {
        if (s.size() >= 3 && s[0] == '#') {
            const bool hex = s[1] == 'x' || s[1] == 'X';
            if (!hex && !(s[1] >= '0' && s[1] <= '9')) return 0;
            uint64_t v;
            const std::size_t k = readDigits(s, hex ? 2 : 1, hex, v);
            if (k == s.size() || s[k] != ';') return 0;
            decoded = utf8OrQuestionMark(static_cast<uint32_t>(v));
            return k + 1;
        }
        const std::size_t window = s.size() < 9 ? s.size() : 9;
        for (std::size_t j = 2; j < window; ++j) {
            if (s[j] == ' ') return 0;
            if (s[j] != ';') continue;
            const korvane::html_entity *e =
                korvane::find_entity(s.data(), static_cast<uint32_t>(j));
            if (e == nullptr) return 0;
            decoded.assign(reinterpret_cast<const char *>(e->value), e->value_len);
            return j + 1;
        }
        return 0;
    }

    static std::string reference(std::string_view in) {
        return referenceUnescape(in, readReference);
    }
};

}  // namespace korvane_fuzz::rules

#endif
