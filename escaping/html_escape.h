// Tables of the HTML escaper: the escape class of every byte and the text of every class.
#ifndef KORVANE_ESCAPING_HTML_ESCAPE_H
#define KORVANE_ESCAPING_HTML_ESCAPE_H

#include <array>
#include <string_view>

#include "escaping/byte_table.h"
#include "escaping/kernels.h"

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

// The bytes the escaper stops at: every byte with a class.
inline constexpr ScanSet HTML_SPECIAL_BYTES =
    make_scan_set(HTML_ESCAPE_TABLE, [](uint8_t cls) { return cls != 0; });
static_assert(scan_set_consistent(HTML_SPECIAL_BYTES));

inline constexpr std::array<std::string_view, 7> HTML_ESCAPE_STRINGS = {
    "", "&quot;", "&amp;", "&#39;", "&#47;", "&lt;", "&gt;",
};

inline constexpr uint8_t HTML_SLASH_CLASS = 4;

// What a stop byte becomes, by class; without `secure` the slash stays a slash.
constexpr std::string_view html_text_of_class(uint8_t cls, bool secure) {
    return cls == HTML_SLASH_CLASS && !secure ? std::string_view("/") : HTML_ESCAPE_STRINGS[cls];
}

// Past the first stop the block kernels may copy with the runs every byte that
// html_text_of_class writes as itself (without `secure`, the slash).
constexpr bool html_written_as_itself(uint8_t b, bool secure) {
    const std::string_view text = html_text_of_class(HTML_ESCAPE_TABLE[b], secure);
    return text.size() == 1 && static_cast<uint8_t>(text[0]) == b;
}
inline constexpr ByteTable HTML_CHANGED_WITHOUT_SECURE = [] {
    ByteTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        table[b] = HTML_ESCAPE_TABLE[b] != 0 && !html_written_as_itself(byte, false) ? 1 : 0;
    }
    return table;
}();
inline constexpr ScanSet HTML_SPECIAL_BYTES_BUT_SLASH =
    make_scan_set(HTML_CHANGED_WITHOUT_SECURE, [](uint8_t v) { return v != 0; });
static_assert(scan_set_consistent(HTML_SPECIAL_BYTES_BUT_SLASH));
static_assert(count_nonzero(HTML_CHANGED_WITHOUT_SECURE) == 5);

// The block kernels' view of the escaper, with and without `secure`.
inline constexpr StopTexts HTML_TEXTS_SECURE = make_stop_texts(
    HTML_SPECIAL_BYTES, [](uint8_t b) { return html_text_of_class(HTML_ESCAPE_TABLE[b], true); });
inline constexpr StopTexts HTML_TEXTS_SLASH_KEPT =
    make_stop_texts(HTML_SPECIAL_BYTES_BUT_SLASH,
                    [](uint8_t b) { return html_text_of_class(HTML_ESCAPE_TABLE[b], false); });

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
