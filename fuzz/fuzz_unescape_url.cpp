// URL unescape of any bytes: what the decoding rule gives, never longer than the input; never 0.
#include "fuzz/fuzz_common.h"
#include "fuzz/percent_rules.h"

using namespace korvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const Outcome o = run(korvane_unescape_url, in, 1);
    FUZZ_CHECK(o.result == 1);
    FUZZ_CHECK(o.text == referenceUnescape(in, Mode::Url));
    const Outcome again = run(korvane_escape_url, o.text, 3);
    FUZZ_CHECK(run(korvane_unescape_url, again.text, 1).text == o.text);
    return 0;
}
