#!/usr/bin/env bash
# The API reference builds without a warning, and the check is real: the same configuration
# over the headers plus a function without a doc comment fails and names that function.
#
# usage: check_api_doc.sh DOXYGEN DOXYFILE
set -euo pipefail
doxygen=$1 doxyfile=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_doxygen() {  # run_doxygen OUTPUT_DIR [EXTRA CONFIG LINE...]
    local out=$1
    shift
    { cat "$doxyfile"
      echo "OUTPUT_DIRECTORY = $out"
      echo "WARN_AS_ERROR = FAIL_ON_WARNINGS"
      echo "WARN_LOGFILE ="
      for line in "$@"; do echo "$line"; done
    } | "$doxygen" - >"$out.log" 2>&1
}

if ! run_doxygen "$work/api"; then
    echo "FAIL: the API reference has warnings:"
    cat "$work/api.log"
    exit 1
fi
[ -f "$work/api/html/index.html" ] || { echo "FAIL: no html/index.html"; exit 1; }
echo "ok: the API reference builds without warnings"

cat >"$work/undocumented.h" <<'HEADER'
/** @file undocumented.h
 * @brief A header with one name left undocumented. */
int korvane_undocumented_name(int x);
HEADER
if run_doxygen "$work/gate" "INPUT += $work/undocumented.h"; then
    echo "FAIL: an undocumented function passed the check"
    exit 1
fi
if ! grep -q korvane_undocumented_name "$work/gate.log"; then
    echo "FAIL: the failure does not name the undocumented function:"
    cat "$work/gate.log"
    exit 1
fi
echo "ok: an undocumented function fails the check"
