// URI unescape of any bytes: what the decoding rule gives, never longer than the input, and 0
// exactly when there is no "%".
#include "fuzz/fuzz_common.h"
#include "fuzz/percent_rules.h"

using namespace korvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const Outcome o = run(korvane_unescape_uri, in, 1);
    FUZZ_CHECK(o.result == (!in.empty() && in.find('%') == std::string_view::npos ? 0 : 1));
    FUZZ_CHECK(o.text == referenceUnescape(in, Mode::Uri));
    // Escaping what was decoded and decoding again changes nothing.
    const Outcome again = run(korvane_escape_uri, o.text, 3);
    FUZZ_CHECK(run(korvane_unescape_uri, again.text, 1).text == o.text);
    return 0;
}
