// The rules of JavaScript escaping: quotes and backslashes get a backslash, line breaks become
// backslash-n, nothing can close the literal or a script element, and korvane_unescape_js gives
// the input back with CR LF and a lone CR as LF.
#ifndef KORVANE_FUZZ_RULES_ESCAPE_JS_H
#define KORVANE_FUZZ_RULES_ESCAPE_JS_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz::rules {

struct escape_js : EscapeRules<2, korvane_escape_js> {
    static bool changes(Escaper, std::string_view in) {
        return in.find_first_of("\"'\\\n\r/") != std::string_view::npos ||
               in.find("<!") != std::string_view::npos;
    }

    static void checkOutput(Escaper, std::string_view, const std::string &out) {
        FUZZ_CHECK(out.find_first_of("\n\r") == std::string::npos);
        FUZZ_CHECK(out.find("</") == std::string::npos);
        FUZZ_CHECK(out.find("<!") == std::string::npos);
        // Every quote stands after an odd run of backslashes, so none ends the literal; and the
        // literal does not end inside an escape.
        std::size_t backslashes = 0;
        for (char c : out) {
            if ((c == '"' || c == '\'')) FUZZ_CHECK(backslashes % 2 == 1);
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        FUZZ_CHECK(backslashes % 2 == 0);
    }

    static void checkWayBack(Escaper, std::string_view in, const std::string &out) {
        FUZZ_CHECK(run(korvane_unescape_js, out, 1).text == crAndCrlfAsLf(in));
    }
};

}  // namespace korvane_fuzz::rules

#endif
