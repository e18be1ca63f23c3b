/* The korvane module: every escaper and unescaper of the escaping library for Python programs,
 * str to str and bytes to bytes, and an incremental Escaper over the library's prefix rules.
 *
 * The module keeps no state: the functions read only the constant table below, and an Escaper
 * keeps only what its own text held back. How the calls stay cheap:
 *   - an ASCII str already is UTF-8: its data pointer is handed to the library as it is;
 *   - where the output has a bound (the most bytes one input byte can become), the library
 *     writes into memory that can hold that bound, so it never grows its buffer: a block on the
 *     stack for short texts (one copy into the result), the result object itself for long ones
 *     (shrunk to the output's length afterwards);
 *   - a result equal to the input is the input object itself;
 *   - long texts are escaped with the GIL released.
 *
 * A str crosses to bytes as UTF-8 with "surrogatepass" (a lone surrogate becomes its three-byte
 * form, ED A0 80 to ED BF BF, which the library treats as any ill-formed sequence), and the
 * output comes back the same way. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <string.h>

#include <korvane/escaping.h>

/* Critical sections guard an Escaper on free-threaded builds; elsewhere the GIL does (no
 * Escaper method releases it). */
#ifndef Py_BEGIN_CRITICAL_SECTION
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#endif

/* Short texts are escaped into a block on the stack of this size. */
#define KV_STACK_BYTES 4096
/* Texts of at least this many bytes are escaped with the GIL released. */
#define KV_RELEASE_BYTES 16384

typedef uint64_t (*kv_prefix_fn)(const uint8_t *src, uint64_t size);

/* Where the output is ASCII, so that a str result can be built straight in an ASCII str. */
enum kv_ascii {
    KV_ASCII_ALWAYS,  /* for every input (percent-encoding) */
    KV_ASCII_STAYS,   /* for ASCII input */
    KV_ASCII_MAY_GROW /* not even then: decoded references and %XX may give other characters */
};

typedef struct kv_row {
    const char *name;
    korvane_escaper escape;
    kv_prefix_fn prefix;
    /* The most output bytes one input byte can give (the longest replacement per byte), or 0
     * where no bound is known: the library's own buffer then grows as it needs. */
    unsigned growth;
    enum kv_ascii ascii;
    /* 1 where every byte the escaper changes is ASCII and every other byte is copied as it is:
     * it then gives a Latin-1 str's own storage the output in Latin-1, with no UTF-8 between. */
    int latin1;
} kv_row;

