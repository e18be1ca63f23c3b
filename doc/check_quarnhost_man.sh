#!/usr/bin/env bash
# quarnhost(1) renders with groff's warnings on and gives none, and names every option and
# operand of the help of quarnhost and of each of its subcommands, and each of the sections a
# reader looks for.
#
# usage: check_quarnhost_man.sh GROFF QUARNHOST PAGE
set -euo pipefail
groff=$1 quarnhost=$2 page=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

warnings=$("$groff" -man -ww -z -Tutf8 "$page" 2>&1 || true)
[ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
text=$("$groff" -man -Tascii -P-cbou "$page" 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "$page has no $section section"
done

# The words of the help's "Options:" and "Positionals:" lines: each -x, --long and operand name.
help_words() {
    "$quarnhost" "$@" --help | awk '
        /^[A-Z][a-z]*:/ { listing = ($0 ~ /^(Options|Positionals):/); next }
        listing && /^  [^ ]/ {
            split($1, names, ",")
            for (i in names) print names[i]
            if ($2 ~ /^[A-Z]+$/ && $2 != "REQUIRED") print $2
        }'
}
subcommands=$("$quarnhost" --help | awk '/^Subcommands:/ { s = 1; next } /^[A-Z]/ { s = 0 } s && NF { print $1 }')
[ -n "$subcommands" ] || fail "quarnhost --help lists no subcommand"
for subcommand in "" $subcommands; do
    [ -z "$subcommand" ] || grep -qF "quarnhost $subcommand" <<<"$text" ||
        fail "$page has no part for quarnhost $subcommand"
    for word in $(help_words $subcommand); do
        case $word in
        -*) pattern="(^|[^-[:alnum:]])$word([^-[:alnum:]]|\$)" ;;
        *) [ "$word" = "${word^^}" ] || continue; pattern="\\b$word\\b" ;;
        esac
        grep -qE -- "$pattern" <<<"$text" ||
            fail "$page does not name $word of quarnhost $subcommand --help"
    done
done
# Every command of the bundle's declaration.
for command in $("$quarnhost" list | awk 'NR > 1 { print $2 }'); do
    grep -qF "$command" <<<"$text" || fail "$page does not name the command $command"
done
[ "$failures" = 0 ] && echo "ok: $page names every option of quarnhost and its subcommands"
exit "$failures"
