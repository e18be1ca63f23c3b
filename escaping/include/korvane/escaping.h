/*
 * Korvane escaping library: a growable byte buffer and single-pass, table-driven
 * escapers and unescapers over UTF-8 bytes.
 *
 * Plain C interface; no state, no I/O, no dependencies beyond the C runtime.
 *
 * Calling pattern shared by every escaper:
 *
 *     mox_buf out;
 *     mox_buf_init(&out, 0);                 // empty: owns no block yet
 *     if (!korvane_escape_html(&out, src, size))
 *         use(src, size);                    // 0: the input needs no change, nothing written
 *     else if (out.bytes == mox_buf__oom)
 *         fail();                            // out of memory: the output is gone
 *     else
 *         use(out.bytes, out.length);        // 1: the whole output, zero-terminated
 *     mox_buf_free(&out);                    // the buffer owns its block until then
 *
 * Every escaper appends to `ob` and never reads what `ob` held before. A result of 0
 * means the input needs no change: nothing was appended, no memory was asked for.
 * A result of 1 means the whole output was appended (empty for an empty input).
 * Escapers do not report allocation failures: when `ob` cannot grow it enters its
 * out-of-memory state (`ob->bytes == mox_buf__oom`), its content is gone, and the
 * result is what it would otherwise have been. Check that state before using output.
 */
#ifndef KORVANE_ESCAPING_H
#define KORVANE_ESCAPING_H

#include <stdarg.h>
#include <stdint.h>

#if defined(KORVANE_ESCAPING_BUILD) && defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

#if defined(__GNUC__)
#define KORVANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KORVANE_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Byte buffer
 *
 * `bytes` is always readable as a zero-terminated string: it points at a block the buffer
 * owns (of `capacity` bytes, with bytes[length] == 0), or at one of two shared one-byte
 * sentinels holding 0: `mox_buf__initbuf` (empty, owns nothing) or `mox_buf__oom` (an
 * allocation failed; the content is gone and every later growth fails). Blocks come from
 * malloc/realloc and go back with free. Operations return 0 on success and -1 on failure.
 * ------------------------------------------------------------------------------------------ */

typedef struct mox_buf {
    char *bytes;
    uint64_t capacity;
    uint64_t length;
} mox_buf;

/* The two sentinels. Never written, never freed; distinct addresses. */
extern KORVANE_API char mox_buf__initbuf[];
extern KORVANE_API char mox_buf__oom[];

/* Puts `buf` into the empty state (no block). A nonzero `reserve` then grows it to at least
 * that capacity; a failed reservation leaves the out-of-memory state, unreported. */
KORVANE_API void mox_buf_init(mox_buf *buf, uint64_t reserve);

/* Makes the capacity at least `needed`: capacities grow by half, rounded up to multiples of
 * 8 (8, 16, 24, 40, 64, 96, ...). Returns -1 at once in the out-of-memory state. On failure
 * (including a size that cannot be represented) returns -1; with `oom_on_failure` the block
 * is released and the buffer enters the out-of-memory state, otherwise it is left as it was. */
KORVANE_API int mox_buf_try_grow(mox_buf *buf, uint64_t needed, int oom_on_failure);

/* Releases the owned block (never a sentinel) and empties the buffer. Null is ignored. */
KORVANE_API void mox_buf_free(mox_buf *buf);

/* Length 0, block kept; writes the terminator only when a block is owned. */
KORVANE_API void mox_buf_clear(mox_buf *buf);

/* Replaces the content with `len` bytes at `src` (null or 0: like mox_buf_clear). `src` may be
 * `bytes` itself to truncate; elsewhere inside the block only when no growth is needed. */
KORVANE_API int mox_buf_set(mox_buf *buf, const void *src, uint64_t len);

/* mox_buf_set with a zero-terminated string (null: clear). */
KORVANE_API int mox_buf_sets(mox_buf *buf, const char *str);

/* Appends the low 8 bits of `c`. */
KORVANE_API int mox_buf_putc(mox_buf *buf, int c);

/* Appends `len` bytes at `src`; ensures the capacity even for `len` 0, so appending nothing to
 * an empty buffer allocates its first block. */
KORVANE_API int mox_buf_put(mox_buf *buf, const void *src, uint64_t len);

/* Appends a zero-terminated string. A null `string` is a caller error: fatal assertion. */
KORVANE_API int mox_buf_puts(mox_buf *buf, const char *string);

/* Appends printf-formatted text. A formatter error puts the buffer out of memory. */
KORVANE_API int mox_buf_vprintf(mox_buf *buf, const char *format, va_list args)
    KORVANE_PRINTF(2, 0);
KORVANE_API int mox_buf_printf(mox_buf *buf, const char *format, ...) KORVANE_PRINTF(2, 3);

/* Copies at most `datasize` - 1 content bytes into `data` and terminates it. Null `data`, a
 * `datasize` of 0 or a null `buf` is a caller error: fatal assertion. */
KORVANE_API void mox_buf_copy_cstr(char *data, uint64_t datasize, const mox_buf *buf);

/* Exchanges the two records (state included). */
KORVANE_API void mox_buf_swap(mox_buf *a, mox_buf *b);

/* Hands the owned block (zero-terminated at `length`) to the caller, who frees it with free(),
 * and empties the buffer. Returns null and changes nothing when no block is owned or the
 * buffer is out of memory. */
KORVANE_API char *mox_buf_detach(mox_buf *buf);

/* Frees the current block, then takes over `block` (a malloc'd zero-terminated string) with
 * capacity `block_size`, or strlen + 1 when `block_size` is 0 or below the length. A null
 * `block` grows a fresh buffer to `block_size` instead. */