/* korvane_escape_html0 with `secure` 0 and 1, in the escaper signature. */
static int kv_escape_html_kept(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

/* The docstrings: each says what its function changes. */
#define KV_STR_BYTES                                                                         \
    "Takes str and gives str, or takes bytes and gives bytes; a text that needs no change\n" \
    "comes back as the same object.\n"

PyDoc_STRVAR(kv_doc_escape_html,
             "escape_html(text, /, secure=False)\n--\n\n"
             "Escapes HTML text and quoted attribute values.\n\n"
             "  \"  ->  &quot;      &  ->  &amp;      '  ->  &#39;\n"
             "  <  ->  &lt;        >  ->  &gt;\n"
             "  /  ->  &#47;  (only when secure is true)\n\n"
             "Every other byte is copied, invalid UTF-8 and lone surrogates included.\n"
             "secure defaults to False, as the Korvane_Escape_HTML command's does.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_escape_xml,
             "escape_xml(text, /)\n--\n\n"
             "Escapes XML documents, text and attribute values.\n\n"
             "  \"  ->  &quot;      &  ->  &amp;      '  ->  &apos;\n"
             "  <  ->  &lt;        >  ->  &gt;\n\n"
             "Every character that is not an XML character (controls other than tab, LF\n"
             "and CR; U+FFFE, U+FFFF), every ill-formed UTF-8 sequence of bytes and every\n"
             "lone surrogate of a str becomes one '?'. The output is always well-formed XML\n"
             "character data.\n" KV_STR_BYTES);

PyDoc_STRVAR(
    kv_doc_unescape_html,
    "unescape_html(text, /)\n--\n\n"
    "Decodes HTML character references.\n\n"
    "  &#65;  &#x41;  ->  the character (';' required; surrogates and values past\n"
    "                     U+10FFFF give '?', 0 gives NUL)\n"
    "  &amp;  &lt; ...  ->  the named references of HTML 4.01 and &apos;\n"
    "                     (case-sensitive, ';' required)\n\n"
    "Everything else is copied, ill-formed UTF-8 and lone surrogates included.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_escape_uri,
             "escape_uri(text, /)\n--\n\n"
             "Percent-encodes for URIs.\n\n"
             "  kept:   A-Z a-z 0-9 ! $ & ' ( ) * + , - . / : ; = ? @ [ ] _ ~\n"
             "  other:  each UTF-8 byte -> %XX (upper-case hex)\n\n"
             "A lone surrogate of a str is encoded as its three bytes (%ED%A0%80 for\n"
             "U+D800).\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_escape_url,
             "escape_url(text, /)\n--\n\n"
             "Percent-encodes URL query components.\n\n"
             "  kept:   A-Z a-z 0-9 - . _\n"
             "  space:  +\n"
             "  other:  each UTF-8 byte -> %XX (upper-case hex)\n\n"
             "A lone surrogate of a str is encoded as its three bytes.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_escape_href,
             "escape_href(text, /)\n--\n\n"
             "Makes a URL ready for an href attribute value.\n\n"
             "  kept:   A-Z a-z 0-9 ! # $ % ( ) * + , - . / : ; = ? @ _\n"
             "  &  ->  &amp;      '  ->  &#x27;\n"
             "  other:  each UTF-8 byte -> %XX (upper-case hex)\n\n"
             "'%' is kept, so escapes already present pass through.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_unescape_uri,
             "unescape_uri(text, /)\n--\n\n"
             "Decodes percent-encoding.\n\n"
             "  %XX  ->  that byte (either case of hex digit)\n"
             "  '%' without two hex digits, '+' and everything else: copied\n\n"
             "For str, the decoded bytes are read as UTF-8 (lone surrogates in their\n"
             "three-byte form too); bytes that are not raise UnicodeDecodeError: pass bytes\n"
             "for arbitrary octets.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_unescape_url,
             "unescape_url(text, /)\n--\n\n"
             "Decodes percent-encoding and '+' as a space.\n\n"
             "  %XX  ->  that byte (either case of hex digit)\n"
             "  +    ->  space (a '+' decoded from %2B stays '+')\n"
             "  '%' without two hex digits and everything else: copied\n\n"
             "For str, the decoded bytes are read as UTF-8 (lone surrogates in their\n"
             "three-byte form too); bytes that are not raise UnicodeDecodeError: pass bytes\n"
             "for arbitrary octets.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_escape_js,
             "escape_js(text, /)\n--\n\n"
             "Escapes text for a JavaScript string literal in either quote style.\n\n"
             "  \"  ->  \\\"      '  ->  \\'      \\  ->  \\\\\n"
             "  LF, CR, CR LF  ->  \\n\n"
             "  </  ->  <\\/     <!  ->  <\\!\n\n"
             "Every other character is copied, U+2028 and U+2029 included.\n" KV_STR_BYTES);

PyDoc_STRVAR(kv_doc_unescape_js,
             "unescape_js(text, /)\n--\n\n"
             "Reads the escapes that escape_js writes.\n\n"
             "  \\\"  \\'  \\/  \\\\  \\!  ->  the character after the backslash\n"
             "  \\n  ->  LF\n"
             "  any other backslash (\\r, \\t, \\u..., a final one): copied\n" KV_STR_BYTES);

PyDoc_STRVAR(
    kv_doc_unescape_html5,
    "unescape_html5(text, /)\n--\n\n"
    "Decodes character references in text as the HTML standard says: every named\n"
    "reference of its table, the legacy names that need no ';', numeric references\n"
    "with the standard's replacements, the longest match of a name.\n\n"
    "Everything else is copied, ill-formed UTF-8 and lone surrogates included.\n" KV_STR_BYTES);

/* The functions of the module: name, escaper, prefix function, the most output bytes per input
 * byte (0: no bound known), what ASCII becomes. Adding a function is one row here (with its
 * docstring above and its line in _korvane.pyi). escape_html, which takes `secure`, is the two
 * rows after the table. */
#define KV_ROWS(X)                                                                              \
    X(escape_xml, korvane_escape_xml, korvane_escape_xml_prefix, 6, KV_ASCII_STAYS)             \
    X(unescape_html, korvane_unescape_html, korvane_unescape_html_prefix, 1, KV_ASCII_MAY_GROW) \
    X(escape_uri, korvane_escape_uri, korvane_escape_uri_prefix, 3, KV_ASCII_ALWAYS)            \
    X(escape_url, korvane_escape_url, korvane_escape_url_prefix, 3, KV_ASCII_ALWAYS)            \
    X(escape_href, korvane_escape_href, korvane_escape_href_prefix, 6, KV_ASCII_ALWAYS)         \
    X(unescape_uri, korvane_unescape_uri, korvane_unescape_uri_prefix, 1, KV_ASCII_MAY_GROW)    \
    X(unescape_url, korvane_unescape_url, korvane_unescape_url_prefix, 1, KV_ASCII_MAY_GROW)    \
    X(escape_js, korvane_escape_js, korvane_escape_js_prefix, 2, KV_ASCII_STAYS)                \
    X(unescape_js, korvane_unescape_js, korvane_unescape_js_prefix, 1, KV_ASCII_STAYS)          \
    X(unescape_html5, korvane_unescape_html5, korvane_unescape_html5_prefix, 0, KV_ASCII_MAY_GROW)

#define KV_ENUM(name, escape, prefix, growth, ascii) KV_ROW_##name,
enum { KV_ROWS(KV_ENUM) KV_ROW_escape_html, KV_ROW_escape_html_secure, KV_ROW_COUNT };
#undef KV_ENUM

#define KV_ROW(name, escape, prefix, growth, ascii) {#name, escape, prefix, growth, ascii, 0},
static const kv_row kv_rows[KV_ROW_COUNT] = {
    KV_ROWS(KV_ROW){"escape_html", kv_escape_html_kept, korvane_escape_html_prefix, 6,
                    KV_ASCII_STAYS, 1},
    {"escape_html", korvane_escape_html, korvane_escape_html_prefix, 6, KV_ASCII_STAYS, 1},
};
#undef KV_ROW

/* ---- str and UTF-8 ---------------------------------------------------------------------- */

/* The UTF-8 bytes of a str, encoded with "surrogatepass": its own data when it is ASCII, else
 * `stack` when they surely fit there, else a bytes object in `owned`. */
typedef struct kv_text {
    const uint8_t *bytes;
    Py_ssize_t size;
    PyObject *owned;
    int ascii;
} kv_text;

/* Writes the UTF-8 form of `n` characters; returns its size. */
static Py_ssize_t kv_utf8_write(int kind, const void *data, Py_ssize_t n, uint8_t *out) {
    uint8_t *const start = out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
            *out++ = (uint8_t)c;
        } else if (c < 0x800) {
            *out++ = (uint8_t)(0xC0 | (c >> 6));
            *out++ = (uint8_t)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            /* Surrogates too: their three-byte form is what "surrogatepass" writes. */
            *out++ = (uint8_t)(0xE0 | (c >> 12));
            *out++ = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            *out++ = (uint8_t)(0x80 | (c & 0x3F));
        } else {
            *out++ = (uint8_t)(0xF0 | (c >> 18));
            *out++ = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
            *out++ = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
            *out++ = (uint8_t)(0x80 | (c & 0x3F));
        }
    }
    return out - start;
}

