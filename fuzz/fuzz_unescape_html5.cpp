// HTML5 unescape of any bytes: what the rules of the standard's tokenizer in text give (below,
// with the names looked up in a map made from the table, not through the library's hash), 0
// exactly when there is no "&", the same output for the text in pieces (each cut where the
// prefix function says) as in one call, and decode, escape, decode is stable. The rules, written
// out once more:
// - "&#" and decimal digits, or "&#x"/"&#X" and hex digits, at least one, then ";" if it is
//   there: 0, surrogates and values past U+10FFFF give U+FFFD, 0x80-0x9F the windows-1252
//   character, every other value itself;
// - otherwise the longest of: the letters and digits after the "&" with the ";" after them,
//   when that is a name; a prefix of them that is a legacy name;
// - anything else leaves the "&", and the bytes after it are read afresh.
#include <map>
#include <string>

#include "escaping/html5_entities.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/reference_rules.h"

using namespace korvane_fuzz;
using namespace korvane::html5;

namespace {

// "name;" for every name, and "name" for the legacy ones.
const std::map<std::string, std::string> &names() {
    static const std::map<std::string, std::string> all = [] {
        std::map<std::string, std::string> m;
        for (const Html5Entity &e : HTML5_ENTITIES) {
            const std::string name(HTML5_NAME_BYTES + e.name, e.length);
            const std::string value(reinterpret_cast<const char *>(e.value), e.value_length);
            m[name + ";"] = value;
            if (e.legacy != 0) m[name] = value;
        }
        return m;
    }();
    return all;
}

// Length of the reference after an "&" and what it gives, or 0.
std::size_t readReference(std::string_view s, std::string &decoded) {
    if (!s.empty() && s[0] == '#') {
        const bool hex = s.size() >= 2 && (s[1] == 'x' || s[1] == 'X');
        const std::size_t first = hex ? 2 : 1;
        uint64_t v;
        std::size_t k = readDigits(s, first, hex, v);
        if (k == first) return 0;
        if (k < s.size() && s[k] == ';') ++k;
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        if (v >= 0x80 && v <= 0x9F) v = HTML5_WINDOWS_1252[v - 0x80];
        decoded = utf8Of(static_cast<uint32_t>(v));
        return k;
    }
    std::size_t run = 0;
    while (run < s.size() && isAsciiAlnum(static_cast<unsigned char>(s[run])))
        ++run;
    if (run < s.size() && s[run] == ';') {
        const auto it = names().find(std::string(s.substr(0, run + 1)));
        if (it != names().end()) {
            decoded = it->second;
            return run + 1;
        }
    }
    for (std::size_t len = run; len > 0; --len) {
        const auto it = names().find(std::string(s.substr(0, len)));
        if (it != names().end()) {
            decoded = it->second;
            return len;
        }
    }
    return 0;
}

// The text in pieces: cut where the prefix function says, the kept part decoded, the rest put
// in front of the next piece of `step` bytes.
std::string inPieces(std::string_view in, std::size_t step) {
    mox_buf out;
    mox_buf_init(&out, 0);
    std::string carry;
    for (std::size_t at = 0; at < in.size(); at += step) {
        carry.append(in.substr(at, step));
        const uint64_t k = korvane_unescape_html5_prefix(bytesOf(carry), carry.size());
        FUZZ_CHECK(k <= carry.size());
        FUZZ_CHECK(korvane_escape_or_copy(&out, korvane_unescape_html5, bytesOf(carry), k) == 0);
        carry.erase(0, k);
    }
    FUZZ_CHECK(korvane_escape_or_copy(&out, korvane_unescape_html5, bytesOf(carry), carry.size()) ==
               0);
    std::string s(out.bytes, out.length);
    mox_buf_free(&out);
    return s;
}

}  // namespace

// The first byte sets the size of the pieces; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Split input = split(data, size);
    const std::string_view in = input.rest;
    // At most 6 bytes for 5 (&nGt;), so 2 per input byte bounds every output.
    const Outcome o = run(korvane_unescape_html5, in, 2);
    FUZZ_CHECK(o.result == (!in.empty() && in.find('&') == std::string_view::npos ? 0 : 1));
    FUZZ_CHECK(o.text == referenceUnescape(in, readReference));
    FUZZ_CHECK(inPieces(in, 1 + input.control % 40) == o.text);
    // Escaping the decoded text and decoding it again gives it back.
    const Outcome again = run(korvane_escape_html, o.text, 6);
    FUZZ_CHECK(run(korvane_unescape_html5, again.text, 2).text == o.text);
    return 0;
}
