"""Type stubs of the korvane module. Each function takes str and gives str, or takes bytes and
gives bytes; a text that needs no change comes back as the same object. A str goes to the
library as UTF-8 with lone surrogates in their three-byte form ("surrogatepass") and comes back
the same way."""
from typing import AnyStr, Literal, overload

library_version: str
"""The escaping library's version, "MAJOR.MINOR.PATCH" (also korvane.__version__)."""

def escape_html(text: AnyStr, /, secure: object = False) -> AnyStr:
    """HTML text and quoted attribute values.

    ``"`` -> ``&quot;``, ``&`` -> ``&amp;``, ``'`` -> ``&#39;``, ``<`` -> ``&lt;``,
    ``>`` -> ``&gt;``; ``/`` -> ``&#47;`` only when ``secure`` is true (default False, the
    Korvane_Escape_HTML command's). Every other byte is copied.
    """

def escape_xml(text: AnyStr, /) -> AnyStr:
    """XML documents, text and attribute values.

    ``"`` -> ``&quot;``, ``&`` -> ``&amp;``, ``'`` -> ``&apos;``, ``<`` -> ``&lt;``,
    ``>`` -> ``&gt;``; every character that is not an XML character, every ill-formed UTF-8
    sequence and every lone surrogate -> ``?``.
    """

def unescape_html(text: AnyStr, /) -> AnyStr:
    """HTML character references: ``&#65;``, ``&#x41;`` (``;`` required; surrogates and values
    past U+10FFFF -> ``?``, 0 -> NUL) and the HTML 4.01 names plus ``&apos;`` (``;`` required).
    Everything else is copied."""

def unescape_html5(text: AnyStr, /) -> AnyStr:
    """Character references in text as the HTML standard reads them: every named reference of
    its table, the legacy names without ``;``, numeric references with its replacements, the
    longest match. Everything else is copied."""

def escape_uri(text: AnyStr, /) -> AnyStr:
    """Percent-encoding for URIs: A-Z a-z 0-9 ``! $ & ' ( ) * + , - . / : ; = ? @ [ ] _ ~``
    kept, every other UTF-8 byte -> ``%XX``."""

def escape_url(text: AnyStr, /) -> AnyStr:
    """Percent-encoding for URL query components: A-Z a-z 0-9 ``- . _`` kept, space -> ``+``,
    every other UTF-8 byte -> ``%XX``."""

def escape_href(text: AnyStr, /) -> AnyStr:
    """A URL for an href attribute: A-Z a-z 0-9 ``! # $ % ( ) * + , - . / : ; = ? @ _`` kept,
    ``&`` -> ``&amp;``, ``'`` -> ``&#x27;``, every other UTF-8 byte -> ``%XX``."""

def unescape_uri(text: AnyStr, /) -> AnyStr:
    """``%XX`` -> that byte; everything else copied. For str, UnicodeDecodeError where the
    decoded bytes are not UTF-8."""

def unescape_url(text: AnyStr, /) -> AnyStr:
    """``%XX`` -> that byte, ``+`` -> space; everything else copied. For str,
    UnicodeDecodeError where the decoded bytes are not UTF-8."""

def escape_js(text: AnyStr, /) -> AnyStr:
    """A JavaScript string literal: ``"`` ``'`` ``\\`` get a backslash, LF, CR and CR LF ->
    ``\\n``, ``</`` -> ``<\\/``, ``<!`` -> ``<\\!``. Everything else copied."""

def unescape_js(text: AnyStr, /) -> AnyStr:
    """``\\"`` ``\\'`` ``\\/`` ``\\\\`` ``\\!`` -> the character, ``\\n`` -> LF; any other
    backslash copied."""

_Name = Literal[
    "escape_html", "escape_xml", "unescape_html", "unescape_html5", "escape_uri", "escape_url",
    "escape_href", "unescape_uri", "unescape_url", "escape_js", "unescape_js",
]

class Escaper:
    """A text in pieces: joining what feed() and finish() return gives what one call of the
    function named gives, however the text is cut."""

    @property
    def name(self) -> str: ...
    @property
    def secure(self) -> bool: ...
    def __init__(self, name: _Name, *, secure: bool = False) -> None: ...
    @overload
    def feed(self, chunk: str, /) -> str: ...
    @overload
    def feed(self, chunk: bytes, /) -> bytes: ...
    def finish(self) -> str | bytes:
        """The rest of the output, as fed ("" when nothing was); then a new text may start."""
