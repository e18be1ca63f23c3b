// HTML escape: only the six special bytes change, each into its reference, in both modes, and
// the HTML unescaper gives every input back.
#include <string_view>

#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

namespace {

int escapePlain(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}
int escapeSecure(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 1);
}

// What the bytes become, written out once more as the rule reads.
std::string expectedEscape(std::string_view in, bool secure) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const bool special = in.find_first_of("\"&'/<>") != std::string_view::npos;

    for (bool secure : {false, true}) {
        const Outcome o = run(secure ? escapeSecure : escapePlain, in, 6);
        FUZZ_CHECK(o.result == (in.empty() || special ? 1 : 0));
        FUZZ_CHECK(o.text == expectedEscape(in, secure));
        // No raw markup byte is left; the slash stays raw only without the secure flag.
        FUZZ_CHECK(o.text.find_first_of(secure ? "\"'/<>" : "\"'<>") == std::string::npos);
        const Outcome back = run(korvane_unescape_html, o.text, 1);
        FUZZ_CHECK(back.text == in);
    }
    const Outcome fixed = run(korvane_escape_html, in, 6);
    FUZZ_CHECK(fixed.text == expectedEscape(in, true));
    return 0;
}