KORVANE_API void mox_buf_attach(mox_buf *buf, char *block, uint64_t block_size);

/* memcmp of the common part, then the shorter buffer orders first (-1 / 1), 0 when equal. */
KORVANE_API int mox_buf_cmp(const mox_buf *a, const mox_buf *b);

/* ---------------------------------------------------------------------------------------------
 * Escapers. Each takes the output buffer, the input bytes and their count, and returns 1 or 0
 * as described at the top of this file. The reservation each makes, once and before its first
 * append, is size * 12 / 10 for escapers and size for unescapers.
 * ------------------------------------------------------------------------------------------ */

/* HTML text and quoted attribute values: " & ' < > become &quot; &amp; &#39; &lt; &gt;, and the
 * slash becomes &#47; when `secure` is nonzero. Every other byte is copied. Returns 0 exactly
 * when `size` > 0 and no byte is one of the six (a lone slash with `secure` 0 still gives 1).
 * Unescaping with korvane_unescape_html gives back every input. */
KORVANE_API int korvane_escape_html0(mox_buf *ob, const uint8_t *src, uint64_t size, int secure);

/* korvane_escape_html0 with `secure` = 1. */
KORVANE_API int korvane_escape_html(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Percent-encoding for URIs: letters, digits and ! $ & ' ( ) * + , - . / : ; = ? @ [ ] _ ~ are
 * copied, every other byte (NUL and each byte of a multi-byte sequence included) is written as
 * "%" and two upper-case hex digits. Returns 0 exactly when `size` > 0 and every byte is copied.
 * korvane_unescape_uri of the output gives back every input. */
KORVANE_API int korvane_escape_uri(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Percent-encoding for URL query components: only letters, digits and - . _ are copied, a space
 * is written as "+", every other byte as "%" and two upper-case hex digits. Returns 0 exactly
 * when `size` > 0 and every byte is copied. korvane_unescape_url of the output gives back every
 * input. */
KORVANE_API int korvane_escape_url(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Decodes every "%" followed by two hex digits (either case) into that byte, NUL included; a
 * "%" without two digits after it is copied, and the bytes after it are read afresh. "+" is an
 * ordinary byte. Returns 0 exactly when `size` > 0 and no byte is "%". Output is not checked
 * to be UTF-8. */
KORVANE_API int korvane_unescape_uri(mox_buf *ob, const uint8_t *src, uint64_t size);

/* As korvane_unescape_uri, and every "+" of the input is written as a space; a "+" decoded
 * from "%2B" stays "+". Never returns 0: an input without "%" is copied (with its "+" as
 * spaces) and the result is 1. */
KORVANE_API int korvane_unescape_url(mox_buf *ob, const uint8_t *src, uint64_t size);

/* A URL made ready for an href attribute value: letters, digits and ! # $ % ( ) * + , - . / : ;
 * = ? @ _ are copied ("%" too, so escapes already present pass through), "&" becomes "&amp;",
 * the apostrophe "&#x27;", every other byte "%" and two upper-case hex digits. Returns 0
 * exactly when `size` > 0 and every byte is copied. No unescaper matches it. */
KORVANE_API int korvane_escape_href(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Text for a JavaScript string literal in either quote style: " ' and backslash get a
 * backslash before them, a line feed, a carriage return and a carriage return with a line feed
 * each become backslash-n, and "/" and "!" get a backslash when the input byte just before
 * them is "<" (so neither "</" nor "<!" appears). Every other byte is copied. Returns 0 exactly
 * when `size` > 0 and the input holds none of " ' backslash, line feed, carriage return or "/",
 * nor a "!" right after "<" (a slash alone still gives 1). korvane_unescape_js of the output
 * gives back the input with every carriage return, and carriage return with line feed, as a
 * line feed. */
KORVANE_API int korvane_escape_js(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Reads the escapes that korvane_escape_js writes: a backslash followed by " ' / backslash or !
 * gives that byte, followed by n a line feed. Any other backslash (before r, t, u, a digit...,
 * or last) is copied, and the byte after it is read afresh. Returns 0 exactly when `size` > 0
 * and no byte is a backslash. */
KORVANE_API int korvane_unescape_js(mox_buf *ob, const uint8_t *src, uint64_t size);

/* XML documents, text and attribute values: " & ' < > become &quot; &amp; &apos; &lt; &gt;.
 * Well-formed UTF-8 of XML characters (tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD,
 * U+10000-U+10FFFF) is copied; every other byte, and every ill-formed or excluded sequence,
 * becomes one "?". A sequence that breaks off before a byte that does not continue it is one
 * "?", and that byte is then read on its own; a sequence cut off by the end of the input
 * replaces only its lead byte. The output is therefore always well-formed XML character data.
 * Always returns 1, even when the output equals the input. Reserves size * 12 / 10 first, for
 * every input (an empty input asks for nothing). */
KORVANE_API int korvane_escape_xml(mox_buf *ob, const uint8_t *src, uint64_t size);

/* Decodes HTML character references into UTF-8: decimal "&#65;" and hexadecimal "&#x41;" (any
 * number of digits, ";" required; a value of 0 gives a NUL byte, surrogates and values past
 * U+10FFFF give "?"), and the named references of HTML 4.01 plus &apos; (with &lang; and &rang;
 * as U+27E8 and U+27E9; names are case-sensitive and need their ";"). Everything else, every
 * "&" that starts no reference included, is copied; decoded text is not read again. Returns 0
 * exactly when `size` > 0 and the input holds no "&" (nothing written, `ob` untouched), else 1.
 * Unescaping the output of korvane_escape_html0 gives back its input. */
KORVANE_API int korvane_unescape_html(mox_buf *ob, const uint8_t *src, uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_ESCAPING_H */
