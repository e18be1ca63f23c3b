// The percent-encoding rules, written out once more as the interface states them, and the rules
// of the four percent-encoding escapers and unescapers built on them (fuzz/rules/escape_uri.h
// and the like name them).
#ifndef KORVANE_FUZZ_PERCENT_RULES_H
#define KORVANE_FUZZ_PERCENT_RULES_H

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"

namespace korvane_fuzz {

enum class Mode { Uri, Url };

inline bool isSafe(unsigned char c, Mode mode) {
    if (isAsciiAlnum(c)) return true;
    const std::string_view marks = mode == Mode::Uri ? "!$&'()*+,-./:;=?@[]_~" : "-._";
    return c != 0 && marks.find(static_cast<char>(c)) != std::string_view::npos;
}

// "%" and the two upper-case hex digits of `c`.
inline void appendPercentEncoded(std::string &out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

inline std::string referenceEscape(std::string_view in, Mode mode) {
    std::string out;
    for (unsigned char c : in) {
        if (isSafe(c, mode)) {
            out += static_cast<char>(c);
        } else if (mode == Mode::Url && c == ' ') {
            out += '+';
        } else {
            appendPercentEncoded(out, c);
        }
    }
    return out;
}

// "%" and two hex digits give that byte; any other "%" is copied and what follows is read
// afresh. In URL mode a "+" of the input is a space; one decoded from "%2B" stays "+".
inline std::string referenceUnescape(std::string_view in, Mode mode) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < in.size() && hexValue(static_cast<unsigned char>(in[i + 1])) >= 0 &&
            hexValue(static_cast<unsigned char>(in[i + 2])) >= 0) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else if (c == '+' && mode == Mode::Url) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The escaper and the unescaper of each mode.
template <Mode M>
constexpr Escaper kPercentEscape = M == Mode::Uri ? korvane_escape_uri : korvane_escape_url;
template <Mode M>
constexpr Escaper kPercentUnescape = M == Mode::Uri ? korvane_unescape_uri : korvane_unescape_url;

// Escaping: the safe bytes stay, every other byte is percent-encoded (in URL mode a space as
// "+"), and the mode's unescaper gives every input back.
template <Mode M>
struct PercentEscapeRules : EscapeRules<3, kPercentEscape<M>> {
    static bool changes(Escaper, std::string_view in) {
        for (unsigned char c : in) {
            if (!isSafe(c, M)) return true;
        }
        return false;
    }
    static void checkOutput(Escaper, std::string_view in, const std::string &out) {
        FUZZ_CHECK(out == referenceEscape(in, M));
    }
    static void checkWayBack(Escaper, std::string_view in, const std::string &out) {
        FUZZ_CHECK(run(kPercentUnescape<M>, out, 1).text == in);
    }
};

// Unescaping any bytes: what the decoding rule gives, never longer than the input; 0 exactly
// when there is no "%" in URI mode, never in URL mode; escaping what was decoded and decoding
// again changes nothing.
template <Mode M>
struct PercentUnescapeRules : UnescapeRules<kPercentUnescape<M>, 1, kPercentEscape<M>, 3> {
    static bool changes(std::string_view in) {
        return M == Mode::Url || in.find('%') != std::string_view::npos;
    }
    static std::string reference(std::string_view in) { return referenceUnescape(in, M); }
};

namespace rules {
using escape_uri = PercentEscapeRules<Mode::Uri>;
using escape_url = PercentEscapeRules<Mode::Url>;
using unescape_uri = PercentUnescapeRules<Mode::Uri>;
using unescape_url = PercentUnescapeRules<Mode::Url>;
}  // namespace rules

}  // namespace korvane_fuzz

#endif
