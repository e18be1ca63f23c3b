"""The C library through ctypes: the oracle the module is held to byte for byte.

KORVANE_ESCAPING_LIB names the shared library (scripts/test passes build/escaping/'s); without
it, the build folders of this tree are looked in, and the tests that need it are skipped when
none has one.
"""
import ctypes
import os
from pathlib import Path

import pytest

import korvane

REPO = Path(__file__).resolve().parents[2]


class MoxBuf(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_void_p), ("capacity", ctypes.c_uint64), ("length", ctypes.c_uint64)]


def _find_library():
    named = os.environ.get("KORVANE_ESCAPING_LIB")
    if named:
        if not Path(named).is_file():
            raise FileNotFoundError(f"KORVANE_ESCAPING_LIB={named}: no such file")
        return named
    for found in sorted(REPO.glob("build*/escaping/libkorvane_escaping.so")):
        return str(found)
    return None


class Library:
    """Each escaper of the C library, called as a C caller calls it."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.mox_buf_is_oom.restype = ctypes.c_int
        self.lib.korvane_escaping_version.restype = ctypes.c_char_p

    def has(self, name):
        return hasattr(self.lib, "korvane_" + name)

    def call(self, name, data, secure=None):
        """(result, text to use): the output for 1, the input itself for 0."""
        buf = MoxBuf()
        self.lib.mox_buf_init(ctypes.byref(buf), ctypes.c_uint64(0))
        size = ctypes.c_uint64(len(data))
        if name == "escape_html":
            r = self.lib.korvane_escape_html0(ctypes.byref(buf), data, size, 1 if secure else 0)
        else:
            r = getattr(self.lib, "korvane_" + name)(ctypes.byref(buf), data, size)
        assert not self.lib.mox_buf_is_oom(ctypes.byref(buf))
        out = ctypes.string_at(buf.bytes, buf.length) if r else data
        self.lib.mox_buf_free(ctypes.byref(buf))
        return r, out

    def prefix(self, name, data):
        fn = getattr(self.lib, f"korvane_{name}_prefix")
        fn.restype = ctypes.c_uint64
        return fn(data, ctypes.c_uint64(len(data)))


@pytest.fixture(scope="session")
def clib():
    path = _find_library()
    if path is None:
        pytest.skip("no libkorvane_escaping.so (build the tree, or set KORVANE_ESCAPING_LIB)")
    library = Library(path)
    assert library.lib.korvane_escaping_version().decode() == korvane.library_version
    return library
