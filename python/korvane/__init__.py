"""The Korvane escaping library for Python: escapers and unescapers for HTML, XML, URIs, URLs,
href attributes and JavaScript string literals, str to str and bytes to bytes.

Each function's docstring gives what it changes. A text that needs no change comes back as the
same object. A str goes to the library as UTF-8 with lone surrogates in their three-byte form
("surrogatepass"), and the output comes back the same way.
"""
from korvane._korvane import *  # noqa: F401,F403
from korvane._korvane import library_version

__version__ = library_version

__all__ = [
    "escape_html",
    "escape_xml",
    "unescape_html",
    "unescape_html5",
    "escape_uri",
    "escape_url",
    "escape_href",
    "unescape_uri",
    "unescape_url",
    "escape_js",
    "unescape_js",
    "Escaper",
]
