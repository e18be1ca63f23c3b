"""korvane.Escaper: a text fed in pieces, cut anywhere, gives what one call gives."""
import random

import pytest

import korvane
from texts import NAMES, byte_texts, str_texts


def escapers(name):
    if name == "escape_html":
        return [(korvane.Escaper(name), korvane.escape_html),
                (korvane.Escaper(name, secure=True), lambda t: korvane.escape_html(t, secure=True))]
    return [(korvane.Escaper(name), getattr(korvane, name))]


def fed(escaper, pieces):
    return [escaper.feed(p) for p in pieces] + [escaper.finish()]


def one_call(f, text):
    try:
        return f(text)
    except UnicodeDecodeError:
        return UnicodeDecodeError


def in_pieces(escaper, pieces):
    try:
        out = fed(escaper, pieces)
    except UnicodeDecodeError:
        escaper.finish()
        return UnicodeDecodeError
    assert all(type(o) is type(pieces[0]) for o in out)
    return out[0][:0].join(out)


@pytest.mark.parametrize("name", NAMES)
def test_every_cut_in_two(name):
    for escaper, f in escapers(name):
        for texts in (byte_texts(name, 300), str_texts(name, 300)):
            for text in texts:
                want = one_call(f, text)
                for cut in range(len(text) + 1):
                    got = in_pieces(escaper, [text[:cut], text[cut:]])
                    assert got == want, (name, ascii(text), cut)


@pytest.mark.parametrize("name", NAMES)
def test_many_pieces(name):
    rng = random.Random(7)
    for escaper, f in escapers(name):
        for texts in (byte_texts(name, 200, [300, 2000, 70000]),
                      str_texts(name, 200, [300, 2000, 70000])):
            for text in texts:
                cuts = sorted(rng.randrange(len(text) + 1) for _ in range(rng.randrange(1, 40)))
                pieces = [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]
                assert in_pieces(escaper, pieces) == one_call(f, text), (name, len(text))


def test_one_byte_at_a_time():
    # Everything that can wait, waits: a reference, a percent escape, a UTF-8 sequence.
    cases = [
        ("unescape_html", b"&amp;&#x1F600;x", ["", "", "", "", "&", "", "", "", "", "", "", "", "", "\U0001f600", "x"]),
        ("unescape_uri", "%C3%A9", ["", "", "", "", "", "\xe9"]),
        ("escape_js", "</", ["", "<\\/"]),
        ("escape_xml", b"\xc3\xa9", [b"", b"\xc3\xa9"]),
    ]
    for name, text, outputs in cases:
        e = korvane.Escaper(name)
        pieces = [text[i:i + 1] for i in range(len(text))]
        got = [e.feed(p) for p in pieces]
        want = [o.encode() if isinstance(text, bytes) and isinstance(o, str) else o for o in outputs]
        assert got == want, name
        assert e.finish() == text[:0]


def test_finish_starts_a_new_text():
    e = korvane.Escaper("escape_js")
    assert e.feed("a<") == "a"
    assert e.finish() == "<"
    assert e.feed(b"/") == b"/"  # a new text, of bytes this time
    assert e.finish() == b""
    assert e.finish() == ""  # nothing fed


def test_refusals():
    e = korvane.Escaper("unescape_uri")
    e.feed("%")
    with pytest.raises(TypeError):
        e.feed(b"41")  # the text is str
    assert e.feed("41") == "A"
    with pytest.raises(TypeError):
        e.feed(1)
    with pytest.raises(UnicodeDecodeError):
        e.feed("%FF")
    assert e.feed(b"%FF") == b"\xff"  # after an exception the text starts over
    with pytest.raises(ValueError):
        korvane.Escaper("escape_nothing")
    with pytest.raises(TypeError):
        korvane.Escaper("escape_js", secure=True)
    with pytest.raises(TypeError):
        korvane.Escaper()


def test_what_it_shows():
    assert repr(korvane.Escaper("escape_js")) == "korvane.Escaper('escape_js')"
    assert repr(korvane.Escaper("escape_html", secure=True)) == "korvane.Escaper('escape_html', secure=True)"
    e = korvane.Escaper("escape_html", secure=True)
    assert (e.name, e.secure) == ("escape_html", True)
    assert korvane.Escaper("unescape_js").secure is False
