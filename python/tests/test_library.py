"""Every function against the C library, byte for byte, on bytes and on str; the same object
exactly when nothing changes; the arguments it refuses."""
import threading

import pytest

import korvane
from texts import LONG_LENGTHS, NAMES, ascii_texts, byte_texts, latin1_texts, str_texts


def variants(name):
    """(the module's call, secure for the C call) of each mode of a function."""
    f = getattr(korvane, name)
    if name == "escape_html":
        return [(f, False), (lambda t: f(t, secure=True), True)]
    return [(f, None)]


def expected_bytes(clib, name, data, secure):
    return clib.call(name, data, secure)[1]


def expected_str(clib, name, text, secure):
    """The library's output for the str's UTF-8 (with lone surrogates), read back the same way;
    UnicodeDecodeError where the output is not UTF-8."""
    out = clib.call(name, text.encode("utf-8", "surrogatepass"), secure)[1]
    return out.decode("utf-8", "surrogatepass")


def check_bytes(clib, name, texts):
    for call, secure in variants(name):
        for data in texts:
            want = expected_bytes(clib, name, data, secure)
            got = call(data)
            assert type(got) is bytes and got == want, (name, secure, data[:200])
            assert (got is data) == (want == data), (name, secure, data[:200], "same object")


def check_str(clib, name, texts):
    for call, secure in variants(name):
        for text in texts:
            try:
                want = expected_str(clib, name, text, secure)
            except UnicodeDecodeError:
                with pytest.raises(UnicodeDecodeError):
                    call(text)
                continue
            got = call(text)
            assert type(got) is str and got == want, (name, secure, ascii(text[:200]))
            assert (got is text) == (want == text), (name, secure, ascii(text[:200]), "same object")


@pytest.mark.parametrize("name", NAMES)
def test_short_bytes_as_the_library(clib, name):
    check_bytes(clib, name, byte_texts(name))


@pytest.mark.parametrize("name", NAMES)
def test_short_str_as_the_library(clib, name):
    check_str(clib, name, str_texts(name))
    check_str(clib, name, ascii_texts(name))
    check_str(clib, name, latin1_texts(name))


@pytest.mark.parametrize("name", NAMES)
def test_long_texts_as_the_library(clib, name):
    check_bytes(clib, name, byte_texts(name, len(LONG_LENGTHS), LONG_LENGTHS))
    check_str(clib, name, str_texts(name, len(LONG_LENGTHS), LONG_LENGTHS))
    check_str(clib, name, ascii_texts(name, len(LONG_LENGTHS), LONG_LENGTHS))
    check_str(clib, name, latin1_texts(name, len(LONG_LENGTHS), LONG_LENGTHS))


# The longest replacement of each function, a text of nothing else: the output at its bound
# per input byte, at the lengths where the module changes its way.
WORST = [
    ("escape_html", b'"', 6, "&quot;"),
    ("escape_xml", b'"', 6, "&quot;"),
    ("escape_href", b"'", 6, "&#x27;"),
    ("escape_uri", b"\x00", 3, "%00"),
    ("escape_url", b"\x00", 3, "%00"),
    ("escape_js", b'"', 2, '\\"'),
    ("unescape_url", b"+", 1, "a space"),
    ("unescape_js", b"x", 1, "copied"),
]


@pytest.mark.parametrize("name,byte,growth,why", WORST)
def test_output_at_its_bound(clib, name, byte, growth, why):
    f = getattr(korvane, name)
    for n in [0, 1, 7, 8, 681, 682, 683, 1365, 1366, 2047, 2048, 4095, 4096, 65535, 65536, 65537,
              200000]:
        data = byte * n
        out = f(data)
        assert len(out) == growth * n or out is data, (name, n, why)
        assert out == expected_bytes(clib, name, data, False), (name, n)
        assert f(data.decode()) == out.decode(), (name, n)

    # A Latin-1 str goes to escape_html as it is: its worst case too.
    if name == "escape_html":
        for n in [341, 342, 683, 32768, 70000]:
            text = '"\xe9' * n
            assert f(text) == "&quot;\xe9" * n, n


