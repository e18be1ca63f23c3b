/*
 * Escapes and unescapes one input byte at a time, writing through a pointer into the caller's
 * buffer and returning how far that pointer moved. The room left is not checked and no terminating
 * zero is written, so the caller must allocate for the worst case and use the returned length. The
 * put helpers return the advanced pointer, which has to be stored back or the next write lands on
 * the same bytes. Nothing is kept between calls; the tables are constant.
 */
#include "bench/reference_loops.h"

#include <array>

#include "escaping/href_escape.h"
#include "escaping/html_entities.h"
#include "escaping/xml_escape.h"

namespace korvane_bench {
namespace {

// Filled at compile time. A byte left at zero is copied after this one lookup. A marked byte goes
// to the switch in jsEscapeByteLoop, where one without a case of its own gets a backslash before
// it.
constexpr std::array<uint8_t, 256> kJsMarked = [] {
    std::array<uint8_t, 256> t{};
    for (uint8_t b : {'\n', '\r', '"', '\'', '/', '\\'})
        t[b] = 1;
    return t;
}();

}  // namespace

std::size_t jsEscapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        if (kJsMarked[b] == 0) {
            *o++ = static_cast<char>(b);
            continue;
        }
        switch (b) {
            case '\r':
                // A carriage return and line feed count as one break: i moves onto the line feed
                // and the loop's own step passes it. A lone carriage return gives the same output.
                if (i + 1 < size && src[i + 1] == '\n') ++i;
                [[fallthrough]];
            case '\n':
                *o++ = '\\';
                *o++ = 'n';
                break;
            case '/':
                // Looks back in the input, not the output, so "</script>" becomes "<\/script>"
                // while the slashes of "a/b/c" stay plain.
                if (i > 0 && src[i - 1] == '<') *o++ = '\\';
                *o++ = '/';
                break;
            default:
                *o++ = '\\';
                *o++ = static_cast<char>(b);
                break;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t jsUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        // A backslash that is the last byte has nothing to pair with and is copied.
        if (b != '\\' || i + 1 == size) {
            *o++ = static_cast<char>(b);
            continue;
        }
        const uint8_t next = src[i + 1];
        // The pair is used up together, so an escaped backslash cannot start another escape. For
        // an unknown pair such as \t only the backslash is written here, and the next round copies
        // the letter.
        if (next == '"' || next == '\'' || next == '/' || next == '\\') {
            *o++ = static_cast<char>(next);
            ++i;
        } else if (next == 'n') {
            *o++ = '\n';
            ++i;
        } else {
            *o++ = '\\';
        }
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

int digitValue(uint8_t c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'B' (0x42) becomes 'b' (0x62) and gives 11.
    if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// Writes v as one to four bytes of UTF-8: 0x20AC becomes E2 82 AC. Surrogates and values above
// 0x10FFFF have no UTF-8 form and become "?".
char *putCodePoint(char *o, uint32_t v) {
    if (v < 0x80) {
        *o++ = static_cast<char>(v);
    } else if (v < 0x800) {
        *o++ = static_cast<char>(0xC0 + (v >> 6));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    } else if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
        *o++ = '?';
    } else if (v < 0x10000) {
        *o++ = static_cast<char>(0xE0 + (v >> 12));
        *o++ = static_cast<char>(0x80 + ((v >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 + (v >> 18));
        *o++ = static_cast<char>(0x80 + ((v >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 + ((v >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 + (v & 0x3F));
    }
    return o;
}

}  // namespace

std::size_t htmlUnescapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    std::size_t i = 0;
    while (i < size) {
        const uint8_t b = src[i];
        if (b != '&') {
            *o++ = static_cast<char>(b);
            ++i;
            continue;
        }
        const uint8_t *s = src + i + 1;
        const std::size_t n = size - i - 1;
        // Counts the bytes taken after the ampersand, the semicolon included. Zero means no
        // reference was found; then only the "&" is copied and the bytes after it are read as
        // ordinary text.
        std::size_t used = 0;
        // The shortest numeric form after the ampersand is three bytes, such as "#9;".
        if (n >= 3 && s[0] == '#') {
            const bool hex = s[1] == 'x' || s[1] == 'X';
            std::size_t k = hex ? 2 : 1;
            if (hex || digitValue(s[1], false) >= 0) {
                uint32_t v = 0;
                for (; k < n && digitValue(s[k], hex) >= 0; ++k) {
                    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(digitValue(s[k], hex));
                    // Holds an oversized value at 0x110000, so that further digits cannot overflow
                    // 32 bits (0x110000 * 16 + 15 still fits) and putCodePoint writes "?".
                    if (v > 0x10FFFF) v = 0x110000;
                }
                if (k < n && s[k] == ';') {
                    o = putCodePoint(o, v);
                    used = k + 1;
                }
            }
        } else {
            // j is also the length of the name, so names of 2 to 8 bytes are tried. A space ends
            // the search early.
            for (std::size_t j = 2; j < (n < 9 ? n : 9); ++j) {
                if (s[j] == ' ') break;
                if (s[j] == ';') {
                    const korvane::html_entity *e =
                        korvane::find_entity(reinterpret_cast<const char *>(s), uint32_t(j));
                    if (e != nullptr) {
                        // Copied by count, not up to a zero.
                        for (unsigned v = 0; v < e->value_len; ++v)
                            *o++ = char(e->value[v]);
                        used = j + 1;
                    }
                    break;
                }
            }
        }
        if (used != 0) {
            // For "&amp;" used is 4, so i moves on by 5.
            i += 1 + used;
        } else {
            *o++ = '&';
            ++i;
        }
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

char *putText(char *o, const char *text) {
    // Stops at the terminating zero without copying it.
    while (*text != 0)
        *o++ = *text++;
    return o;
}

// Always writes three characters: 0x2F becomes "%2F".
char *putPercent(char *o, uint8_t b) {
    *o++ = '%';
    *o++ = kHexUpper[b >> 4];
    *o++ = kHexUpper[b & 15];
    return o;
}

}  // namespace

std::size_t htmlEscapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        switch (b) {
            case '"':
                o = putText(o, "&quot;");
                break;
            case '&':
                o = putText(o, "&amp;");
                break;
            case '\'':
                o = putText(o, "&#39;");
                break;
            case '<':
                o = putText(o, "&lt;");
                break;
            case '>':
                o = putText(o, "&gt;");
                break;
            // Takes the slash too, and bytes from 0x80 up, so UTF-8 passes through unchanged.
            default:
                *o++ = static_cast<char>(b);
                break;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t xmlEscapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    using namespace korvane;
    char *o = out;
    std::size_t i = 0;
    while (i < size) {
        // The class has three uses: it marks a byte to copy, gives the length of a multi-byte
        // sequence, or is the index of the replacement text.
        const uint8_t cls = XML_LOOKUP_TABLE[src[i]];
        if (cls == XML_COPY) {
            *o++ = static_cast<char>(src[i++]);
            continue;
        }
        if (cls >= XML_LEAD2 && cls <= XML_LEAD4) {
            // The code point, if the continuation bytes are there.
            std::size_t k = 1;
            uint32_t cp = src[i] & (0xFFu >> cls);
            // Stops early at the end of the input or at a byte that is no continuation; k then
            // counts the bytes that belong together.
            while (k < cls && i + k < size && (src[i + k] & 0xC0) == 0x80) {
                cp = (cp << 6) | (src[i + k] & 0x3Fu);
                ++k;
            }
            const bool whole = k == cls;
            // Refuses sequences longer than their code point needs, such as three bytes for a
            // value below 0x800, as well as surrogates, U+FFFE, U+FFFF and values past 0x10FFFF.
            const bool ok = whole && (cls == 2   ? cp > 0x7F
                                      : cls == 3 ? cp >= 0x800 && cp <= 0xFFFD &&
                                                       !(cp >= 0xD800 && cp <= 0xDFFF)
                                                 : cp >= 0x10000 && cp <= 0x10FFFF);
            if (ok) {
                for (std::size_t c = 0; c < k; ++c)
                    *o++ = static_cast<char>(src[i + c]);
                i += k;
            } else {
                *o++ = '?';
                // The condition is (whole || i + k < size). E2 82 followed by "A" gives one "?"
                // and goes on at "A". E2 82 at the very end skips only E2, so 82 is then looked up
                // by itself.
                i += whole || i + k < size ? k : 1;
            }
            continue;
        }
        const std::string_view text = XML_ESCAPE_STRINGS[cls];
        for (char c : text)
            *o++ = c;
        ++i;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t percentEncodeByteLoop(const uint8_t *src, std::size_t size, char *out,
                                  const uint8_t *safe, bool plusForSpace) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        // Tested first, so a space marked in `safe` is copied even with plusForSpace.
        if (safe[b] != 0) {
            *o++ = static_cast<char>(b);
        } else if (plusForSpace && b == ' ') {
            *o++ = '+';
        } else {
            o = putPercent(o, b);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t hrefEscapeByteLoop(const uint8_t *src, std::size_t size, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        // The table comes first here as well: the two references below are reached only for bytes
        // it does not mark.
        if (korvane::HREF_SAFE[b] != 0) {
            *o++ = static_cast<char>(b);
        } else if (b == '&') {
            o = putText(o, "&amp;");
        } else if (b == '\'') {
            o = putText(o, "&#x27;");
        } else {
            o = putPercent(o, b);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t percentDecodeByteLoop(const uint8_t *src, std::size_t size, char *out,
                                  bool plusIsSpace) {
    char *o = out;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = src[i];
        // Needs both digits inside the input; a "%" too near the end is copied.
        if (b == '%' && i + 2 < size) {
            const int hi = digitValue(src[i + 1], true);
            const int lo = digitValue(src[i + 2], true);
            if (hi >= 0 && lo >= 0) {
                *o++ = static_cast<char>(hi * 16 + lo);
                // With the loop's own step this passes all three bytes. The decoded byte is not
                // read again: "%252F" gives "%2F", and "%2B" gives "+" even where plusIsSpace. If
                // either digit is bad, only the "%" is copied and decoding goes on right after it.
                i += 2;
                continue;
            }
        }
        *o++ = plusIsSpace && b == '+' ? ' ' : static_cast<char>(b);
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace korvane_bench
