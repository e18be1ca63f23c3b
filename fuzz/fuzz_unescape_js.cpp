// JavaScript unescape of any bytes: the five escapes (and backslash-!) give their byte, every
// other backslash is copied; never longer than the input, 0 exactly when there is no
// backslash.
#include <string>

#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

namespace {

std::string referenceUnescape(std::string_view in) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const Outcome o = run(korvane_unescape_js, in, 1);
    FUZZ_CHECK(o.result == (!in.empty() && in.find('\\') == std::string_view::npos ? 0 : 1));
    FUZZ_CHECK(o.text == referenceUnescape(in));
    // What was read, written again and read again, is the same.
    const Outcome again = run(korvane_escape_js, o.text, 2);
    FUZZ_CHECK(run(korvane_unescape_js, again.text, 1).text == crAndCrlfAsLf(o.text));
    return 0;
}