def test_every_byte_value(clib):
    # Each byte alone and in a text, through every function.
    for name in NAMES:
        for call, secure in variants(name):
            for b in range(256):
                for data in (bytes([b]), b"ab" + bytes([b]) * 3 + b"cd"):
                    assert call(data) == expected_bytes(clib, name, data, secure), (name, b)


# Lone surrogates in str: their three-byte form goes to the library, and its output comes back
# the same way.
SURROGATES = [
    ("escape_html", "<\ud800>", "&lt;\ud800&gt;", "copied as it is"),
    ("escape_uri", "\ud800", "%ED%A0%80", "its three bytes, encoded"),
    ("escape_url", "a\udfffb", "a%ED%BF%BFb", "its three bytes, encoded"),
    ("unescape_uri", "%ED%A0%80", "\ud800", "the three bytes read back"),
    ("escape_xml", "a\ud800b", "a?b", "not an XML character: one '?'"),
    ("escape_xml", "\ud83d\ude00", "??", "a pair split in two surrogates is two"),
    ("escape_js", "'\udc00'", "\\'\udc00\\'", "copied as it is"),
    ("unescape_html", "&#xD800;\ud800", "?\ud800", "a reference to one is '?'; one in the text stays"),
]


@pytest.mark.parametrize("name,text,want,why", SURROGATES)
def test_lone_surrogates(name, text, want, why):
    assert getattr(korvane, name)(text) == want, why


# Decoded bytes that are not UTF-8 cannot become a str.
NOT_UTF8 = [
    ("unescape_uri", "%FF", "no character starts with 0xFF"),
    ("unescape_uri", "%C3", "a character cut short"),
    ("unescape_url", "a+%E2%82", "a character cut short"),
]


@pytest.mark.parametrize("name,text,why", NOT_UTF8)
def test_decoded_bytes_not_utf8(name, text, why):
    with pytest.raises(UnicodeDecodeError):
        getattr(korvane, name)(text)
    raw = getattr(korvane, name)(text.encode())
    assert isinstance(raw, bytes), why


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("arg", [None, 1, bytearray(b"a"), memoryview(b"a"), ["a"]])
def test_refuses_what_is_neither_str_nor_bytes(name, arg):
    with pytest.raises(TypeError, match=name):
        getattr(korvane, name)(arg)


def test_escape_html_arguments():
    assert korvane.escape_html("a/b") == "a/b"
    assert korvane.escape_html("a/b", True) == korvane.escape_html("a/b", secure=1) == "a&#47;b"
    assert korvane.escape_html("a/b", secure=[]) == "a/b"
    for call in (lambda: korvane.escape_html(), lambda: korvane.escape_html("a", True, True),
                 lambda: korvane.escape_html("a", quote=True),
                 lambda: korvane.escape_html(text="a")):
        with pytest.raises(TypeError):
            call()


def test_subclasses_come_back_when_unchanged():
    class S(str):
        pass

    s = S("plain")
    assert korvane.escape_html(s) is s
    assert type(korvane.escape_html(S("<"))) is str


def test_threads_at_once():
    # Long texts release the GIL: threads escape at once, each with its own result.
    texts = [("<%d>" % i) * 50000 for i in range(8)]
    results = [None] * len(texts)

    def work(i):
        for _ in range(5):
            results[i] = korvane.escape_html(texts[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [("&lt;%d&gt;" % i) * 50000 for i in range(8)]


def test_stated_in_the_module():
    assert korvane.__version__ == korvane.library_version
    assert sorted(korvane.__all__) == sorted(NAMES + ["Escaper"])
    for name in NAMES:
        assert getattr(korvane, name).__text_signature__ == ("(text, /, secure=False)" if name == "escape_html" else "(text, /)")
