#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: puts the rows of a list that a header includes
(`#include <korvane/NAME.def>`) in place of the include, so that Doxygen, which reads only the
macros of the files a header includes, sees the functions the rows make.

usage: inline_escaper_list.py INCLUDE_DIR HEADER   (writes the filtered header to stdout)
"""
import pathlib
import re
import sys


def main():
    include_dir, header = pathlib.Path(sys.argv[1]), sys.argv[2]
    text = pathlib.Path(header).read_text(encoding="utf-8")
    sys.stdout.write(re.sub(r"^#include <(korvane/\w+\.def)>\n",
                            lambda m: (include_dir / m.group(1)).read_text(encoding="utf-8"),
                            text, flags=re.M))
    return 0


if __name__ == "__main__":
    sys.exit(main())
