// The rules of the XML escaper: the output is always well-formed XML, as text content and as an
// attribute value (expat reads it), and when the input is already clean XML characters the
// parser reads the input back. A build without expat for its target (a cross build run under
// QEMU, KORVANE_FUZZ_EXPAT 0) keeps the other checks, the agreement of every level included.
#ifndef KORVANE_FUZZ_RULES_ESCAPE_XML_H
#define KORVANE_FUZZ_RULES_ESCAPE_XML_H

#if KORVANE_FUZZ_EXPAT
#include <expat.h>
#endif

#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "unicode/utf.h"

namespace korvane_fuzz::rules {

struct escape_xml : EscapeRules<6, korvane_escape_xml> {
    // Always 1, even when the output equals the input.
    static bool changes(Escaper, std::string_view) { return true; }

    // True when the bytes are well-formed UTF-8 of XML 1.0 characters only.
    static bool isXmlCharacters(std::string_view in) {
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

#if KORVANE_FUZZ_EXPAT
    struct Parsed {
        bool wellFormed = false;
        std::string text;
    };

    static Parsed parse(const std::string &document) {
        Parsed parsed;
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(parser, &parsed);
        XML_SetCharacterDataHandler(parser, [](void *user, const XML_Char *s, int len) {
            static_cast<Parsed *>(user)->text.append(s, static_cast<std::size_t>(len));
        });
        parsed.wellFormed = XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                                      1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return parsed;
    }
#endif

    static void checkOutput(Escaper, std::string_view, const std::string &out) {
        FUZZ_CHECK(korvane::isWellFormedUtf8(out.data(), out.size()));
    }

#if KORVANE_FUZZ_EXPAT
    // No unescaper reads XML back: the parser does.
    static void checkWayBack(Escaper, std::string_view in, const std::string &out) {
        const Parsed parsed = parse("<r a=\"" + out + "\" b='" + out + "'>" + out + "</r>");
        FUZZ_CHECK(parsed.wellFormed);
        // The parser reads line ends as LF, as a JavaScript literal does.
        if (isXmlCharacters(in)) {
            FUZZ_CHECK(parsed.text == crAndCrlfAsLf(in));
        } else {
            FUZZ_CHECK(out.find('?') != std::string::npos);
        }
    }
#else
    static void checkWayBack(Escaper, std::string_view, const std::string &) {}
#endif
};

}  // namespace korvane_fuzz::rules

#endif
