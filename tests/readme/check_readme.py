#!/usr/bin/env python3
"""Runs the examples of README.md, so that they cannot drift from what the programs do.

- The command table (the one whose header starts "| selector | command |"): each row's
  example input goes through `quarnhost run`, with `--int N` where the cell says "with
  `--int N`", and must give the example output with result 1. The rows must be the commands
  that `quarnhost list` shows, in its order, and name an integer parameter exactly where the
  declaration has one. In the cells, ␊ stands for a line feed and ␉ for a tab.
- Every ```console block: each line "$ COMMAND" is run by bash in one scratch folder shared by
  all blocks (in order), with quarnhost on PATH; the lines up to the next "$ " are its
  standard output and standard error together, exactly, where "…" stands for any text within
  a line.
- Every ```c block is the body of main() (with <korvane/escaping.h>, <stdio.h> and <string.h>
  included), built with the C compiler against the static library; the next fenced block,
  which must be a ```text block, is what it prints.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

CONTROL_PICTURES = {"␊": "\n", "␉": "\t"}


def decode_cell(text):
    for picture, char in CONTROL_PICTURES.items():
        text = text.replace(picture, char)
    return text


def code_spans(cell):
    return re.findall(r"`([^`]*)`", cell)


def fenced_blocks(lines):
    """(info string, first line number, body lines) for every fenced block."""
    blocks = []
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if m:
            start = i + 1
            j = start
            while j < len(lines) and lines[j].rstrip() != "```":
                j += 1
            blocks.append((m.group(1), start + 1, lines[start:j]))
            i = j + 1
        else:
            i += 1
    return blocks


def command_table(lines):
    for i, line in enumerate(lines):
        if line.startswith("| selector | command |"):
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                cells = [c.strip() for c in row.strip().strip("|").split("|")]
                rows.append(cells)
            return rows
    raise SystemExit("README.md has no command table (a header starting '| selector | command |')")


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok: {what}")
        else:
            self.failed += 1
            print(f"FAIL: {what}\n{detail}")


def declared_commands(quarnhost):
    out = subprocess.run([quarnhost, "list"], capture_output=True, text=True, check=True).stdout
    commands = []
    for line in out.splitlines()[1:]:
        m = re.match(r"^\s*(\d+)\s+(\S+)\s+\((.*)\) -> (\S+)$", line)
        if m:
            commands.append((int(m.group(1)), m.group(2), "--int" in m.group(3)))
    return commands


def check_table(checker, lines, quarnhost):
    rows = command_table(lines)
    declared = declared_commands(quarnhost)
    listed = [(int(r[0]), code_spans(r[1])[0]) for r in rows]
    checker.check("the command table lists the declared commands in order",
                  listed == [(s, n) for s, n, _ in declared],
                  f"  table:    {listed}\n  declared: {[(s, n) for s, n, _ in declared]}")
    takes_integer = {n: i for _, n, i in declared}
    for row in rows:
        selector, name_cell, parameters, _meaning, input_cell, output_cell = row[:6]
        name = code_spans(name_cell)[0]
        checker.check(f"{name}: the parameters name an integer exactly where it is declared",
                      ("integer" in parameters) == takes_integer.get(name, False),
                      f"  parameters cell: {parameters}")
        spans = code_spans(input_cell)
        text = decode_cell(spans[0])
        args = [quarnhost, "run", name, "--print-result"]
        if len(spans) > 1 and spans[1].startswith("--int "):
            args += ["--int", spans[1].split()[1]]
        args += ["--", text]
        expected = decode_cell(code_spans(output_cell)[0])
        r = subprocess.run(args, capture_output=True)
        actual = r.stdout.decode("utf-8", errors="replace")
        checker.check(f"table row {selector} ({name}): {spans[0]!r} gives {code_spans(output_cell)[0]!r}",
                      r.returncode == 0 and actual == expected and r.stderr == b"result 1\n",
                      f"  got {actual!r}, exit {r.returncode}, stderr {r.stderr!r}")


def expected_pattern(expected_lines):
    parts = [re.escape(line).replace(re.escape("…"), "[^\n]*") for line in expected_lines]
    return "\n".join(parts) + ("\n" if expected_lines else "")


def check_console(checker, blocks, quarnhost, scratch):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(quarnhost)) + os.pathsep + env.get("PATH", "")
    for info, first, body in blocks:
        if info != "console":
            continue
        i = 0
        while i < len(body):
            if not body[i].startswith("$ "):
                checker.check(f"README.md:{first + i}: console line outside a command", False,
                              f"  {body[i]!r}")
                i += 1
                continue
            command = body[i][2:]
            j = i + 1
            while j < len(body) and not body[j].startswith("$ "):
                j += 1
            expected = body[i + 1:j]
            r = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            actual = r.stdout.decode("utf-8", errors="replace")
            checker.check(f"README.md:{first + i}: $ {command}",
                          re.fullmatch(expected_pattern(expected), actual) is not None,
                          "  expected:\n" + "".join(f"    {l}\n" for l in expected) +
                          "  got:\n" + "".join(f"    {l}\n" for l in actual.split("\n")))
            i = j


def check_c(checker, blocks, cc, cflags, include, library, scratch):
    for k, (info, first, body) in enumerate(blocks):
        if info != "c":
            continue
        following = blocks[k + 1] if k + 1 < len(blocks) else None
        if following is None or following[0] != "text":
            checker.check(f"README.md:{first}: C example has a ```text block with its output",
                          False)
            continue
        source = os.path.join(scratch, f"readme_example_{first}.c")
        program = os.path.join(scratch, f"readme_example_{first}")
        with open(source, "w", encoding="utf-8") as f:
            f.write("#include <korvane/escaping.h>\n#include <stdio.h>\n#include <string.h>\n\n"
                    "int main(void) {\n" + "\n".join(body) + "\nreturn 0;\n}\n")
        includes = [flag for folder in include for flag in ("-I", folder)]
        build = subprocess.run([cc, *cflags.split(), *includes, source, library, "-o", program],
                               capture_output=True, text=True)
        if build.returncode != 0:
            checker.check(f"README.md:{first}: C example builds with {cc}", False,
                          build.stdout + build.stderr)
            continue
        r = subprocess.run([program], capture_output=True)
        expected = "\n".join(following[2]) + "\n"
        actual = r.stdout.decode("utf-8", errors="replace")
        checker.check(f"README.md:{first}: C example prints its ```text block",
                      r.returncode == 0 and actual == expected,
                      f"  expected {expected!r}\n  got {actual!r}, exit {r.returncode}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--quarnhost", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cflags", default="")
    parser.add_argument("--include", required=True, nargs="+",
                        help="folders that hold korvane/escaping.h and the headers it includes")
    parser.add_argument("--library", required=True, help="the static escaping library")
    a = parser.parse_args()
    with open(a.readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = fenced_blocks(lines)
    checker = Checker()
    with tempfile.TemporaryDirectory(prefix="korvane-readme-") as scratch:
        check_table(checker, lines, a.quarnhost)
        check_console(checker, blocks, a.quarnhost, scratch)
        check_c(checker, blocks, a.cc, "-std=c99 -Wall -Wextra -Wpedantic -Werror " + a.cflags,
                a.include, a.library, scratch)
    print(f"{checker.passed} passed, {checker.failed} failed")
    return 1 if checker.failed or checker.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
