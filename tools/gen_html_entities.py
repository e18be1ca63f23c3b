#!/usr/bin/env python3
"""Generates the entity tables of the HTML unescaper.

The entity set is that of HTML 4.01 as Python's standard library carries it
(html.entities.name2codepoint), with three changes: upsih is left out, apos (U+0027) is in,
and lang and rang stand for the mathematical angle brackets U+27E8 and U+27E9, as in HTML5.

gperf finds the perfect hash over the key positions 1, 2, 3, 5 and the last byte; the tables
it finds are checked here (distinct slots for every name, the hash shape the unescaper
computes) and written out as constexpr C++ arrays:

    escaping/html_entities.inc    asso_values, lengthtable, wordlist and their bounds
    tests/data/html_entities.txt  the entity set as plain data, for the unit tests

Usage: tools/gen_html_entities.py           write both files
       tools/gen_html_entities.py --check   exit 1 if either file is not what it would write
"""

import argparse
import collections
import html.entities
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE_PATH = ROOT / "escaping" / "html_entities.inc"
REFERENCE_PATH = ROOT / "tests" / "data" / "html_entities.txt"
GENERATOR = "tools/gen_html_entities.py"

KEY_POSITIONS = "1,2,3,5,$"
# gperf's search with a few iterations finds a table of 419 slots; any table with distinct
# slots serves, the unescaper only needs the hash shape checked below.
GPERF_ARGS = ["gperf", "--key-positions=" + KEY_POSITIONS, "--compare-lengths",
              "--multiple-iterations=10"]

EXPECTED_BY_LENGTH = {2: 15, 3: 35, 4: 61, 5: 71, 6: 62, 7: 7, 8: 1}
EXPECTED_BY_VALUE_LENGTH = {1: 5, 2: 155, 3: 92}


def entity_set():
    entities = dict(html.entities.name2codepoint)
    del entities["upsih"]
    entities["apos"] = 0x27
    entities["lang"] = 0x27E8
    entities["rang"] = 0x27E9
    assert len(entities) == 252, len(entities)
    by_length = collections.Counter(len(name) for name in entities)
    assert dict(by_length) == EXPECTED_BY_LENGTH, by_length
    by_value = collections.Counter(len(chr(cp).encode()) for cp in entities.values())
    assert dict(by_value) == EXPECTED_BY_VALUE_LENGTH, by_value
    return entities


def run_gperf(names):
    keywords = "".join(name + "\n" for name in sorted(names))
    return subprocess.run(GPERF_ARGS, input=keywords, capture_output=True, text=True,
                          check=True).stdout


def parse_gperf(source):
    """asso_values and the hash bounds from gperf's output, after checking its hash shape."""
    # The unescaper computes: len + asso[s[1] + 1] + asso[s[0]] + asso[s[len - 1]]
    # + asso[s[2]] (len >= 3) + asso[s[4]] (len >= 5). gperf must have chosen the same.
    shape = [r"hval \+= asso_values\[\(unsigned char\)str\[4\]\];",
             r"case 4:\s*case 3:\s*hval \+= asso_values\[\(unsigned char\)str\[2\]\];",
             r"case 2:\s*hval \+= asso_values\[\(unsigned char\)str\[1\]\+1\];",
             r"case 1:\s*hval \+= asso_values\[\(unsigned char\)str\[0\]\];",
             r"return hval \+ asso_values\[\(unsigned char\)str\[len - 1\]\];"]
    for term in shape:
        if not re.search(term, source):
            sys.exit("gperf chose another hash shape (missing %r)" % term)
    body = re.search(r"asso_values\[\]\s*=\s*\{([^}]*)\}", source).group(1)
    asso = [int(v) for v in body.replace("\n", " ").split(",") if v.strip()]
    assert len(asso) == 257, len(asso)

    def define(name):
        return int(re.search(r"#define %s (\d+)" % name, source).group(1))

    return asso, define("MIN_HASH_VALUE"), define("MAX_HASH_VALUE")


def hash_entity(asso, name):
    s = name.encode()
    h = len(s) + asso[s[1] + 1] + asso[s[0]] + asso[s[-1]]
    if len(s) >= 3:
        h += asso[s[2]]
    if len(s) >= 5:
        h += asso[s[4]]
    return h


def place(entities, asso, max_hash):
    slots = {}
    for name in entities:
        h = hash_entity(asso, name)
        assert h <= max_hash, (name, h)
        assert h not in slots, (name, slots.get(h), h)
        slots[h] = name
    return slots


def used_indices(names):
    used = set()
    for name in names:
        s = name.encode()
        used.update({s[0], s[1] + 1, s[-1]})
        if len(s) >= 3:
            used.add(s[2])
        if len(s) >= 5:
            used.add(s[4])
    return used


