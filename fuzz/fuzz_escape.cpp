// An escaper of the list held to its rules. The build makes one target of this file for each
// escaper of escaping/include/korvane/escapers.def, fuzz_<escaper>, with KORVANE_FUZZ_ESCAPER
// naming it and KORVANE_FUZZ_RULES its rules, fuzz/rules/<escaper>.h: for each of the rules'
// escapers (the escaper itself, and its other modes),
// - the contract that every escaper keeps with its buffer, and the plain path's output at every
//   level (run());
// - the result: 1 for an empty input and for one that the rules say needs a change, else 0;
// - the output, as the rules have it (their reference, and what they hold of every output);
// - the way back, as the rules read the output back.
#include <string_view>

#include "fuzz/fuzz_common.h"

#include KORVANE_FUZZ_RULES

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace korvane_fuzz;
    using Rules = rules::KORVANE_FUZZ_ESCAPER;
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    for (const Escaper escape : Rules::kEscapers) {
        const Outcome o = run(escape, in, Rules::kMostPerByte);
        FUZZ_CHECK(o.result == (in.empty() || Rules::changes(escape, in) ? 1 : 0));
        Rules::checkOutput(escape, in, o.text);
        Rules::checkWayBack(escape, in, o.text);
    }
    return 0;
}
