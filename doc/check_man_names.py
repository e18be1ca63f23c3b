#!/usr/bin/env python3
"""Every public name of the library's headers has a man page of its own, and every page renders.

- The names: what <korvane/escaping.h> exports (each KORVANE_API function and object) and the
  types of its interface (its typedefs), and the names of namespace korvane in
  <korvane/escaping.hpp> (its classes, enums, structs and functions, those it makes for each
  escaper of the list it includes among them; korvane::detail is not public). A C name NAME must have man3/NAME.3, a C++ name man3/korvane::NAME.3: a page, or a
  link page (".so") to the page that holds it. A page for a name that no header has is allowed.
- Every file of man3 renders with groff (tables too), warnings as errors, run from the man
  folder as man runs it, so that a link whose page is missing fails too.

usage: check_man_names.py GROFF MAN_DIR ESCAPING_H ESCAPING_HPP
"""
import os
import re
import subprocess
import sys


def without_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def c_names(path):
    with open(path, encoding="utf-8") as f:
        text = without_comments(f.read())
    text = "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))
    names = set(re.findall(r"\bKORVANE_API\b[^;{]*?\b(\w+)\s*[(\[]", text))
    names |= set(re.findall(r"\btypedef\s+struct\s+(\w+)", text))
    names |= set(re.findall(r"}\s*(\w+)\s*;", text))
    names |= set(re.findall(r"\btypedef\b[^;(]*\(\s*\*\s*(\w+)\s*\)", text))
    return names


def cxx_names(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The header makes a function of each escaper of the list it includes (escapers.def beside
    # it), named after the escaper's C function.
    listed = set()
    for m in re.finditer(r"^#include <korvane/(\w+\.def)>", text, flags=re.M):
        with open(os.path.join(os.path.dirname(path), m.group(1)), encoding="utf-8") as f:
            listed |= {f"{kind}_{name}" for kind, name in
                       re.findall(r"^KORVANE_ESCAPER\((\w+), (\w+),", f.read(), flags=re.M)}
    text = without_comments(re.sub(r"\bnamespace detail \{.*?// namespace detail", " ", text,
                                   flags=re.S))
    names = set()
    for line in text.split("\n"):  # the namespace's own declarations start at column 0
        m = re.match(r"(?:class|struct|enum class)\s+(\w+)\s*\{", line) or \
            re.match(r"inline\s[^(]*?\b(\w+)\(", line)
        if m:
            names.add(m.group(1))
    return names | listed


def main():
    groff, man_dir, header, cxx_header = sys.argv[1:5]
    failures = 0
    wanted = [(n, f"{n}.3") for n in sorted(c_names(header))]
    wanted += [(f"korvane::{n}", f"korvane::{n}.3") for n in sorted(cxx_names(cxx_header))]
    if len(wanted) < 2:
        print(f"FAIL: no public names found in {header} and {cxx_header}")
        return 1
    for name, page in wanted:
        if os.path.isfile(os.path.join(man_dir, "man3", page)):
            print(f"ok: {name} has a page")
        else:
            print(f"FAIL: {name} has no page (man3/{page}): add it to the NAME section of the "
                  "page that documents it")
            failures += 1
    for page in sorted(os.listdir(os.path.join(man_dir, "man3"))):
        r = subprocess.run([groff, "-man", "-t", "-ww", "-Tutf8", os.path.join("man3", page)],
                           cwd=man_dir, capture_output=True, text=True)
        if r.returncode != 0 or r.stderr or not r.stdout.strip():
            print(f"FAIL: man3/{page} does not render cleanly (exit {r.returncode}):\n{r.stderr}")
            failures += 1
    print(f"{len(wanted)} public names; the pages of man3 rendered")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