/* Fills `t` for `text`; 0, or -1 with an exception set. */
static int kv_text_of_str(PyObject *text, kv_text *t, uint8_t *stack, size_t stack_size) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) return -1;
#endif
    t->owned = NULL;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_ASCII(text)) {
        t->bytes = (const uint8_t *)PyUnicode_DATA(text);
        t->size = n;
        t->ascii = 1;
        return 0;
    }
    t->ascii = 0;
    if ((size_t)n < stack_size / 4) {
        /* At most four bytes a character. */
        t->size = kv_utf8_write(PyUnicode_KIND(text), PyUnicode_DATA(text), n, stack);
        t->bytes = stack;
        return 0;
    }
    /* The interpreter's own encoder for long texts. */
    t->owned = PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass");
    if (t->owned == NULL) return -1;
    t->bytes = (const uint8_t *)PyBytes_AS_STRING(t->owned);
    t->size = PyBytes_GET_SIZE(t->owned);
    return 0;
}

static void kv_text_release(kv_text *t) {
    Py_CLEAR(t->owned);
}

/* A str from UTF-8 output, decoded with "surrogatepass" (UnicodeDecodeError where it is not
 * UTF-8). */
static PyObject *kv_str_of_utf8(const char *bytes, Py_ssize_t size) {
    return PyUnicode_DecodeUTF8(bytes, size, "surrogatepass");
}

/* ---- one call --------------------------------------------------------------------------- */

/* Runs the escaper, with the GIL released for long texts. */
static int kv_call(const kv_row *row, mox_buf *ob, const uint8_t *src, Py_ssize_t size) {
    int r;
    if (size >= KV_RELEASE_BYTES) {
        Py_BEGIN_ALLOW_THREADS r = row->escape(ob, src, (uint64_t)size);
        Py_END_ALLOW_THREADS
    } else {
        r = row->escape(ob, src, (uint64_t)size);
    }
    return r;
}

/* A buffer over memory the library is never to grow: `capacity` is at least the bound plus
 * the terminator, and at least the one reservation an escaper makes (12/10 of the input for
 * escapers, the input size for unescapers, both below the bound), so no append reaches
 * mox_buf_try_grow's reallocation. It is never freed through the library. */
static mox_buf kv_borrowed(void *block, Py_ssize_t capacity) {
    mox_buf ob;
    ob.bytes = (char *)block;
    ob.capacity = (uint64_t)capacity;
    ob.length = 0;
    ob.bytes[0] = 0;
    return ob;
}

static int kv_same(const mox_buf *ob, const uint8_t *src, Py_ssize_t size) {
    return ob->length == (uint64_t)size && memcmp(ob->bytes, src, (size_t)size) == 0;
}

