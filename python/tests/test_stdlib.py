"""The module beside the standard library, where their rules agree (doc/python.md has the
table of where they differ and why)."""
import html
import random
import urllib.parse

import pytest

import korvane

# Texts of the characters each rule looks at, and characters of every width. No lone
# surrogates: urllib.parse.quote cannot encode them.
CHARS = list("aZ09 -._~!$&'()*+,/:;=?@[]#%<>\"\\^`{|}\t\n\r\x00\x7f") + ["\xe9", "\u20ac", "\U0001f600"]


def texts(chars, count=2000, seed=5):
    rng = random.Random(seed)
    return ["".join(rng.choice(chars) for _ in range(rng.randrange(0, 40))) for _ in range(count)]


def test_escape_html_is_html_escape_with_its_apostrophe():
    # html.escape writes ' as &#x27;, korvane as &#39;; the slash stays unless secure.
    for s in texts(CHARS):
        assert korvane.escape_html(s) == html.escape(s).replace("&#x27;", "&#39;"), ascii(s)
        assert korvane.escape_html(s, secure=True) == \
            html.escape(s).replace("&#x27;", "&#39;").replace("/", "&#47;"), ascii(s)


# References both read alike: HTML 4.01 names with their ";", and numbers of characters that
# html.unescape keeps as they are (not 0, not 0x80-0x9F, not controls or noncharacters, not
# surrogates or beyond U+10FFFF), and "&" that starts none.
REFERENCES = ["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&eacute;", "&nbsp;", "&euro;", "&hearts;",
              "&#65;", "&#x41;", "&#X41;", "&#233;", "&#x1F600;", "&#0065;", "& ", "&;", "&#;"]


def test_unescape_html_is_html_unescape_on_their_common_references():
    for s in texts(REFERENCES + list("ab ;#&") + ["\xe9"]):
        assert korvane.unescape_html(s) == html.unescape(s), ascii(s)


def test_escape_uri_is_quote_with_its_safe_set():
    safe = "!$&'()*+,/:;=?@[]"
    for s in texts(CHARS):
        assert korvane.escape_uri(s) == urllib.parse.quote(s, safe=safe), ascii(s)


def test_escape_url_is_quote_plus_with_tilde_encoded():
    for s in texts(CHARS):
        assert korvane.escape_url(s) == urllib.parse.quote_plus(s, safe="").replace("~", "%7E"), ascii(s)


PERCENT = ["%41", "%c3%a9", "%C3%A9", "%2B", "%2b", "%", "%4", "%g1", "+", "%ED%A0%80", "%F0%9F%98%80"]


@pytest.mark.parametrize("ours,theirs", [(korvane.unescape_uri, urllib.parse.unquote),
                                         (korvane.unescape_url, urllib.parse.unquote_plus)])
def test_percent_decoding_is_unquote_reading_utf8_as_we_do(ours, theirs):
    # unquote reads the decoded bytes with errors="replace" by default; with the errors rule
    # of this module ("surrogatepass", else an error) they agree.
    for s in texts(PERCENT + list("ab+ %") + ["\xe9", "%FF", "%C3"]):
        try:
            want = theirs(s, errors="surrogatepass")
        except UnicodeDecodeError:
            with pytest.raises(UnicodeDecodeError):
                ours(s)
            continue
        assert ours(s) == want, ascii(s)


# Where they differ: (ours, theirs, input, why). Each row is in the table of doc/python.md.
DIFFERENCES = [
    (korvane.escape_html, html.escape, "'", "&#39; where html.escape writes &#x27;"),
    (lambda s: korvane.escape_html(s, secure=True), html.escape, "/", "secure also escapes the slash"),
    (korvane.unescape_html, html.unescape, "&eacute", "HTML 4.01 names need their ';'"),
    (korvane.unescape_html, html.unescape, "&NotEqualTilde;", "HTML 4.01 names only"),
    (korvane.unescape_html, html.unescape, "&#128;", "no windows-1252 remapping of 0x80-0x9F"),
    (korvane.unescape_html, html.unescape, "&#0;", "0 gives NUL, not U+FFFD"),
    (korvane.unescape_html, html.unescape, "&#xD800;", "a surrogate gives '?', not U+FFFD"),
    (korvane.unescape_html, html.unescape, "&#65", "numeric references need their ';'"),
    (korvane.unescape_html, html.unescape, "&#1;", "controls kept, where html.unescape drops them"),
    (korvane.unescape_html, html.unescape, "&#x;", "a hexadecimal reference without digits is 0: NUL"),
    (korvane.escape_url, lambda s: urllib.parse.quote_plus(s, safe=""), "~", "'~' is encoded"),
    (korvane.escape_uri, urllib.parse.quote, "[", "RFC 3986 reserved characters are kept"),
    (korvane.unescape_uri, urllib.parse.unquote, "%FF", "UnicodeDecodeError, not U+FFFD"),
]


@pytest.mark.parametrize("ours,theirs,text,why", DIFFERENCES)
def test_where_they_differ(ours, theirs, text, why):
    try:
        mine = ours(text)
    except UnicodeDecodeError:
        mine = UnicodeDecodeError
    assert mine != theirs(text), why


def test_unescape_html5_is_html_unescape():
    # Both read every name of the standard's table, with and without ";" where it may go
    # without, and numbers; they differ only on controls and noncharacters, which html.unescape
    # drops and the standard keeps (none here).
    import html.entities

    names = ["&" + name for name in sorted(html.entities.html5)]
    numbers = ["&#65;", "&#x41", "&#128;", "&#x9F;", "&#0;", "&#xD800;", "&#1114112;", "&#233"]
    rng = random.Random(11)
    for _ in range(3000):
        s = "".join(rng.choice(names + numbers + list("ab ;&#")) for _ in range(rng.randrange(1, 12)))
        assert korvane.unescape_html5(s) == html.unescape(s), ascii(s)
