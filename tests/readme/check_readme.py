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
- Every ```sh block is run by bash (-euo pipefail), in order, in a fresh copy of the source tree
  (its files that git does not ignore), as a user in the source folder would run it, and must
  succeed. "/usr/local" stands for a temporary prefix, which is on PATH, PKG_CONFIG_PATH and
  LD_LIBRARY_PATH as /usr/local would be. A block that cannot run as it stands in a test (it
  runs the whole suite, or for minutes) has the line
      <!-- not run by the README test: REASON -->
  just above it; that line does not show when the README is read rendered. CC and CXX are the
  compilers given; --build-type and --configure-arg change the block's "cmake -S" line, so that
  scripts/build-matrix runs the same commands at every build type and with warnings as errors.
- The layout table (the one whose header starts "| folder |"): every top-level folder of the
  source tree is a row, every row's folder exists, and every path in a row's code spans (a
  name with a "/" or a file extension, read from the row's folder, or from the root where it
  starts with a top-level folder) exists, so that the table cannot drift from the tree.
- The prerequisites of Installing (the ```sh block whose line is "sudo apt-get install ...")
  name the packages of scripts/setup's core list, which CI installs, neither more nor fewer.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

CONTROL_PICTURES = {"␊": "\n", "␉": "\t"}
NOT_RUN = re.compile(r"^<!-- not run by the README test: (\S.*\S) -->$")


def decode_cell(text):
    for picture, char in CONTROL_PICTURES.items():
        text = text.replace(picture, char)
    return text


def code_spans(cell):
    return re.findall(r"`([^`]*)`", cell)


def fenced_blocks(lines):
    """(info string, first line number, body lines, reason not to run or None) for every fenced
    block."""
    blocks = []
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if m:
            start = i + 1
            j = start
            while j < len(lines) and lines[j].rstrip() != "```":
                j += 1
            marker = NOT_RUN.match(lines[i - 1]) if i > 0 else None
            blocks.append((m.group(1), start + 1, lines[start:j], marker and marker.group(1)))
            i = j + 1
        else:
            i += 1
    return blocks


def table_rows(lines, header):
    """The cells of each row of the table whose header line starts with `header`, or None."""
    for i, line in enumerate(lines):
        if line.startswith(header):
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append([c.strip() for c in row.strip().strip("|").split("|")])
            return rows
    return None


def command_table(lines):
    rows = table_rows(lines, "| selector | command |")
    if rows is None:
        raise SystemExit("README.md has no command table (a header starting '| selector | command |')")
    return rows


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


PATH_SPAN = re.compile(r"^[\w.+-]+(/[\w.+-]+)*/?$")
PATH_EXTENSIONS = (".h", ".hpp", ".cpp", ".c", ".inc", ".def", ".py", ".md", ".json", ".cmake",
                   ".sh", ".txt", ".1", ".3", ".in")


def check_layout(checker, lines, source):
    rows = table_rows(lines, "| folder |")
    checker.check("README.md has a layout table (a header starting '| folder |')", rows is not None)
    if rows is None:
        return
    tracked = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, text=True,
                             check=True).stdout.split()
    top = sorted({p.split("/")[0] for p in tracked if "/" in p and not p.startswith(".")})
    listed = [code_spans(cells[0])[0].rstrip("/") for cells in rows if code_spans(cells[0])]
    checker.check("the layout table lists every top-level folder of the tree, in any order",
                  sorted(listed) == top, f"  table: {sorted(listed)}\n  tree:  {top}")
    for cells in rows:
        if not code_spans(cells[0]):
            continue
        folder = code_spans(cells[0])[0].rstrip("/")
        missing = []
        for span in code_spans(cells[1]):
            if not PATH_SPAN.match(span):
                continue
            if not (span.endswith("/") or span.endswith(PATH_EXTENSIONS)):
                continue
            first = span.split("/")[0]
            path = span if first in top and "/" in span else os.path.join(folder, span)
            if not os.path.exists(os.path.join(source, path)):
                missing.append(path)
        checker.check(f"the layout row of {folder}/ names only paths that exist", not missing,
                      f"  missing: {missing}")


def expected_pattern(expected_lines):
    parts = [re.escape(line).replace(re.escape("…"), "[^\n]*") for line in expected_lines]
    return "\n".join(parts) + ("\n" if expected_lines else "")


def check_console(checker, blocks, quarnhost, scratch):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(quarnhost)) + os.pathsep + env.get("PATH", "")
    for info, first, body, _ in blocks:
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
    for k, (info, first, body, _) in enumerate(blocks):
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


def source_copy(source, dest):
    """Copies the files of the source tree that git does not ignore (all of them, build folders
    aside, when it is no git checkout), as a fresh clone with the working tree's changes."""
    try:
        r = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                            "--exclude-standard"], capture_output=True)
        listed = r.returncode == 0
    except OSError:  # no git on this machine
        listed = False
    if listed:
        for name in r.stdout.decode().split("\0"):
            if name and os.path.isfile(os.path.join(source, name)):
                os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), os.path.join(dest, name))
    else:
        def left_out(folder, names):  # at the top: build folders, .git, node_modules
            if os.path.samefile(folder, source):
                return [n for n in names if n.startswith("build") or n in (".git", "node_modules")]
            return []

        shutil.copytree(source, dest, ignore=left_out)


