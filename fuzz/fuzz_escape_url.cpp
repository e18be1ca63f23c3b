// URL escape: the safe bytes stay, every other byte is percent-encoded (a space as "+"), and
// korvane_unescape_url gives every input back.
#include "fuzz/fuzz_common.h"
#include "fuzz/percent_rules.h"

using namespace korvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    bool allSafe = true;
    for (unsigned char c : in)
        allSafe = allSafe && isSafe(c, Mode::Url);

    const Outcome o = run(korvane_escape_url, in, 3);
    FUZZ_CHECK(o.result == (!in.empty() && allSafe ? 0 : 1));
    FUZZ_CHECK(o.text == referenceEscape(in, Mode::Url));
    const Outcome back = run(korvane_unescape_url, o.text, 1);
    FUZZ_CHECK(back.text == in);
    return 0;
}