/* The bound of the output of `size` input bytes, or -1 where there is none (or it does not
 * fit a Py_ssize_t). */
static Py_ssize_t kv_bound(const kv_row *row, Py_ssize_t size) {
    if (row->growth == 0 || size > (PY_SSIZE_T_MAX - 8) / (Py_ssize_t)row->growth) return -1;
    return size * (Py_ssize_t)row->growth;
}

/* Escapes `size` bytes at `src` into the library's own growing buffer, then makes the result:
 * bytes (`as_str` 0) or str. Returns `self` when the output equals the input. */
static PyObject *kv_run_grown(const kv_row *row, PyObject *self, const uint8_t *src,
                              Py_ssize_t size, int as_str) {
    mox_buf ob;
    mox_buf_init(&ob, 0);
    const int r = kv_call(row, &ob, src, size);
    PyObject *result;
    if (mox_buf_is_oom(&ob)) {
        result = PyErr_NoMemory();
    } else if (r == 0 || kv_same(&ob, src, size)) {
        result = Py_NewRef(self);
    } else if (as_str) {
        result = kv_str_of_utf8(ob.bytes, (Py_ssize_t)ob.length);
    } else {
        result = PyBytes_FromStringAndSize(ob.bytes, (Py_ssize_t)ob.length);
    }
    mox_buf_free(&ob);
    return result;
}

/* What a result is made as: bytes, an ASCII str, a Latin-1 str, or a str decoded from UTF-8. */
enum { KV_MAKE_BYTES, KV_MAKE_ASCII, KV_MAKE_LATIN1, KV_MAKE_DECODED };

/* Escapes into a block on the stack that holds the bound: the result is one copy of it. */
static PyObject *kv_run_stack(const kv_row *row, PyObject *self, const uint8_t *src,
                              Py_ssize_t size, int make) {
    char stack[KV_STACK_BYTES];
    mox_buf ob = kv_borrowed(stack, sizeof stack);
    if (row->escape(&ob, src, (uint64_t)size) == 0 || kv_same(&ob, src, size))
        return Py_NewRef(self);
    const Py_ssize_t n = (Py_ssize_t)ob.length;
    if (make == KV_MAKE_BYTES) return PyBytes_FromStringAndSize(stack, n);
    if (make == KV_MAKE_ASCII || make == KV_MAKE_LATIN1) {
        PyObject *s = PyUnicode_New(n, make == KV_MAKE_ASCII ? 127 : 255);
        if (s != NULL) memcpy(PyUnicode_1BYTE_DATA(s), stack, (size_t)n);
        return s;
    }
    return kv_str_of_utf8(stack, n);
}

static PyObject *kv_result_new(int make, Py_ssize_t capacity) {
    return make == KV_MAKE_BYTES ? PyBytes_FromStringAndSize(NULL, capacity)
                                 : PyUnicode_New(capacity, make == KV_MAKE_ASCII ? 127 : 255);
}

static char *kv_result_data(int make, PyObject *result) {
    return make == KV_MAKE_BYTES ? PyBytes_AS_STRING(result) : (char *)PyUnicode_1BYTE_DATA(result);
}

/* Resizes the result; on failure it is released (_PyBytes_Resize does so itself,
 * PyUnicode_Resize leaves it as it was) and *result is NULL. */
static int kv_result_resize(int make, PyObject **result, Py_ssize_t length) {
    const int r =
        make == KV_MAKE_BYTES ? _PyBytes_Resize(result, length) : PyUnicode_Resize(result, length);
    if (r < 0) Py_CLEAR(*result);
    return r;
}

/* Ends a result of `length` characters or bytes made with room for `capacity`. Where the room
 * left is at most an eighth, the object keeps it (as a list keeps room to grow) and only its
 * length is set: shrinking it would move a block that large to a smaller one, and the
 * allocator would then hand the next long result fresh pages from the system, each a page
 * fault, where a block of the same size comes back from its free list. */
static int kv_result_end(int make, PyObject **result, Py_ssize_t length, Py_ssize_t capacity) {
    if (capacity - length > capacity / 8) return kv_result_resize(make, result, length);
    if (make == KV_MAKE_BYTES) {
        Py_SET_SIZE(*result, length);
    } else {
        ((PyASCIIObject *)*result)->length = length; /* ASCII and Latin-1 alike */
    }
    kv_result_data(make, *result)[length] = 0;
    return 0;
}

/* A long text is escaped in pieces whose bound is at most this many bytes: so little room
 * beyond the output is ever asked for that a result below the allocator's mapping threshold
 * comes from its free lists, with no page faults. */
#define KV_PIECE_ROOM 24576

