// Tables of the HTML escaper: the escape class of every byte and the text of every class.
#ifndef KORVANE_ESCAPING_HTML_ESCAPE_H
#define KORVANE_ESCAPING_HTML_ESCAPE_H

#include <array>
#include <string_view>

#include "byte_table.h"

namespace korvane {

// Class 0 is copied unchanged; classes 1-6 are the six bytes that HTML text and attribute
// values must not hold raw (the slash only in secure mode).
inline constexpr ByteTable HTML_ESCAPE_TABLE = make_byte_table({
    single('"', 1),
    single('&', 2),
    single('\'', 3),
    single('/', 4),
    single('<', 5),
    single('>', 6),
});
static_assert(count_nonzero(HTML_ESCAPE_TABLE) == 6);

inline constexpr std::array<std::string_view, 7> HTML_ESCAPE_STRINGS = {
    "", "&quot;", "&amp;", "&#39;", "&#47;", "&lt;", "&gt;",
};

inline constexpr uint8_t HTML_SLASH_CLASS = 4;

// Every class the table uses has a replacement; only class 0 is empty.
constexpr bool html_classes_complete() {
    for (uint8_t cls : HTML_ESCAPE_TABLE) {
        if (cls >= HTML_ESCAPE_STRINGS.size()) return false;
        if (cls != 0 && HTML_ESCAPE_STRINGS[cls].empty()) return false;
    }
    return HTML_ESCAPE_STRINGS[0].empty();
}
static_assert(html_classes_complete());

}  // namespace korvane

#endif
