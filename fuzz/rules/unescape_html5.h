// The rules of HTML5 unescaping of any bytes: what the rules of the standard's tokenizer in text
// give (below, with the names looked up in a map made from the table, not through the library's
// hash), 0 exactly when there is no "&", the same output for the text in pieces (each cut where the
// prefix function says) as in one call, and decode, escape, decode is stable. The rules, written
// out once more:
// - "&#" and decimal digits, or "&#x"/"&#X" and hex digits, at least one, then ";" if it is
//   there: 0, surrogates and values past U+10FFFF give U+FFFD, 0x80-0x9F the windows-1252
//   character, every other value itself;
// - otherwise the longest of: the letters and digits after the "&" with the ";" after them,
//   when that is a name; a prefix of them that is a legacy name;
// - anything else leaves the "&", and the bytes after it are read afresh.
#ifndef KORVANE_FUZZ_RULES_UNESCAPE_HTML5_H
#define KORVANE_FUZZ_RULES_UNESCAPE_HTML5_H

#include <map>
#include <string>
#include <string_view>

#include "escaping/html5_entities.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/reference_rules.h"

namespace korvane_fuzz::rules {

// At most 6 bytes for 5 (&nGt;), so 2 per input byte bounds every output.
struct unescape_html5 : UnescapeRules<korvane_unescape_html5, 2, korvane_escape_html, 6> {
    // It sets the size of the pieces.
    static constexpr bool kFirstByteIsTheRules = true;

    static bool changes(std::string_view in) { return in.find('&') != std::string_view::npos; }

    // "name;" for every name, and "name" for the legacy ones.
    static const std::map<std::string, std::string> &names() {
        static const std::map<std::string, std::string> all = [] {
            std::map<std::string, std::string> m;
            for (const korvane::html5::Html5Entity &e : korvane::html5::HTML5_ENTITIES) {
                const std::string name(korvane::html5::HTML5_NAME_BYTES + e.name, e.length);
                const std::string value(reinterpret_cast<const char *>(e.value), e.value_length);
                m[name + ";"] = value;
                if (e.legacy != 0) m[name] = value;
            }
            return m;
        }();
        return all;
    }

    // Length of the reference after an "&" and what it gives, or 0.
    static std::size_t readReference(std::string_view s, std::string &decoded) {
        if (!s.empty() && s[0] == '#') {
            const bool hex = s.size() >= 2 && (s[1] == 'x' || s[1] == 'X');
            const std::size_t first = hex ? 2 : 1;
            uint64_t v;
            std::size_t k = readDigits(s, first, hex, v);
            if (k == first) return 0;
            if (k < s.size() && s[k] == ';') ++k;
            if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
            if (v >= 0x80 && v <= 0x9F) v = korvane::html5::HTML5_WINDOWS_1252[v - 0x80];
            decoded = utf8Of(static_cast<uint32_t>(v));
            return k;
        }
        std::size_t run = 0;
        while (run < s.size() && isAsciiAlnum(static_cast<unsigned char>(s[run])))
            ++run;
        if (run < s.size() && s[run] == ';') {
            const auto it = names().find(std::string(s.substr(0, run + 1)));
            if (it != names().end()) {
                decoded = it->second;
                return run + 1;
            }
        }
        for (std::size_t len = run; len > 0; --len) {
            const auto it = names().find(std::string(s.substr(0, len)));
            if (it != names().end()) {
                decoded = it->second;
                return len;
            }
        }
        return 0;
    }

    // The text in pieces: cut where the prefix function says, the kept part decoded, the rest put
    // in front of the next piece of `step` bytes.
    static std::string inPieces(std::string_view in, std::size_t step) {
        mox_buf out;
        mox_buf_init(&out, 0);
        std::string carry;
        for (std::size_t at = 0; at < in.size(); at += step) {
            carry.append(in.substr(at, step));
            const uint64_t k = korvane_unescape_html5_prefix(bytesOf(carry), carry.size());
            FUZZ_CHECK(k <= carry.size());
            FUZZ_CHECK(korvane_escape_or_copy(&out, korvane_unescape_html5, bytesOf(carry), k) ==
                       0);
            carry.erase(0, k);
        }
        FUZZ_CHECK(korvane_escape_or_copy(&out, korvane_unescape_html5, bytesOf(carry),
                                          carry.size()) == 0);
        std::string s(out.bytes, out.length);
        mox_buf_free(&out);
        return s;
    }

    static std::string reference(std::string_view in) {
        return referenceUnescape(in, readReference);
    }
    static void checkMore(uint8_t control, std::string_view in, const std::string &out) {
        FUZZ_CHECK(inPieces(in, 1 + control % 40) == out);
    }
};

}  // namespace korvane_fuzz::rules

#endif
