// The rules of the HTML escaper: only the six special bytes change, each into its reference, in
// both modes, and the HTML unescaper gives every input back.
#ifndef KORVANE_FUZZ_RULES_ESCAPE_HTML_H
#define KORVANE_FUZZ_RULES_ESCAPE_HTML_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz::rules {

inline int escapeHtmlKeepingSlash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}
inline int escapeHtmlSecure(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 1);
}

// Both modes; korvane_escape_html() is the secure one.
struct escape_html : EscapeRules<6, escapeHtmlKeepingSlash, escapeHtmlSecure, korvane_escape_html> {
    static bool isSecure(Escaper escape) { return escape != escapeHtmlKeepingSlash; }

    // A lone slash changes the input in both modes.
    static bool changes(Escaper, std::string_view in) {
        return in.find_first_of("\"&'/<>") != std::string_view::npos;
    }

    // What the bytes become, written out once more as the rule reads.
    static std::string reference(std::string_view in, bool secure) {
        std::string out;
        for (char c : in) {
            switch (c) {
                case '"':
                    out += "&quot;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '/':
                    out += secure ? "&#47;" : "/";
                    break;
                default:
                    out += c;
            }
        }
        return out;
    }

    static void checkOutput(Escaper escape, std::string_view in, const std::string &out) {
        const bool secure = isSecure(escape);
        FUZZ_CHECK(out == reference(in, secure));
        // No raw markup byte is left; the slash stays raw only without the secure flag.
        FUZZ_CHECK(out.find_first_of(secure ? "\"'/<>" : "\"'<>") == std::string::npos);
    }

    static void checkWayBack(Escaper, std::string_view in, const std::string &out) {
        FUZZ_CHECK(run(korvane_unescape_html, out, 1).text == in);
    }
};

}  // namespace korvane_fuzz::rules

#endif
