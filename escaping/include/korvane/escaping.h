/**
 * @file escaping.h
 * @brief Korvane escaping library: a growable byte buffer and single-pass, table-driven
 * escapers and unescapers over UTF-8 bytes.
 *
 * Plain C interface; no state, no I/O, no dependencies beyond the C runtime. C++ programs may
 * use it as it is, or through the header-only wrapper `<korvane/escaping.hpp>`.
 *
 * Calling pattern shared by every escaper:
 *
 * @code
 *     mox_buf out;
 *     mox_buf_init(&out, 0);                 // empty: owns no block yet
 *     if (!korvane_escape_html(&out, src, size))
 *         use(src, size);                    // 0: the input needs no change, nothing written
 *     else if (mox_buf_is_oom(&out))
 *         fail();                            // out of memory: the output is gone
 *     else
 *         use(out.bytes, out.length);        // 1: the whole output, zero-terminated
 *     mox_buf_free(&out);                    // the buffer owns its block until then
 * @endcode
 *
 * korvane_escape_or_copy() does the first two steps at once: it always appends the text to use
 * and returns -1 only when the buffer ran out of memory.
 *
 * Every escaper appends to `ob` and never reads what `ob` held before. A result of 0
 * means the input needs no change: nothing was appended, no memory was asked for.
 * A result of 1 means the whole output was appended (empty for an empty input).
 * Escapers do not report allocation failures: when `ob` cannot grow it enters its
 * out-of-memory state (mox_buf_is_oom()), its content is gone, and the result is what it
 * would otherwise have been. Check that state before using output.
 *
 * @par Threads
 * The library starts no threads, takes no locks and keeps no state of its own. Every escaper,
 * unescaper and prefix function may run on any number of threads at once, on the same input
 * too, as long as each call has a buffer of its own: they read only constant tables. The
 * processor check that picks the scan kernels runs once, at the first call of any thread, and
 * is safe when several threads make that first call together. The two sentinels
 * (mox_buf__initbuf, mox_buf__oom) are shared by every buffer and never written. One mox_buf
 * is not safe to use from two threads at once, not even to read while another thread appends
 * (an append may move its block): give each thread its own buffer, or hold a lock around every
 * use of a shared one. A buffer may move from one thread to another between calls.
 *
 * @par Input in pieces
 * A text that arrives in pieces (read from a file or a socket) can be escaped piece by piece
 * with the same output as in one call. Each escaper and unescaper has a prefix function,
 * named after it with `_prefix`, which returns how much of a piece can be escaped now; the
 * rest is carried over and put in front of the next piece, and the last carry is escaped when
 * the input ends. Escape each part with korvane_escape_or_copy() (so that a result of 0 appends
 * the part itself), all into the same buffer or into buffers whose contents are joined:
 *
 * @code
 *     // `carry` (a mox_buf) holds what the last piece left over, then the new piece.
 *     const uint8_t *text = (const uint8_t *)carry.bytes;
 *     uint64_t n = korvane_escape_js_prefix(text, carry.length);
 *     if (korvane_escape_or_copy(&out, korvane_escape_js, text, n) != 0) fail();
 *     mox_buf_set(&carry, carry.bytes + n, carry.length - n);  // kept for the next piece
 *     // ... and when the input ends, what is left in `carry` is escaped as it is.
 * @endcode
 *
 * The description of each escaper says whether splitting its input anywhere is safe. Where it
 * is not, what is held back is short (at most 3 bytes, at most 9 for the HTML unescaper and
 * 32 for the HTML5 one), except for a numeric character reference, which is held back with all
 * its digits, and for a row of ill-formed UTF-8 sequences in the XML escaper (see
 * korvane_escape_xml_prefix()).
 */
#ifndef KORVANE_ESCAPING_H
#define KORVANE_ESCAPING_H

#include <stdarg.h>
#include <stdint.h>

#include <korvane/escaping_version.h>

/**
 * @brief Marks the library's exported functions and data (default visibility while the library
 * itself is built; empty for its users).
 */
#if defined(KORVANE_ESCAPING_BUILD) && defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