/* Escapes a long text in pieces cut by the prefix function (so the output is that of one call)
 * straight into the result object: made with room for an output a quarter longer than the
 * input (as long as the input for unescapers) and the bound of a piece, grown where a piece's bound
 * does not fit (to the output so far, the rest at the rate so far and a sixteenth more, and the
 * piece's bound), and ended at the output's length. The GIL is released for a long text, taken back
 * only to grow. */
static PyObject *kv_run_pieces(const kv_row *row, PyObject *self, const uint8_t *src,
                               Py_ssize_t size, int make) {
    const Py_ssize_t growth = (Py_ssize_t)row->growth;
    const Py_ssize_t piece_bytes = KV_PIECE_ROOM / growth;
    Py_ssize_t capacity = (growth == 1 ? size : size + size / 4) + KV_PIECE_ROOM;
    PyObject *result = kv_result_new(make, capacity);
    if (result == NULL) return NULL;
    mox_buf ob = kv_borrowed(kv_result_data(make, result), capacity + 1);
    PyThreadState *released = size >= KV_RELEASE_BYTES ? PyEval_SaveThread() : NULL;
    Py_ssize_t done = 0;
    while (done < size) {
        const Py_ssize_t rest = size - done;
        Py_ssize_t piece = rest < piece_bytes ? rest : piece_bytes;
        Py_ssize_t k;
        for (;;) {
            /* The last piece is escaped as it is; a piece that is all held back doubles. */
            if (piece == rest) {
                k = piece;
                break;
            }
            k = (Py_ssize_t)row->prefix(src + done, (uint64_t)piece);
            if (k > 0) break;
            piece = rest - piece > piece ? 2 * piece : rest;
        }
        if (capacity - (Py_ssize_t)ob.length < k * growth) {
            const double rate = done > 0 ? (double)ob.length / (double)done : 0.0;
            capacity =
                (Py_ssize_t)ob.length + (Py_ssize_t)(rate * 1.0625 * (double)rest) + k * growth;
            if (released != NULL) PyEval_RestoreThread(released);
            if (kv_result_resize(make, &result, capacity) < 0) return NULL;
            if (released != NULL) released = PyEval_SaveThread();
            ob.bytes = kv_result_data(make, result);
            ob.capacity = (uint64_t)capacity + 1;
        }
        if (row->escape(&ob, src + done, (uint64_t)k) == 0) {
            memcpy(ob.bytes + ob.length, src + done, (size_t)k);
            ob.length += (uint64_t)k;
            ob.bytes[ob.length] = 0;
        }
        done += k;
    }
    if (released != NULL) PyEval_RestoreThread(released);
    if (kv_same(&ob, src, size)) {
        Py_DECREF(result);
        return Py_NewRef(self);
    }
    if (kv_result_end(make, &result, (Py_ssize_t)ob.length, capacity) < 0) return NULL;
    return result;
}

static PyObject *kv_run_bytes(const kv_row *row, PyObject *text) {
    const uint8_t *src = (const uint8_t *)PyBytes_AS_STRING(text);
    const Py_ssize_t size = PyBytes_GET_SIZE(text);
    const Py_ssize_t bound = kv_bound(row, size);
    if (bound >= 0 && bound < KV_STACK_BYTES)
        return kv_run_stack(row, text, src, size, KV_MAKE_BYTES);
    if (bound >= 0) return kv_run_pieces(row, text, src, size, KV_MAKE_BYTES);
    return kv_run_grown(row, text, src, size, 0);
}

static PyObject *kv_run_str(const kv_row *row, PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) return NULL;
#endif
    if (row->latin1 && !PyUnicode_IS_ASCII(text) && PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        /* The output keeps the input's characters past ASCII: it is Latin-1 too. */
        const uint8_t *src = PyUnicode_1BYTE_DATA(text);
        const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
        const Py_ssize_t bound = kv_bound(row, size);
        if (bound >= 0 && bound < KV_STACK_BYTES)
            return kv_run_stack(row, text, src, size, KV_MAKE_LATIN1);
        if (bound >= 0) return kv_run_pieces(row, text, src, size, KV_MAKE_LATIN1);
    }
    uint8_t stack[KV_STACK_BYTES];
    kv_text t;
    if (kv_text_of_str(text, &t, stack, sizeof stack) < 0) return NULL;
    const Py_ssize_t bound = kv_bound(row, t.size);
    const int ascii_out =
        row->ascii == KV_ASCII_ALWAYS || (t.ascii && row->ascii == KV_ASCII_STAYS);
    PyObject *result = NULL;
    if (bound >= 0 && bound < KV_STACK_BYTES) {
        result =
            kv_run_stack(row, text, t.bytes, t.size, ascii_out ? KV_MAKE_ASCII : KV_MAKE_DECODED);
    } else if (bound >= 0 && ascii_out) {
        result = kv_run_pieces(row, text, t.bytes, t.size, KV_MAKE_ASCII);
    } else {
        result = kv_run_grown(row, text, t.bytes, t.size, 1);
    }
    kv_text_release(&t);
    return result;
}

