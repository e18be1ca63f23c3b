"""Random texts over each function's alphabet: the bytes it treats specially, an ordinary one,
and UTF-8 (well-formed, cut short, ill-formed) or, for str, characters of every width and lone
surrogates. Fixed seeds: every run tests the same texts."""
import random

import korvane

# The tokens of each function's texts: what it treats specially, and an ordinary byte.
SPECIAL = {
    "escape_html": ["a", "&", "<", ">", '"', "'", "/"],
    "escape_xml": ["a", "&", "<", ">", '"', "'", "\t", "\n", "\r", "\x01", "\x7f", "\ufffe", "\uffff"],
    "unescape_html": ["a", " ", "&", "#", "x", "X", "3", "9", "F", ";", "&amp;", "&lt;", "&eacute;",
                      "&lang;", "&apos;", "&#65;", "&#x41;", "&#x1F600;", "&#xD800;", "&#0;",
                      "&#1114112;", "&AMP;", "&amp"],
    "escape_uri": ["a", "%", " ", "+", "~", "/", "?", "#", "[", "\x00"],
    "escape_url": ["a", "%", " ", "+", "~", "-", ".", "_", "&", "\x00"],
    "escape_href": ["a", "%", "&", "'", " ", '"', "<", "#", "\x00"],
    "unescape_uri": ["a", "%", "4", "1", "a", "F", "g", "+", "%41", "%c3%a9", "%2B", "%ED%A0%80", "%FF", "%00"],
    "unescape_url": ["a", "%", "4", "1", "a", "F", "g", "+", "%41", "%c3%a9", "%2B", "%ED%A0%80", "%FF", "%00"],
    "escape_js": ["a", "<", "/", "!", "\r", "\n", "\\", '"', "'", "\u2028", "\u2029"],
    "unescape_js": ["a", "\\", "n", "/", "r", "t", "u", "!", '"', "'"],
}
SPECIAL["unescape_html5"] = SPECIAL["unescape_html"] + ["&nGt;", "&notin", "&not", "&#128;", "&#x9F;", "&#0"]

# Beside them, UTF-8 in bytes (a character of each length, one cut short, stray bytes) ...
BYTE_EXTRAS = [b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xe2\x82", b"\xc3", b"\x80", b"\xff",
               b"\xed\xa0\x80", b"\xef\xbf\xbe"]
# ... and in str, characters of each width and lone surrogates.
STR_EXTRAS = ["\xe9", "\u20ac", "\U0001f600", "\ud800", "\udfff", "\udbff\udc00", "\x00"]

NAMES = sorted(n for n in SPECIAL if hasattr(korvane, n))

# Lengths in bytes around the places where the module changes its way: the stack block, pieces
# of 64 KiB, the GIL's release.
LONG_LENGTHS = [600, 700, 1300, 1400, 2000, 2100, 4000, 4100, 16500, 65535, 65537, 140000]


def _texts(tokens, seed, count, lengths):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        n = lengths[i % len(lengths)] if lengths else rng.randrange(0, 48)
        parts, size = [], 0
        while size < n:
            t = rng.choice(tokens)
            parts.append(t)
            size += len(t)
        out.append(parts[0][:0].join(parts) if parts else tokens[0][:0])
    return out


def byte_texts(name, count=1500, lengths=None, seed=1):
    tokens = [t.encode("utf-8", "surrogatepass") for t in SPECIAL[name]] + BYTE_EXTRAS
    return _texts(tokens, seed, count, lengths)


def str_texts(name, count=1500, lengths=None, seed=2):
    return _texts(SPECIAL[name] + STR_EXTRAS, seed, count, lengths)


def ascii_texts(name, count=300, lengths=None, seed=3):
    return _texts([t for t in SPECIAL[name] if t.isascii()], seed, count, lengths)


def latin1_texts(name, count=300, lengths=None, seed=4):
    """str texts of one byte a character past ASCII too (Latin-1 storage)."""
    return _texts([t for t in SPECIAL[name] if t.isascii()] + ["\xe9", "\xff", "\x80", "\xa0"], seed,
                  count, lengths)
