// The rules of the HREF escaper: the safe bytes ("%" among them) stay, "&" and the apostrophe
// become references, every other byte is percent-encoded.
#ifndef KORVANE_FUZZ_RULES_ESCAPE_HREF_H
#define KORVANE_FUZZ_RULES_ESCAPE_HREF_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "fuzz/percent_rules.h"

namespace korvane_fuzz::rules {

struct escape_href : EscapeRules<6, korvane_escape_href> {
    static bool isSafe(unsigned char c) {
        return isAsciiAlnum(c) ||
               (c != 0 && std::string_view("!#$%()*+,-./:;=?@_").find(static_cast<char>(c)) !=
                              std::string_view::npos);
    }

    static bool changes(Escaper, std::string_view in) {
        for (unsigned char c : in) {
            if (!isSafe(c)) return true;
        }
        return false;
    }

    static std::string reference(std::string_view in) {
        std::string out;
        for (unsigned char c : in) {
            if (isSafe(c)) {
                out += static_cast<char>(c);
            } else if (c == '&') {
                out += "&amp;";
            } else if (c == '\'') {
                out += "&#x27;";
            } else {
                appendPercentEncoded(out, c);
            }
        }
        return out;
    }

    static void checkOutput(Escaper, std::string_view in, const std::string &out) {
        FUZZ_CHECK(out == reference(in));
        // Nothing in the output can end the attribute value or start markup.
        FUZZ_CHECK(out.find_first_of("\"'<> \t\n\r") == std::string::npos);
    }

    // No unescaper matches it. With no "%" of its own in the input, every "%" of the output
    // starts an escape: undoing the references, then the escapes, gives the input back.
    static void checkWayBack(Escaper, std::string_view in, const std::string &out) {
        if (in.find('%') != std::string_view::npos) return;
        const Outcome references = run(korvane_unescape_html, out, 1);
        FUZZ_CHECK(run(korvane_unescape_uri, references.text, 1).text == in);
    }
};

}  // namespace korvane_fuzz::rules

#endif