static PyObject *kv_run(const kv_row *row, PyObject *text) {
    if (PyUnicode_Check(text)) return kv_run_str(row, text);
    if (PyBytes_Check(text)) return kv_run_bytes(row, text);
    return PyErr_Format(PyExc_TypeError, "%s() argument must be str or bytes, not %.200s",
                        row->name, Py_TYPE(text)->tp_name);
}

#define KV_WRAPPER(name, escape, prefix, growth, ascii)               \
    static PyObject *kv_py_##name(PyObject *module, PyObject *text) { \
        (void)module;                                                 \
        return kv_run(&kv_rows[KV_ROW_##name], text);                 \
    }
KV_ROWS(KV_WRAPPER)
#undef KV_WRAPPER

/* escape_html(text, /, secure=False) */
static PyObject *kv_py_escape_html(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) {
    (void)module;
    PyObject *secure = NULL;
    const Py_ssize_t nkw = kwnames != NULL ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs < 1 || nargs + nkw > 2) {
        return PyErr_Format(PyExc_TypeError, "escape_html() takes a text and secure (%zd given)",
                            nargs + nkw);
    }
    if (nargs == 2) {
        secure = args[1];
    } else if (nkw == 1) {
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "secure") != 0) {
            return PyErr_Format(PyExc_TypeError,
                                "escape_html() got an unexpected keyword argument '%S'",
                                PyTuple_GET_ITEM(kwnames, 0));
        }
        secure = args[1];
    }
    int is_secure = 0;
    if (secure != NULL) {
        is_secure = PyObject_IsTrue(secure);
        if (is_secure < 0) return NULL;
    }
    return kv_run(&kv_rows[is_secure ? KV_ROW_escape_html_secure : KV_ROW_escape_html], args[0]);
}

/* ---- the incremental Escaper ------------------------------------------------------------- */

enum kv_mode { KV_MODE_NONE, KV_MODE_BYTES, KV_MODE_STR };

typedef struct kv_escaper {
    PyObject_HEAD const kv_row *row;
    enum kv_mode mode;
    mox_buf carry;   /* the input held back: it goes in front of the next piece */
    mox_buf pending; /* str mode: output bytes of a UTF-8 sequence not complete yet */
} kv_escaper;

static void kv_escaper_reset(kv_escaper *e) {
    mox_buf_free(&e->carry);
    mox_buf_free(&e->pending);
    e->mode = KV_MODE_NONE;
}

static int kv_find_row(const char *name, int secure, const kv_row **row) {
    if (strcmp(name, "escape_html") == 0) {
        *row = &kv_rows[secure ? KV_ROW_escape_html_secure : KV_ROW_escape_html];
        return 0;
    }
    if (secure) return -2;
    for (int i = 0; i < KV_ROW_escape_html; ++i) {
        if (strcmp(name, kv_rows[i].name) == 0) {
            *row = &kv_rows[i];
            return 0;
        }
    }
    return -1;
}

static int kv_escaper_init(PyObject *op, PyObject *args, PyObject *kwargs) {
    kv_escaper *e = (kv_escaper *)op;
    static char *keywords[] = {"name", "secure", NULL};
    const char *name;
    int secure = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|$p:Escaper", keywords, &name, &secure))
        return -1;
    const kv_row *row = NULL;
    const int found = kv_find_row(name, secure, &row);
    if (found == -2) {
        PyErr_SetString(PyExc_TypeError, "Escaper(): secure is for 'escape_html' only");
        return -1;
    }
    if (found < 0) {
        PyErr_Format(PyExc_ValueError, "Escaper(): no function named '%s'", name);
        return -1;
    }
    Py_BEGIN_CRITICAL_SECTION(op);
    kv_escaper_reset(e);
    e->row = row;
    Py_END_CRITICAL_SECTION();
    return 0;
}

static PyObject *kv_escaper_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    (void)args;
    (void)kwargs;
    kv_escaper *e = (kv_escaper *)type->tp_alloc(type, 0);
    if (e == NULL) return NULL;
    e->row = &kv_rows[KV_ROW_escape_html];
    e->mode = KV_MODE_NONE;
    mox_buf_init(&e->carry, 0);
    mox_buf_init(&e->pending, 0);
    return (PyObject *)e;
}

static void kv_escaper_dealloc(PyObject *op) {
    kv_escaper *e = (kv_escaper *)op;
    PyTypeObject *type = Py_TYPE(op);
    mox_buf_free(&e->carry);
    mox_buf_free(&e->pending);
    type->tp_free(op);
    Py_DECREF(type);
}

/* The length of the longest start of `bytes` that ends at a UTF-8 sequence boundary: a final
 * lead byte whose sequence needs more bytes than follow it is held back with them. */
