#!/usr/bin/env bash
# quarnhost filter beside one run --or-input of the same text: wall time and peak resident
# memory of each, side by side in one run, over a 100 MB text of mixed markup, references,
# percent escapes and multi-byte characters; then the filter's peak memory on 1 GiB streamed
# from a pipe. Ratios, not times, are what to compare between machines.
#
# usage: bench/quarnhost_filter.sh QUARNHOST [CPU] [REPETITIONS]
set -euo pipefail
quarnhost=$1 cpu=${2:-0} reps=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/text" <<'PY'
import random, sys
random.seed(1)
atoms = ["Tom ", "& Jerry ", "<p class=\"x\">", "</p>\n", "&amp; ", "&lt;b&gt; ", "&#233; ",
         "%41%42 ", "caf\u00e9 ", "\u20ac ", "\U0001F600 ", "a/b ", "it's ", "\\n ", "say \"hi\" ",
         "x+y ", "plain text of a paragraph that needs nothing ", "\r\n"]
chunk = "".join(random.choice(atoms) for _ in range(200000)).encode()
with open(sys.argv[1], "wb") as out:
    left = 100_000_000
    while left > 0:
        out.write(chunk[:left])
        left -= len(chunk)
PY

# Seconds and peak KiB of one command, the best of the repetitions.
measure() {
    local best_s="" best_k=""
    for _ in $(seq "$reps"); do
        local line
        line=$( { /usr/bin/time -f '%e %M' taskset -c "$cpu" "$@" > /dev/null; } 2>&1 | tail -1)
        read -r s k <<<"$line"
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
            best_s=$s
        fi
        best_k=$k
    done
    echo "$best_s $best_k"
}

printf '| command | run s | filter s | filter/run | run peak MiB | filter peak MiB |\n'
printf '|---|---|---|---|---|---|\n'
for command in Korvane_Escape_HTML Korvane_Unescape_HTML Korvane_Escape_XML Korvane_Escape_URI \
    Korvane_Unescape_URI Korvane_Escape_JS; do
    read -r rs rk <<<"$(measure "$quarnhost" run --or-input "$command" --file "$work/text")"
    read -r fs fk <<<"$(measure "$quarnhost" filter "$command" "$work/text")"
    awk -v c="$command" -v rs="$rs" -v fs="$fs" -v rk="$rk" -v fk="$fk" 'BEGIN {
        printf "| %s | %.2f | %.2f | %.2f | %.0f | %.1f |\n", c, rs, fs, fs / rs, rk / 1024, fk / 1024 }'
done

echo
echo "filter on 1 GiB from a pipe (peak resident memory):"
for command in Korvane_Escape_HTML Korvane_Unescape_URI; do
    # The copies stop with a broken pipe once head has its 1 GiB.
    kib=$( { (for _ in $(seq 11); do cat "$work/text"; done 2>/dev/null || true) |
        head -c 1073741824 |
        /usr/bin/time -f '%M' taskset -c "$cpu" "$quarnhost" filter "$command" > /dev/null; } 2>&1 | tail -1)
    awk -v c="$command" -v k="$kib" 'BEGIN { printf "  %s: %.1f MiB\n", c, k / 1024 }'
done
