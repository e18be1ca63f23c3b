// The HTML unescaper's scan: it acts on "&" alone, where a character reference may begin.
#ifndef KORVANE_ESCAPING_HTML_UNESCAPE_H
#define KORVANE_ESCAPING_HTML_UNESCAPE_H

#include "escaping/byte_table.h"
#include "escaping/kernels.h"

namespace korvane {

inline constexpr ByteTable HTML_UNESCAPE_TABLE = make_byte_table({single('&', 1)});
static_assert(count_nonzero(HTML_UNESCAPE_TABLE) == 1);

inline constexpr ScanSet HTML_AMPERSANDS =
    make_scan_set(HTML_UNESCAPE_TABLE, [](uint8_t v) { return v != 0; });
static_assert(scan_set_consistent(HTML_AMPERSANDS));

}  // namespace korvane

#endif