static uint64_t kv_complete_utf8(const char *bytes, uint64_t n) {
    for (uint64_t back = 1; back <= 4 && back <= n; ++back) {
        const uint8_t c = (uint8_t)bytes[n - back];
        if ((c & 0xC0) == 0x80) continue; /* a continuation byte: look further back */
        const uint64_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back && c < 0xF8 ? n - back : n;
    }
    return n;
}

/* The output of one step as the kind fed: bytes as they are; for str, `pending` joined in
 * front and the incomplete end of the last sequence kept back (all of it when `last`). */
static PyObject *kv_escaper_output(kv_escaper *e, mox_buf *out, int last) {
    if (e->mode != KV_MODE_STR)
        return PyBytes_FromStringAndSize(out->bytes, (Py_ssize_t)out->length);
    const uint64_t done = last ? out->length : kv_complete_utf8(out->bytes, out->length);
    PyObject *s = kv_str_of_utf8(out->bytes, (Py_ssize_t)done);
    if (s == NULL) return NULL;
    if (mox_buf_set(&e->pending, out->bytes + done, out->length - done) != 0) {
        Py_DECREF(s);
        return PyErr_NoMemory();
    }
    return s;
}

/* Escapes what can be escaped of the carry and `chunk` (all of it when `last`). */
static PyObject *kv_escaper_step(kv_escaper *e, const uint8_t *chunk, Py_ssize_t size, int last) {
    const uint8_t *text = chunk;
    uint64_t n = (uint64_t)size;
    if (e->carry.length != 0) {
        if (mox_buf_put(&e->carry, chunk, (uint64_t)size) != 0) return PyErr_NoMemory();
        text = (const uint8_t *)e->carry.bytes;
        n = e->carry.length;
    }
    const uint64_t k = last ? n : e->row->prefix(text, n);
    mox_buf out;
    mox_buf_init(&out, 0);
    if (e->pending.length != 0) mox_buf_put(&out, e->pending.bytes, e->pending.length);
    mox_buf_clear(&e->pending);
    int failed = korvane_escape_or_copy(&out, e->row->escape, text, k);
    /* What is left is kept for the next piece (a truncation in place when it is the carry). */
    if (!failed) failed = mox_buf_set(&e->carry, text + k, n - k);
    PyObject *result = failed ? PyErr_NoMemory() : kv_escaper_output(e, &out, last);
    mox_buf_free(&out);
    return result;
}

/* The bytes of a chunk of the kind this Escaper takes (the first chunk sets it). */
static int kv_escaper_chunk(kv_escaper *e, PyObject *chunk, kv_text *t, uint8_t *stack,
                            size_t stack_size) {
    enum kv_mode mode;
    if (PyUnicode_Check(chunk)) {
        mode = KV_MODE_STR;
    } else if (PyBytes_Check(chunk)) {
        mode = KV_MODE_BYTES;
    } else {
        PyErr_Format(PyExc_TypeError, "feed() argument must be str or bytes, not %.200s",
                     Py_TYPE(chunk)->tp_name);
        return -1;
    }
    if (e->mode != KV_MODE_NONE && e->mode != mode) {
        PyErr_SetString(PyExc_TypeError, e->mode == KV_MODE_STR
                                             ? "feed(): this text is str, the chunk is bytes"
                                             : "feed(): this text is bytes, the chunk is str");
        return -1;
    }
    if (mode == KV_MODE_BYTES) {
        t->bytes = (const uint8_t *)PyBytes_AS_STRING(chunk);
        t->size = PyBytes_GET_SIZE(chunk);
        t->owned = NULL;
    } else if (kv_text_of_str(chunk, t, stack, stack_size) < 0) {
        return -1;
    }
    e->mode = mode;
    return 0;
}

PyDoc_STRVAR(kv_doc_feed,
             "feed(chunk, /)\n--\n\n"
             "Escapes the next piece of the text and returns the output that is ready: all\n"
             "of it but what the next pieces may change. Every chunk of one text is str, or\n"
             "every one bytes. After an exception the text starts over.");

static PyObject *kv_escaper_feed(PyObject *op, PyObject *chunk) {
    kv_escaper *e = (kv_escaper *)op;
    uint8_t stack[KV_STACK_BYTES];
    kv_text t;
    PyObject *result = NULL;
    Py_BEGIN_CRITICAL_SECTION(op);
    if (kv_escaper_chunk(e, chunk, &t, stack, sizeof stack) == 0) {
        result = kv_escaper_step(e, t.bytes, t.size, 0);
        kv_text_release(&t);
        if (result == NULL) kv_escaper_reset(e);
    }
    Py_END_CRITICAL_SECTION();
    return result;
}

PyDoc_STRVAR(kv_doc_finish,
             "finish()\n--\n\n"
             "Ends the text: returns the rest of the output (str or bytes, as fed; \"\" when\n"
             "nothing was fed) and makes the Escaper ready for a new text.");

