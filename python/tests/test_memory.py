"""Out of memory is MemoryError, on each road a result takes, and the interpreter goes on."""
import subprocess
import sys
import textwrap

import pytest

# Each call needs far more memory than the limit leaves; the text is made before the limit.
CASES = [
    ("escape_html", "'<' * (40 << 20)", "str straight into the result"),
    ("escape_html", "b'<' * (40 << 20)", "bytes straight into the result"),
    ("unescape_uri", "'%41' * (40 << 20)", "the library's own buffer"),
    ("escape_uri", "'\\xe9' * (40 << 20)", "a str that is not ASCII, encoded first"),
]


@pytest.mark.skipif(sys.platform != "linux", reason="address-space limit of Linux")
@pytest.mark.parametrize("name,text,road", CASES)
def test_memory_error(name, text, road):
    program = textwrap.dedent(f"""
        import resource, korvane
        text = {text}
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (60 << 20), resource.RLIM_INFINITY))
        try:
            korvane.{name}(text)
        except MemoryError:
            print("MemoryError")
        print(korvane.escape_html("<ok>"))
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.stdout.split() == ["MemoryError", "&lt;ok&gt;"], (road, done.stdout, done.stderr)
