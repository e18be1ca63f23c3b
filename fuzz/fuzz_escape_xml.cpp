// XML escape: the output is always well-formed XML, as text content and as an attribute value
// (expat reads it), and when the input is already clean XML characters the parser reads the
// input back.
#include <expat.h>

#include <string>

#include "fuzz/fuzz_common.h"
#include "unicode/utf.h"

using namespace korvane_fuzz;

namespace {

// True when the bytes are well-formed UTF-8 of XML 1.0 characters only.
bool isXmlCharacters(std::string_view in) {
    if (!korvane::isWellFormedUtf8(in.data(), in.size())) return false;
    if (in.find('\0') != std::string_view::npos) return false;
    std::u16string units;
    korvane::appendUtf16FromUtf8(in.data(), in.size(), units);
    for (char16_t u : units) {
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) return false;
        if (u == 0xFFFE || u == 0xFFFF) return false;
    }
    return true;
}

struct Parsed {
    bool wellFormed = false;
    std::string text;
};

Parsed parse(const std::string &document) {
    Parsed parsed;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &parsed);
    XML_SetCharacterDataHandler(parser, [](void *user, const XML_Char *s, int len) {
        static_cast<Parsed *>(user)->text.append(s, static_cast<std::size_t>(len));
    });
    parsed.wellFormed =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const Outcome o = run(korvane_escape_xml, in, 6);
    FUZZ_CHECK(o.result == 1);
    FUZZ_CHECK(korvane::isWellFormedUtf8(o.text.data(), o.text.size()));

    const Parsed parsed = parse("<r a=\"" + o.text + "\" b='" + o.text + "'>" + o.text + "</r>");
    FUZZ_CHECK(parsed.wellFormed);
    // The parser reads line ends as LF, as a JavaScript literal does.
    if (isXmlCharacters(in)) {
        FUZZ_CHECK(parsed.text == crAndCrlfAsLf(in));
    } else {
        FUZZ_CHECK(o.text.find('?') != std::string::npos);
    }
    return 0;
}