/**
 * @brief Lets the compiler check printf-style calls: `fmt` is the position of the format
 * parameter, `args` that of the first variable argument (0 for a va_list).
 */
#if defined(__GNUC__)
#define KORVANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KORVANE_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup version Versions
 * @brief The library's version, at compile time (the macros of `<korvane/escaping_version.h>`)
 * and at run time.
 *
 * A program built against one release may run with another shared library of the same
 * soname: compare korvane_escaping_version_num() with KORVANE_ESCAPING_VERSION_NUM to tell
 * the library it runs with from the header it was built with.
 * @{
 */

/**
 * @brief The version of the library that is running, as "MAJOR.MINOR.PATCH".
 *
 * A static string; never null, never to be freed. Equals KORVANE_ESCAPING_VERSION_STRING of
 * the header the library was built with.
 */
KORVANE_API const char *korvane_escaping_version(void);

/**
 * @brief The version of the library that is running, as one number for comparisons:
 * KORVANE_ESCAPING_MAKE_VERSION(major, minor, patch).
 */
KORVANE_API uint32_t korvane_escaping_version_num(void);

/** @} */

/**
 * @defgroup buffer Byte buffer
 * @brief The growable, always zero-terminated byte buffer that every escaper appends to.
 *
 * `bytes` is always readable as a zero-terminated string: it points at a block the buffer
 * owns (of `capacity` bytes, with bytes[length] == 0), or at one of two shared one-byte
 * sentinels holding 0: mox_buf__initbuf (empty, owns nothing) or mox_buf__oom (an
 * allocation failed; the content is gone and every later growth fails). Blocks come from
 * malloc/realloc and go back with free. Operations return 0 on success and -1 on failure.
 *
 * A buffer is used by one thread at a time (see "Threads" in the file's description).
 * @{
 */

/** @brief A growable byte buffer; its content is always followed by a 0 byte. */
typedef struct mox_buf {
    char *bytes;       /**< The content: an owned block, or one of the two sentinels. */
    uint64_t capacity; /**< Size of the owned block in bytes; 0 when none is owned. */
    uint64_t length;   /**< Number of content bytes, the terminating 0 not counted. */
} mox_buf;

/** @brief The sentinel of an empty buffer: one 0 byte, never written, never freed. */
extern KORVANE_API char mox_buf__initbuf[];
/** @brief The sentinel of the out-of-memory state: one 0 byte, never written, never freed;
 * its address differs from mox_buf__initbuf's. */
extern KORVANE_API char mox_buf__oom[];

/**
 * @brief Puts `buf` into the empty state (no block).
 *
 * A nonzero `reserve` then grows it to at least that capacity; a failed reservation leaves
 * the out-of-memory state, unreported.
 */
KORVANE_API void mox_buf_init(mox_buf *buf, uint64_t reserve);

/**
 * @brief Whether `buf` is in its out-of-memory state.
 *
 * Returns 1 when an allocation failed (`buf->bytes == mox_buf__oom`): the content is gone and
 * every later growth fails until mox_buf_free() or mox_buf_attach(). Returns 0 otherwise. A
 * result of 1 from an escaper is usable only while this returns 0.
 */
KORVANE_API int mox_buf_is_oom(const mox_buf *buf);

/**
 * @brief Makes the capacity at least `needed`.
 *
 * Capacities grow by half, rounded up to multiples of 8 (8, 16, 24, 40, 64, 96, ...). Returns
 * -1 at once in the out-of-memory state. On failure (including a size that cannot be
 * represented) returns -1; with `oom_on_failure` the block is released and the buffer enters
 * the out-of-memory state, otherwise it is left as it was.
 */
KORVANE_API int mox_buf_try_grow(mox_buf *buf, uint64_t needed, int oom_on_failure);

/** @brief Releases the owned block (never a sentinel) and empties the buffer. Null is
 * ignored. */
KORVANE_API void mox_buf_free(mox_buf *buf);

/** @brief Length 0, block kept; writes the terminator only when a block is owned. */
KORVANE_API void mox_buf_clear(mox_buf *buf);

/**
 * @brief Replaces the content with `len` bytes at `src` (null or 0: like mox_buf_clear()).
 *
 * `src` may be `bytes` itself to truncate; elsewhere inside the block only when no growth is
 * needed.
 */
KORVANE_API int mox_buf_set(mox_buf *buf, const void *src, uint64_t len);

/** @brief mox_buf_set() with a zero-terminated string (null: clear). */
KORVANE_API int mox_buf_sets(mox_buf *buf, const char *str);

/** @brief Appends the low 8 bits of `c`. */
KORVANE_API int mox_buf_putc(mox_buf *buf, int c);

/**
 * @brief Appends `len` bytes at `src`.
 *
 * Ensures the capacity even for `len` 0, so appending nothing to an empty buffer allocates its
 * first block.
 */
KORVANE_API int mox_buf_put(mox_buf *buf, const void *src, uint64_t len);

/** @brief Appends a zero-terminated string. A null `string` is a caller error: fatal
 * assertion. */
KORVANE_API int mox_buf_puts(mox_buf *buf, const char *string);

/** @brief Appends printf-formatted text. A formatter error puts the buffer out of memory. */
KORVANE_API int mox_buf_vprintf(mox_buf *buf, const char *format, va_list args)
    KORVANE_PRINTF(2, 0);
/** @brief mox_buf_vprintf() with variable arguments. */
KORVANE_API int mox_buf_printf(mox_buf *buf, const char *format, ...) KORVANE_PRINTF(2, 3);

/**
 * @brief Copies at most `datasize` - 1 content bytes into `data` and terminates it.
 *
 * Null `data`, a `datasize` of 0 or a null `buf` is a caller error: fatal assertion.
 */
KORVANE_API void mox_buf_copy_cstr(char *data, uint64_t datasize, const mox_buf *buf);

/** @brief Exchanges the two records (state included). */
KORVANE_API void mox_buf_swap(mox_buf *a, mox_buf *b);

/**
 * @brief Hands the owned block (zero-terminated at `length`) to the caller, who frees it with
 * free(), and empties the buffer.
 *
 * Returns null and changes nothing when no block is owned or the buffer is out of memory.
 */
KORVANE_API char *mox_buf_detach(mox_buf *buf);

/**
 * @brief Frees the current block, then takes over `block` (a malloc'd zero-terminated string).
 *
 * The capacity becomes `block_size`, or strlen + 1 when `block_size` is 0 or below the length.
 * A null `block` grows a fresh buffer to `block_size` instead.
 */
KORVANE_API void mox_buf_attach(mox_buf *buf, char *block, uint64_t block_size);

/** @brief memcmp of the common part, then the shorter buffer orders first (-1 / 1), 0 when
 * equal. */
KORVANE_API int mox_buf_cmp(const mox_buf *a, const mox_buf *b);

/** @} */

/**
 * @defgroup escapers Escapers and unescapers
 * @brief Each takes the output buffer, the input bytes and their count, and returns 1 or 0 as
 * described in the file's description.
 *
 * The reservation each makes, once and before its first append, is size * 12 / 10 for
 * escapers and size for unescapers. "Pieces" tells whether the input may be split between
 * calls anywhere, and what the matching prefix function holds back where it may not.
 * @{
 */

/**
 * @brief The signature every escaper and unescaper shares (korvane_escape_html0() aside).
 */
typedef int (*korvane_escaper)(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Escapes with `escape`, or copies: always appends the text to use.
 *
 * Calls `escape(ob, src, size)`; when it returns 0 (the input needs no change), appends the
 * `size` input bytes themselves. So `ob` ends up holding, after what it held before, the
 * escaped text or the input, and the caller cannot forget the 0 case. `src` must not point
 * into `ob`'s own block.
 *
 * @return 0 when the text was appended; -1 when `ob` is in its out-of-memory state after the
 * call (its content is gone; see mox_buf_is_oom()).
 */
KORVANE_API int korvane_escape_or_copy(mox_buf *ob, korvane_escaper escape, const uint8_t *src,
                                       uint64_t size);

/**
 * @brief HTML text and quoted attribute values.
 *
 * " & ' < > become \&quot; \&amp; \&#39; \&lt; \&gt;, and the slash becomes \&#47; when
 * `secure` is nonzero. Every other byte is copied. Returns 0 exactly when `size` > 0 and no byte is
 * one of the six (a lone slash with `secure` 0 still gives 1). Unescaping with
 * korvane_unescape_html() gives back every input.
 *
 * Pieces: safe to split anywhere (korvane_escape_html_prefix() keeps the whole piece).
 */
KORVANE_API int korvane_escape_html0(mox_buf *ob, const uint8_t *src, uint64_t size, int secure);

/** @brief korvane_escape_html0() with `secure` = 1. */
KORVANE_API int korvane_escape_html(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Percent-encoding for URIs.
 *
 * Letters, digits and ! $ & ' ( ) * + , - . / : ; = ? @ [ ] _ ~ are copied, every other byte
 * (NUL and each byte of a multi-byte sequence included) is written as "%" and two upper-case
 * hex digits. Returns 0 exactly when `size` > 0 and every byte is copied.
 * korvane_unescape_uri() of the output gives back every input.
 *
 * Pieces: safe to split anywhere.
 */
KORVANE_API int korvane_escape_uri(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Percent-encoding for URL query components.
 *
 * Only letters, digits and - . _ are copied, a space is written as "+", every other byte as
 * "%" and two upper-case hex digits. Returns 0 exactly when `size` > 0 and every byte is
 * copied. korvane_unescape_url() of the output gives back every input.
 *
 * Pieces: safe to split anywhere.
 */
KORVANE_API int korvane_escape_url(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Decodes percent-encoding.
 *
 * Decodes every "%" followed by two hex digits (either case) into that byte, NUL included; a
 * "%" without two digits after it is copied, and the bytes after it are read afresh. "+" is an
 * ordinary byte. Returns 0 exactly when `size` > 0 and no byte is "%". Output is not checked
 * to be UTF-8.
 *
 * Pieces: not safe where a "%" is among the last two bytes: a split inside "%41" leaves it
 * undecoded. korvane_unescape_uri_prefix() holds back a final "%", or "%" and a hex digit.
 */
KORVANE_API int korvane_unescape_uri(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Decodes percent-encoding and "+" as a space.
 *
 * As korvane_unescape_uri(), and every "+" of the input is written as a space; a "+" decoded
 * from "%2B" stays "+". Never returns 0: an input without "%" is copied (with its "+" as
 * spaces) and the result is 1.
 *
 * Pieces: as korvane_unescape_uri(); korvane_unescape_url_prefix() holds back the same bytes.
 */
KORVANE_API int korvane_unescape_url(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief A URL made ready for an href attribute value.
 *
 * Letters, digits and ! # $ % ( ) * + , - . / : ; = ? @ _ are copied ("%" too, so escapes
 * already present pass through), "&" becomes \&amp;, the apostrophe \&\#x27;, every other byte
 * "%" and two upper-case hex digits. Returns 0 exactly when `size` > 0 and every byte is
 * copied. No unescaper matches it.
 *
 * Pieces: safe to split anywhere.
 */
KORVANE_API int korvane_escape_href(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Text for a JavaScript string literal in either quote style.
 *
 * " ' and backslash get a backslash before them, a line feed, a carriage return and a
 * carriage return with a line feed each become backslash-n, and "/" and "!" get a backslash
 * when the input byte just before them is "<" (so neither "</" nor "<!" appears). Every other
 * byte is copied, UTF-8 sequences (U+2028 and U+2029 included) whole. Returns 0 exactly when
 * `size` > 0 and the input holds none of " ' backslash, line feed, carriage return or "/", nor
 * a "!" right after "<" (a slash alone still gives 1). korvane_unescape_js() of the output
 * gives back the input with every carriage return, and carriage return with line feed, as a
 * line feed.
 *
 * Pieces: not safe after a "<" (a split "</" comes out raw) or a carriage return (a split CR LF
 * becomes two line breaks). korvane_escape_js_prefix() holds back a final "<" or carriage
 * return.
 */
KORVANE_API int korvane_escape_js(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Reads the escapes that korvane_escape_js() writes.
 *
 * A backslash followed by " ' / backslash or ! gives that byte, followed by n a line feed.
 * Any other backslash (before r, t, u, a digit..., or last) is copied, and the byte after it
 * is read afresh. Returns 0 exactly when `size` > 0 and no byte is a backslash.
 *
 * Pieces: not safe after a backslash that escapes the next byte. korvane_unescape_js_prefix()
 * holds back a final backslash that is not the second of a pair.
 */
KORVANE_API int korvane_unescape_js(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief XML documents, text and attribute values.
 *
 * " & ' < > become \&quot; \&amp; \&apos; \&lt; \&gt;. Well-formed UTF-8 of XML characters
 * (tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF) is copied; every other byte, and
 * every ill-formed or excluded sequence, becomes one "?". A sequence that breaks off before a
 * byte that does not continue it is one "?", and that byte is then read on its own; a sequence
 * cut off by the end of the input replaces only its lead byte. The output is therefore always
 * well-formed XML character data. Always returns 1, even when the output equals the input.
 * Reserves size * 12 / 10 first, for every input (an empty input asks for nothing).
 *
 * Pieces: not safe inside a UTF-8 sequence: a split "é" becomes "??".
 * korvane_escape_xml_prefix() holds back a final sequence that the next bytes may complete.
 */
KORVANE_API int korvane_escape_xml(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Decodes HTML character references into UTF-8.
 *
 * Decimal \&#65; and hexadecimal \&\#x41; (any number of digits, ";" required; a value of 0
 * gives a NUL byte, surrogates and values past U+10FFFF give "?"), and the named references of
 * HTML 4.01 plus \&apos; (with \&lang; and \&rang; as U+27E8 and U+27E9; names are
 * case-sensitive and need their ";"). Everything else, every "&" that starts no reference included,
 * is copied; decoded text is not read again. Returns 0 exactly when `size` > 0 and the input holds
 * no "&" (nothing written, `ob` untouched), else 1. Unescaping the output of
 * korvane_escape_html0() gives back its input.
 *
 * Pieces: not safe inside a reference: a split \&amp; stays as it is.
 * korvane_unescape_html_prefix() holds back from the first "&" whose reading the next bytes may
 * change: one followed by fewer than 9 bytes that may still begin a name and its ";", and a
 * numeric reference whose digits reach the end of the piece (with all its digits).
 */
KORVANE_API int korvane_unescape_html(mox_buf *ob, const uint8_t *src, uint64_t size);

/**
 * @brief Decodes the character references of HTML text content as the HTML standard does.
 *
 * Reads the text as the standard's tokenizer reads the data state (text between tags, not
 * attribute values: inside an attribute the standard leaves a legacy name followed by "=" or a
 * letter or digit as it is, and this function does not). Names: every named reference of the
 * standard's table (2,231 names: 2,125 with ";", of which 106 legacy names such as \&amp and
 * \&nbsp also stand without it), case-sensitive, the longest name the text after the "&"
 * begins with: "\&notit;" gives "¬it;" and "\&notin;" gives "∉". Numbers: \&#65 and \&\#x41,
 * any number of digits, at least one, ";" taken when it follows; 0, surrogates and values past
 * U+10FFFF give U+FFFD, 0x80-0x9F the windows-1252 character (\&\#x80; gives "€"; 0x81, 0x8D,
 * 0x8F, 0x90 and 0x9D stay themselves), and every other value its own character, control
 * characters and noncharacters (U+0001, U+FFFE...) included. Everything else is copied, every
 * "&" that starts no reference and bytes that are not well-formed UTF-8 included; decoded text is
 * not read again. Returns 0 exactly when `size` > 0 and the input holds no "&" (nothing
 * written, `ob` untouched), else 1. The output may be longer than the input (\&nGt; is 5 bytes
 * and gives 6), so the reservation of the input size may be followed by growth.
 *
 * Against Python's html.unescape(): the same output, except that Python drops the control and
 * noncharacter code points of numeric references, which this function keeps.
 *
 * Pieces: not safe inside a reference. korvane_unescape_html5_prefix() holds back the last "&"
 * when the next bytes may still change its reading: at most 32 bytes, except a numeric
 * reference, held back with all its digits.
 */
KORVANE_API int korvane_unescape_html5(mox_buf *ob, const uint8_t *src, uint64_t size);

/** @} */

/**
 * @defgroup pieces Input in pieces
 * @brief For each escaper, how much of a piece of input can be escaped on its own.
 *
 * Each function returns the length of the longest prefix of the `size` bytes at `src` that its
 * escaper gives the same output for, alone, as it gives for those bytes inside any longer text:
 * escaping that prefix, then the rest joined to whatever follows, gives exactly the output of
 * the whole text (with korvane_escape_or_copy() for each part). The rest, `size` minus the
 * result bytes, is to be put in front of the next piece; when the input ends, escape what is
 * left as it is. The result may be 0 (nothing can be escaped yet) and is never above `size`.
 * The functions read only the `size` bytes and keep no state.
 * @{
 */

/** @brief For korvane_escape_html() and korvane_escape_html0(): always `size`. */
KORVANE_API uint64_t korvane_escape_html_prefix(const uint8_t *src, uint64_t size);
/** @brief For korvane_escape_uri(): always `size`. */
KORVANE_API uint64_t korvane_escape_uri_prefix(const uint8_t *src, uint64_t size);
/** @brief For korvane_escape_url(): always `size`. */
KORVANE_API uint64_t korvane_escape_url_prefix(const uint8_t *src, uint64_t size);
/** @brief For korvane_escape_href(): always `size`. */
KORVANE_API uint64_t korvane_escape_href_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_unescape_uri(): holds back a final "%", or a final "%" and hex digit.
 */
KORVANE_API uint64_t korvane_unescape_uri_prefix(const uint8_t *src, uint64_t size);

/** @brief For korvane_unescape_url(): the rule of korvane_unescape_uri_prefix(). */
KORVANE_API uint64_t korvane_unescape_url_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_escape_js(): holds back a final "<" (it decides the "/" or "!" after it)
 * or a final carriage return (a line feed after it belongs to it).
 */
KORVANE_API uint64_t korvane_escape_js_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_unescape_js(): holds back a final backslash that is not the second of a
 * pair (an odd number of backslashes at the end).
 */
KORVANE_API uint64_t korvane_unescape_js_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_escape_xml(): holds back a final UTF-8 sequence that the next bytes may
 * still complete.
 *
 * That is a lead byte among the last three bytes whose sequence runs past the end, when it is
 * the last byte or a continuation byte follows it (a lead followed by any other byte gives one
 * "?" however the input goes on). Holding it back may cut short a sequence just before it,
 * which is then held back too: well-formed UTF-8 has at most 3 bytes held back, while a row of
 * ill-formed sequences (leads each followed by too few continuation bytes) is held back as far
 * as it goes.
 */
KORVANE_API uint64_t korvane_escape_xml_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_unescape_html(): holds back from the first "&" whose reading may change.
 *
 * That is a final "&"; an "&#", "&#x" or "&#X" whose digits (zero or more) reach the end, however
 * far back it starts; and an "&" followed by fewer than 9 bytes, none of them from the third on
 * a ";" or a space, that are the start of an entity name.
 */
KORVANE_API uint64_t korvane_unescape_html_prefix(const uint8_t *src, uint64_t size);

/**
 * @brief For korvane_unescape_html5(): holds back the last "&" when the bytes after it may
 * still change its reading.
 *
 * That is a final "&"; an "&#", "&#x" or "&#X" whose digits (zero or more) reach the end, however
 * far back it starts; and an "&" followed by letters and digits that reach the end and begin
 * some name of the table (31 bytes at most, the longest name). Only the last "&" of a piece can
 * wait: a reference holds no "&", and the reading of any other "&" ends inside the piece.
 */
KORVANE_API uint64_t korvane_unescape_html5_prefix(const uint8_t *src, uint64_t size);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_ESCAPING_H */