def rewrite_sh(body, prefix, build_type, configure_args):
    text = "\n".join(body).replace("/usr/local", prefix)
    lines = []
    for line in text.split("\n"):
        if re.match(r"^\s*cmake -S ", line):
            if build_type:
                line = re.sub(r"-DCMAKE_BUILD_TYPE=\S+", "-DCMAKE_BUILD_TYPE=" + build_type, line)
            if configure_args:
                code, hash_, comment = line.partition(" #")
                line = code.rstrip() + " " + " ".join(configure_args) + (
                    "  " + hash_.strip() + comment if hash_ else "")
        lines.append(line)
    return "\n".join(lines) + "\n"


def check_sh(checker, blocks, a, work):
    source = os.path.join(work, "source")
    prefix = os.path.join(work, "prefix")
    source_copy(a.source, source)
    env = dict(os.environ)
    libdir = os.path.join(prefix, a.libdir)
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    env["PKG_CONFIG_PATH"] = os.path.join(libdir, "pkgconfig")
    env["LD_LIBRARY_PATH"] = libdir
    for name, value in (("CC", a.cc), ("CXX", a.cxx)):
        if value:
            env[name] = value
    if a.jobs:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = str(a.jobs)
    for info, first, body, not_run in blocks:
        if info != "sh":
            continue
        if not_run:
            print(f"not run: README.md:{first}: {not_run}")
            continue
        script = rewrite_sh(body, prefix, a.build_type, a.configure_arg)
        print(f"running README.md:{first}:\n" + "".join(f"    {l}\n" for l in script.splitlines()),
              flush=True)
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=source, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = r.stdout.decode("utf-8", errors="replace")
        checker.check(f"README.md:{first}: the sh block succeeds", r.returncode == 0,
                      f"  exit {r.returncode}; output (tail):\n" +
                      "".join(f"    {l}\n" for l in output.splitlines()[-60:]))


def check_prerequisites(checker, blocks, source):
    with open(os.path.join(source, "scripts", "setup"), encoding="utf-8") as f:
        m = re.search(r"^core=\(([^)]*)\)", f.read(), re.M)
    core = sorted(m.group(1).split()) if m else None
    lines = [(first + i, line) for info, first, body, _ in blocks if info == "sh"
             for i, line in enumerate(body) if line.startswith("sudo apt-get install ")]
    if not lines:
        checker.check("README.md has its prerequisites' apt-get install line", False)
        return
    number, line = lines[0]
    named = sorted(w for w in line.split()[3:] if not w.startswith("-"))
    checker.check(f"README.md:{number}: the apt-get line names scripts/setup's core packages",
                  named == core, f"  README: {named}\n  scripts/setup core: {core}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--source", help="the source tree the sh blocks run in (a copy of it)")
    parser.add_argument("--sh-only", action="store_true",
                        help="run only the sh blocks (no quarnhost, C example or library needed)")
    parser.add_argument("--quarnhost")
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", help="the C++ compiler the sh blocks get as CXX")
    parser.add_argument("--cflags", default="")
    parser.add_argument("--include", nargs="+",
                        help="folders that hold korvane/escaping.h and the headers it includes")
    parser.add_argument("--library", help="the static escaping library")
    parser.add_argument("--libdir", default="lib", help="CMAKE_INSTALL_LIBDIR of the sh blocks")
    parser.add_argument("--build-type", help="replaces the build type of the sh blocks")
    parser.add_argument("--configure-arg", action="append", default=[],
                        help="added to the sh blocks' cmake -S line (repeatable)")
    parser.add_argument("--jobs", type=int, help="CMAKE_BUILD_PARALLEL_LEVEL for the sh blocks")
    parser.add_argument("--work", help="folder to work in, kept afterwards (default: a "
                        "temporary one): source/ is the copy, prefix/ the installed tree")
    a = parser.parse_args()
    if not a.sh_only and not (a.quarnhost and a.include and a.library):
        parser.error("--quarnhost, --include and --library are needed unless --sh-only")
    with open(a.readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = fenced_blocks(lines)
    checker = Checker()
    with tempfile.TemporaryDirectory(prefix="korvane-readme-") as scratch:
        work = os.path.abspath(a.work) if a.work else scratch
        os.makedirs(work, exist_ok=True)
        if not a.sh_only:
            check_table(checker, lines, a.quarnhost)
            check_console(checker, blocks, a.quarnhost, work)
            check_c(checker, blocks, a.cc, "-std=c99 -Wall -Wextra -Wpedantic -Werror " +
                    a.cflags, a.include, a.library, work)
        if a.source:
            check_layout(checker, lines, a.source)
            check_prerequisites(checker, blocks, a.source)
            check_sh(checker, blocks, a, work)
    print(f"{checker.passed} passed, {checker.failed} failed")
    return 1 if checker.failed or checker.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
