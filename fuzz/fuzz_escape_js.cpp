// JavaScript escape: quotes and backslashes get a backslash, line breaks become backslash-n,
// nothing can close the literal or a script element, and korvane_unescape_js gives the input
// back with CR LF and a lone CR as LF.
#include <string>

#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    bool marked = in.find_first_of("\"'\\\n\r/") != std::string_view::npos ||
                  in.find("<!") != std::string_view::npos;

    const Outcome o = run(korvane_escape_js, in, 2);
    FUZZ_CHECK(o.result == (in.empty() || marked ? 1 : 0));
    FUZZ_CHECK(o.text.find_first_of("\n\r") == std::string::npos);
    FUZZ_CHECK(o.text.find("</") == std::string::npos);
    FUZZ_CHECK(o.text.find("<!") == std::string::npos);
    // Every quote stands after an odd run of backslashes, so none ends the literal; and the
    // literal does not end inside an escape.
    std::size_t backslashes = 0;
    for (char c : o.text) {
        if ((c == '"' || c == '\'')) FUZZ_CHECK(backslashes % 2 == 1);
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    FUZZ_CHECK(backslashes % 2 == 0);

    const Outcome back = run(korvane_unescape_js, o.text, 1);
    FUZZ_CHECK(back.text == crAndCrlfAsLf(in));
    return 0;
}