static PyObject *kv_escaper_finish(PyObject *op, PyObject *unused) {
    (void)unused;
    kv_escaper *e = (kv_escaper *)op;
    PyObject *result;
    Py_BEGIN_CRITICAL_SECTION(op);
    if (e->mode == KV_MODE_NONE) {
        result = PyUnicode_New(0, 0);
    } else {
        result = kv_escaper_step(e, (const uint8_t *)"", 0, 1);
    }
    kv_escaper_reset(e);
    Py_END_CRITICAL_SECTION();
    return result;
}

static PyObject *kv_escaper_get_name(PyObject *op, void *closure) {
    (void)closure;
    return PyUnicode_FromString(((kv_escaper *)op)->row->name);
}

static PyObject *kv_escaper_get_secure(PyObject *op, void *closure) {
    (void)closure;
    return PyBool_FromLong(((kv_escaper *)op)->row == &kv_rows[KV_ROW_escape_html_secure]);
}

static PyObject *kv_escaper_repr(PyObject *op) {
    const kv_escaper *e = (const kv_escaper *)op;
    if (e->row == &kv_rows[KV_ROW_escape_html_secure])
        return PyUnicode_FromString("korvane.Escaper('escape_html', secure=True)");
    return PyUnicode_FromFormat("korvane.Escaper('%s')", e->row->name);
}

static PyMethodDef kv_escaper_methods[] = {
    {"feed", kv_escaper_feed, METH_O, kv_doc_feed},
    {"finish", kv_escaper_finish, METH_NOARGS, kv_doc_finish},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef kv_escaper_getset[] = {
    {"name", kv_escaper_get_name, NULL, "The name of the function it escapes with.", NULL},
    {"secure", kv_escaper_get_secure, NULL, "escape_html's secure flag.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(kv_doc_escaper,
             "Escaper(name, *, secure=False)\n--\n\n"
             "Escapes a text that arrives in pieces with the function called `name`\n"
             "('escape_js', say; `secure` goes with 'escape_html'). Joining what feed() and\n"
             "finish() return gives what one call of the function on the whole text gives,\n"
             "however the text is cut. What the function's next bytes may change is held\n"
             "back: a final '%' and hex digit of unescape_uri, a final '<' or CR of escape_js,\n"
             "an unfinished reference of unescape_html, an unfinished UTF-8 sequence of\n"
             "escape_xml (and of a str's output). One Escaper serves one text at a time.");

static PyType_Slot kv_escaper_slots[] = {
    {Py_tp_new, kv_escaper_new},         {Py_tp_init, kv_escaper_init},
    {Py_tp_dealloc, kv_escaper_dealloc}, {Py_tp_repr, kv_escaper_repr},
    {Py_tp_methods, kv_escaper_methods}, {Py_tp_getset, kv_escaper_getset},
    {Py_tp_doc, (void *)kv_doc_escaper}, {0, NULL},
};

static PyType_Spec kv_escaper_spec = {
    .name = "korvane.Escaper",
    .basicsize = sizeof(kv_escaper),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = kv_escaper_slots,
};

/* ---- the module -------------------------------------------------------------------------- */

#define KV_METHOD(name, escape, prefix, growth, ascii) {#name, kv_py_##name, METH_O, kv_doc_##name},
static PyMethodDef kv_methods[] = {
    {"escape_html", (PyCFunction)(void (*)(void))kv_py_escape_html, METH_FASTCALL | METH_KEYWORDS,
     kv_doc_escape_html},
    KV_ROWS(KV_METHOD){NULL, NULL, 0, NULL},
};
#undef KV_METHOD

static int kv_exec(PyObject *module) {
    PyObject *type = PyType_FromModuleAndSpec(module, &kv_escaper_spec, NULL);
    if (type == NULL) return -1;
    if (PyModule_AddObject(module, "Escaper", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    if (PyModule_AddStringConstant(module, "library_version", korvane_escaping_version()) < 0)
        return -1;
    return 0;
}

static PyModuleDef_Slot kv_slots[] = {
    {Py_mod_exec, kv_exec},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_mod_gil
    /* Nothing here needs the GIL: the functions share only constant tables, and an Escaper
     * guards itself with a critical section. */
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, NULL},
};

PyDoc_STRVAR(kv_doc_module,
             "The Korvane escaping library: HTML, XML, URI, URL, href and JavaScript escapers\n"
             "and unescapers over UTF-8, for str and bytes.");

static struct PyModuleDef kv_module = {
    PyModuleDef_HEAD_INIT, .m_name = "korvane._korvane", .m_doc = kv_doc_module,
    .m_size = 0,           .m_methods = kv_methods,      .m_slots = kv_slots,
};

PyMODINIT_FUNC PyInit__korvane(void) {
    return PyModuleDef_Init(&kv_module);
}
