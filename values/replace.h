// Byte-string replacement inside the UTF-8 form of a text.
#ifndef KORVANE_VALUES_REPLACE_H
#define KORVANE_VALUES_REPLACE_H

#include "values/text.h"

// Replaces, in `text`, every occurrence of `pattern` by `replacement` (both zero-terminated;
// their bytes up to the first zero byte are used). Occurrences are found from left to right
// without overlap, and the search goes on right after each inserted replacement, so bytes a
// replacement brought in are never searched again: "aaa" with "aa" -> "X" gives "Xa", and "x"
// with "x" -> "xx" gives "xx". Bytes are compared as they are (no case folding, no
// normalisation). An empty pattern, or a null argument, leaves the text unchanged. The pattern
// and the replacement may point into the text itself. When the text cannot grow, the standard
// exception leaves and the text is unchanged.
void CUTF8StringReplaceString(CUTF8String *text, const char *pattern, const char *replacement);

#endif
