// An unescaper of the list held to its rules. The build makes one target of this file for each
// unescaper of escaping/include/korvane/escapers.def, fuzz_<unescaper>, with KORVANE_FUZZ_ESCAPER
// naming it and KORVANE_FUZZ_RULES its rules, fuzz/rules/<unescaper>.h:
// - the contract that every unescaper keeps with its buffer, and the plain path's output at
//   every level (run());
// - the result: 1 for an empty input and for one that the rules say needs a change, else 0;
// - the output: what the rules' reference gives, and what else they hold of it;
// - stability: what was read, written again by the rules' escaper and read again, is what was
//   read (as the rules read it back).
// The first byte of the data is the rules' to use (the size of pieces, say); the rest is the
// text.
#include <string_view>

#include "fuzz/fuzz_common.h"

#include KORVANE_FUZZ_RULES

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace korvane_fuzz;
    using Rules = rules::KORVANE_FUZZ_ESCAPER;
    const Split input = Rules::kFirstByteIsTheRules
                            ? split(data, size)
                            : Split{0, {reinterpret_cast<const char *>(data), size}};
    const std::string_view in = input.rest;
    const Outcome o = run(Rules::kUnescape, in, Rules::kMostPerByte);
    FUZZ_CHECK(o.result == (in.empty() || Rules::changes(in) ? 1 : 0));
    FUZZ_CHECK(o.text == Rules::reference(in));
    Rules::checkMore(input.control, in, o.text);
    const Outcome again = run(Rules::kEscape, o.text, Rules::kEscapeMostPerByte);
    FUZZ_CHECK(run(Rules::kUnescape, again.text, Rules::kMostPerByte).text ==
               Rules::readBack(o.text));
    return 0;
}
