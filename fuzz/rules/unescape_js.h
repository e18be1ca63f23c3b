// The rules of JavaScript unescaping of any bytes: the five escapes (and backslash-!) give their
// byte, every other backslash is copied; never longer than the input, 0 exactly when there is
// no backslash; what was read, written again and read again, is the same (line breaks as LF).
#ifndef KORVANE_FUZZ_RULES_UNESCAPE_JS_H
#define KORVANE_FUZZ_RULES_UNESCAPE_JS_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz::rules {

struct unescape_js : UnescapeRules<korvane_unescape_js, 1, korvane_escape_js, 2> {
    static bool changes(std::string_view in) { return in.find('\\') != std::string_view::npos; }

    static std::string reference(std::string_view in) {
        std::string out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\\' && i + 1 < in.size()) {
                const char next = in[i + 1];
                if (next == '"' || next == '\'' || next == '/' || next == '\\' || next == '!') {
                    out += next;
                    ++i;
                    continue;
                }
                if (next == 'n') {
                    out += '\n';
                    ++i;
                    continue;
                }
            }
            out += in[i];
        }
        return out;
    }

    static std::string readBack(const std::string &decoded) { return crAndCrlfAsLf(decoded); }
};

}  // namespace korvane_fuzz::rules

#endif