def byte_list(cp):
    value = list(chr(cp).encode())
    return "{" + ", ".join("0x%02X" % b for b in value + [0] * (3 - len(value))) + "}"


def index_label(first, count):
    """The indices of a row, with the printable characters among them."""
    last = first + count - 1
    chars = "".join(chr(i) if 0x21 <= i <= 0x7E else "." for i in range(first, min(last, 255) + 1))
    return ("0x%02X-0x%02X %s" % (first, last, chars)) if last <= 255 else "0x%X" % first


def render_table(entities, asso, min_hash, max_hash, slots):
    used = used_indices(entities)
    # Every index no name uses points out of range, so a key with such a byte hashes past
    # the last slot and is refused before any comparison.
    assert all(asso[i] == max_hash + 1 for i in range(257) if i not in used)
    out = []
    w = out.append
    w("// Generated by %s from Python's html.entities and gperf; do not edit." % GENERATOR)
    w("//")
    w("// The 252 entities of HTML 4.01 without upsih, with apos (U+0027), and with lang and")
    w("// rang as U+27E8 and U+27E9. hash_entity(name) is the slot of a name in wordlist:")
    w("//   len + asso_values[s[1] + 1] + asso_values[s[0]] + asso_values[s[len - 1]]")
    w("//       + asso_values[s[2]] (len >= 3) + asso_values[s[4]] (len >= 5)")
    w("// Included by html_entities.h inside namespace korvane.")
    w("")
    w("// clang-format off")
    w("inline constexpr uint32_t HTML_ENTITY_COUNT = %d;" % len(entities))
    w("inline constexpr uint32_t HTML_ENTITY_MIN_LENGTH = %d;" % min(map(len, entities)))
    w("inline constexpr uint32_t HTML_ENTITY_MAX_LENGTH = %d;" % max(map(len, entities)))
    w("inline constexpr uint32_t HTML_ENTITY_MIN_HASH = %d;" % min_hash)
    w("inline constexpr uint32_t HTML_ENTITY_MAX_HASH = %d;" % max_hash)
    w("inline constexpr uint32_t HTML_ENTITY_SLOTS = HTML_ENTITY_MAX_HASH + 1;")
    w("")
    w("// Indexed by a byte, or by the second byte plus one. %d indices are used by the names;"
      % len(used))
    w("// all others hold HTML_ENTITY_SLOTS, which puts any key using them out of range.")
    w("inline constexpr std::array<uint16_t, 257> asso_values = {{")
    for first in range(0, 257, 8):
        row = asso[first:first + 8]
        w("    %s,  // %s" % (", ".join("%3d" % v for v in row), index_label(first, len(row))))
    w("}};")
    w("")
    w("// Length of the name in each slot of wordlist; 0 for an empty slot.")
    w("inline constexpr std::array<uint8_t, HTML_ENTITY_SLOTS> lengthtable = {{")
    for first in range(0, max_hash + 1, 20):
        row = range(first, min(first + 20, max_hash + 1))
        w("    %s,  // %d-%d" % (", ".join(str(len(slots.get(h, ""))) for h in row),
                                first, row[-1]))
    w("}};")
    w("")
    w("// The entry of each slot: name, number of value bytes, value (UTF-8, zero-padded).")
    w("inline constexpr std::array<html_entity, HTML_ENTITY_SLOTS> wordlist = {{")
    for h in range(max_hash + 1):
        name = slots.get(h)
        if name is None:
            w("    /* %3d */ {nullptr, 0, {0x00, 0x00, 0x00}}," % h)
        else:
            cp = entities[name]
            w("    /* %3d */ {\"%s\", %d, %s},  // U+%04X" %
              (h, name, len(chr(cp).encode()), byte_list(cp), cp))
    w("}};")
    w("// clang-format on")
    return "\n".join(out) + "\n"


def render_reference(entities):
    out = ["# Generated by %s from Python's html.entities; do not edit." % GENERATOR,
           "# The entity set of the HTML unescaper: name, then its code point in hex."]
    out += ["%s %04X" % (name, entities[name]) for name in sorted(entities)]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in the tree instead of writing them")
    args = parser.parse_args()

    entities = entity_set()
    asso, min_hash, max_hash = parse_gperf(run_gperf(entities))
    slots = place(entities, asso, max_hash)
    assert min(slots) == min_hash and max(slots) == max_hash
    files = {TABLE_PATH: render_table(entities, asso, min_hash, max_hash, slots),
             REFERENCE_PATH: render_reference(entities)}

    stale = []
    for path, text in files.items():
        if args.check:
            if not path.exists() or path.read_text() != text:
                stale.append(path)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    for path in stale:
        print("%s is not what %s generates" % (path.relative_to(ROOT), GENERATOR),
              file=sys.stderr)
    if not args.check:
        print("%d entities in %d slots (hashes %d to %d)" %
              (len(entities), max_hash + 1, min_hash, max_hash))
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
