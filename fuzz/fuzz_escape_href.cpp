// HREF escape: the safe bytes ("%" among them) stay, "&" and the apostrophe become references,
// every other byte is percent-encoded.
#include <string>

#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

namespace {

bool isHrefSafe(unsigned char c) {
    return isAsciiAlnum(c) ||
           (c != 0 && std::string_view("!#$%()*+,-./:;=?@_").find(static_cast<char>(c)) !=
                          std::string_view::npos);
}

std::string referenceEscape(std::string_view in) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        if (isHrefSafe(c)) {
            out += static_cast<char>(c);
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '\'') {
            out += "&#x27;";
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    bool allSafe = true;
    for (unsigned char c : in)
        allSafe = allSafe && isHrefSafe(c);

    const Outcome o = run(korvane_escape_href, in, 6);
    FUZZ_CHECK(o.result == (!in.empty() && allSafe ? 0 : 1));
    FUZZ_CHECK(o.text == referenceEscape(in));
    // Nothing in the output can end the attribute value or start markup.
    FUZZ_CHECK(o.text.find_first_of("\"'<> \t\n\r") == std::string::npos);
    // With no "%" of its own in the input, every "%" of the output starts an escape: undoing
    // the references, then the escapes, gives the input back.
    if (in.find('%') == std::string_view::npos) {
        const Outcome references = run(korvane_unescape_html, o.text, 1);
        FUZZ_CHECK(run(korvane_unescape_uri, references.text, 1).text == in);
    }
    return 0;
}
