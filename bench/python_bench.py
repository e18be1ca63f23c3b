#!/usr/bin/env python3
"""The korvane Python module beside the standard library and MarkupSafe, in one run.

    python3 bench/python_bench.py            # every function at 8, 24, 64, 256 B, 64 KiB, 4 MiB
    python3 bench/python_bench.py --quick    # shorter measurements
    taskset -c 3 python3 bench/python_bench.py   # pinned to one core (steadier figures)

Run it with the interpreter that has korvane installed (the venv of doc/python.md); MarkupSafe
is Debian's python3-markupsafe (a venv made with --system-site-packages sees it), left out
when missing.

Every function takes str, as a Python program gives it, on the texts of its kind (made here by
a fixed-seed generator, like bench/corpus.cpp's: markup for the HTML and XML escapers, text
dense with references for the HTML unescaper, query strings, script). The short sizes cycle
through 1,000 different texts, so no branch is learned from one; the time of the bare loop over
them is taken off. Each figure is the best of several runs, in ns per call; the peers' columns
are their time over ours. Goals: escape_html at 24 B at most 0.3x html.escape's time, at 4 MiB
at least 10x faster than MarkupSafe; every other function at least 5x its counterpart at every
size.
"""
import argparse
import html
import json
import random
import sys
import timeit
import urllib.parse
import xml.sax.saxutils

import korvane

try:
    import markupsafe
except ImportError:  # measured where it is installed
    markupsafe = None

SIZES = [8, 24, 64, 256, 64 << 10, 4 << 20]
SHORT_TEXTS = 1000

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at "
         "which but have an had they you were their one all we can her has there been if more "
         "when will would who so no database record value escape library letters morning "
         "harbour quietly between history northern window question several garden").split()
LATIN = "café naïve über straße mañana façade élève déjà Ångström smörgåsbord crème brûlée".split()
NAMED = ["&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&eacute;", "&egrave;", "&copy;", "&euro;",
         "&mdash;", "&hellip;", "&uuml;", "&rarr;", "&apos;", "&ndash;", "&laquo;", "&raquo;"]
TAGS = "p b i em span li td div strong code".split()
SCRIPT_LINES = [
    'var message = "He said \\"hello\\" and left.";\n',
    "document.write('<script src=\"/js/app.js\"></script>');\n",
    "const path = 'C:\\\\Users\\\\data\\\\file.txt';\n",
    "if (a < b && b > c) { return 'it\\'s done'; }\r\n",
    "html += \"<div class='row'>\" + name + \"</div>\\n\";\n",
    "// a comment with a / slash and </script> inside\n",
]


def joined(size, piece):
    """Pieces from `piece()`, joined, up to the first that reaches `size` characters in all."""
    out, n = [], 0
    while n < size:
        s = piece()
        out.append(s)
        n += len(s)
    return "".join(out)


def markup(r, size):
    """HTML-like markup, about one byte in 11 special to the HTML escaper."""
    def piece():
        tag = r.choice(TAGS)
        part = [f"<{tag}" + (f' class="{r.choice(WORDS)}"' if r.random() < 0.25 else "") + ">"]
        for _ in range(7 + r.randrange(20)):
            part.append(r.choice(WORDS))
            if r.random() < 0.04:
                part.append("'s")
            if r.random() < 0.03:
                part.append(" &amp;")
            if r.random() < 0.03:
                part.append(f' <a href="/{r.choice(WORDS)}/">{r.choice(WORDS)}</a>')
            part.append(" ")
        part.append(f"</{tag}>" + ("\n" if r.random() < 0.3 else " "))
        return "".join(part)
    return joined(size, piece)


def entities(r, size):
    """Text dense with named and numeric references."""
    def piece():
        k = r.randrange(4)
        ref = [r.choice(NAMED), f"&#{160 + r.randrange(9000)};", f"&#x{0x20 + r.randrange(0x3000):X};", " "][k]
        return r.choice(WORDS) + ref + ("&lt;b&gt;" if r.random() < 0.1 else "") + " "
    return joined(size, piece)


def words(r, size, latin=0.25):
    return joined(size, lambda: (r.choice(LATIN) if r.random() < latin else r.choice(WORDS)) +
                  (" " if r.random() < 0.8 else "/"))


def query(r, size):
    """Percent-encoded query strings."""
    def piece():
        params = "&".join(f"{r.choice(['q', 'page', 'lang', 'ref', 'id'])}=" +
                          urllib.parse.quote_plus(words(r, 1 + r.randrange(24)), safe="")
                          for _ in range(2 + r.randrange(5)))
        return "https://example.com/search?" + params + "\n"
    return joined(size, piece)


def script(r, size):
    return joined(size, lambda: r.choice(SCRIPT_LINES) +
                  (f"    {r.choice(WORDS)}({r.choice(WORDS)}, {r.randrange(100)});\n"
                   if r.random() < 0.4 else ""))


def cut(text, size):
    """The longest start of `text` of at most `size` UTF-8 bytes."""
    b = text.encode()[:size]
    return b.decode("utf-8", "ignore")


