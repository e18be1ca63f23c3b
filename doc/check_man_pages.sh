#!/usr/bin/env bash
# Each man page renders with groff's warnings on (tables too) and gives none, and has the
# sections a reader looks for.
#
# usage: check_man_pages.sh GROFF PAGE...
set -euo pipefail
groff=$1
shift
failures=0
for page in "$@"; do
    warnings=$("$groff" -man -t -ww -z -Tutf8 "$page" 2>&1 || true)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page renders with warnings:"
        echo "$warnings"
        failures=$((failures + 1))
        continue
    fi
    for section in NAME SYNOPSIS DESCRIPTION; do
        if ! grep -q "^\.SH \"\?$section\"\?" "$page"; then
            echo "FAIL: $page has no $section section"
            failures=$((failures + 1))
        fi
    done
    echo "ok: $page"
done
exit "$failures"