def texts_of(make, size, seed, usable):
    """Texts of `size` bytes (or a little less, at a character's end): 1,000 different ones for
    the short sizes, cut from one long text at different places, where `usable` takes them (a
    percent-encoded text cut inside a character is not)."""
    r = random.Random(seed)
    if size > 4096:
        return [cut(make(r, size + 64), size) for _ in range(4 if size <= 1 << 20 else 1)]
    long_text = make(r, size * SHORT_TEXTS * 2 + 1024)
    texts = (cut(long_text[i * size // 2:], size) for i in range(SHORT_TEXTS * 4))
    return [t for t in texts if usable(t)][:SHORT_TEXTS]


def decodes(f):
    def usable(t):
        try:
            f(t)
            return True
        except UnicodeDecodeError:
            return False
    return usable


SAFE_URI = "!$&'()*+,/:;=?@[]"
SAFE_HREF = "!#$%()*+,/:;=?@&'"

# (function, kind of text, peers: name -> call, the peer its goal is against)
JOBS = [
    ("escape_html", markup, {"html.escape": html.escape, "MarkupSafe": getattr(markupsafe, "escape", None)},
     "html.escape"),
    ("escape_xml", markup, {"saxutils.escape": lambda s: xml.sax.saxutils.escape(s, {'"': "&quot;", "'": "&apos;"})},
     "saxutils.escape"),
    ("unescape_html", entities, {"html.unescape": html.unescape}, "html.unescape"),
    ("escape_uri", words, {"quote": lambda s: urllib.parse.quote(s, safe=SAFE_URI)}, "quote"),
    ("escape_url", words, {"quote_plus": lambda s: urllib.parse.quote_plus(s, safe="")}, "quote_plus"),
    ("escape_href", words, {"html.escape(quote)": lambda s: html.escape(urllib.parse.quote(s, safe=SAFE_HREF))},
     "html.escape(quote)"),
    ("unescape_uri", query, {"unquote": urllib.parse.unquote}, "unquote"),
    ("unescape_url", query, {"unquote_plus": urllib.parse.unquote_plus}, "unquote_plus"),
    ("escape_js", script, {"json.dumps": lambda s: json.dumps(s, ensure_ascii=False)}, "json.dumps"),
    ("unescape_js", lambda r, n: korvane.escape_js(script(r, n)),
     {"json.loads": None}, "json.loads"),
]
JOBS.insert(3, ("unescape_html5", entities, {"html.unescape": html.unescape}, "html.unescape"))


def per_call(f, texts, quick):
    """Best ns per call of f over the texts, the bare loop's time taken off."""
    size = len(texts[0])
    loops = max(1, (200 if size < 4096 else 40 if size < 1 << 20 else 5) // (5 if quick else 1))
    repeat = 3 if quick else 5

    def run():
        for t in texts:
            f(t)

    def bare():
        for t in texts:
            pass

    best = min(timeit.repeat(run, number=loops, repeat=repeat))
    empty = min(timeit.repeat(bare, number=loops, repeat=repeat))
    return max(best - empty, 1e-12) / (loops * len(texts)) * 1e9


def shown(ns):
    return f"{ns:,.0f} ns" if ns < 1e5 else f"{ns / 1e6:,.2f} ms"


def size_name(n):
    return f"{n >> 20} MiB" if n >= 1 << 20 else f"{n >> 10} KiB" if n >= 1 << 10 else f"{n} B"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="shorter measurements")
    parser.add_argument("--filter", default="", help="only the functions whose name holds this")
    args = parser.parse_args()
    print(f"korvane {korvane.__version__}, Python {sys.version.split()[0]}, "
          f"MarkupSafe {getattr(markupsafe, '__version__', 'not installed')}")
    print()
    print("| function | size | korvane | peer: its time / korvane's | goal |")
    print("|---|---|---|---|---|")
    missed = 0
    for seed, (name, make, peers, goal_peer) in enumerate(JOBS):
        if args.filter not in name:
            continue
        ours = getattr(korvane, name)
        for size in SIZES:
            texts = texts_of(make, size, seed, decodes(ours))
            for t in texts[:20]:  # the peers give the same text where their rules agree
                ours(t)
            t_ours = per_call(ours, texts, args.quick)
            cells, verdicts = [], []
            for peer, call in peers.items():
                if peer == "json.loads":
                    peer_texts = [json.dumps(korvane.unescape_js(t)) for t in texts]
                    t_peer = per_call(json.loads, peer_texts, args.quick)
                elif call is None:
                    continue
                else:
                    t_peer = per_call(call, texts, args.quick)
                cells.append(f"{peer} {t_peer / t_ours:.1f}x")
                if peer == goal_peer and (name != "escape_html" or size == 24):
                    if name == "escape_html":
                        ok = t_ours <= 0.3 * t_peer
                        verdicts.append(f"≤ 0.3x {peer}: {'met' if ok else 'missed'} ({t_ours / t_peer:.2f}x)")
                    else:
                        ok = t_peer / t_ours >= 5
                        verdicts.append(f"≥ 5x: {'met' if ok else 'missed'}")
                    missed += not ok
                if peer == "MarkupSafe" and size == 4 << 20:
                    ok = t_peer / t_ours >= 10
                    verdicts.append(f"≥ 10x MarkupSafe: {'met' if ok else 'missed'}")
                    missed += not ok
            print(f"| {name} | {size_name(size)} | {shown(t_ours)} | {', '.join(cells)} | {'; '.join(verdicts)} |",
                  flush=True)
    print()
    print(f"{missed} goal(s) missed")


if __name__ == "__main__":
    main()
