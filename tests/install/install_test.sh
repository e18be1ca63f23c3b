#!/usr/bin/env bash
# Installs the build into temporary prefixes and uses what was installed the way a user would:
#   - a DESTDIR install puts exactly the expected files under DESTDIR/prefix and nothing else;
#   - the shared library needs no C++ runtime;
#   - examples/escape_html.c builds with a C compiler through pkg-config, and through the CMake
#     package against both the shared and the static library, and escapes as it should;
#   - the installed quarnhost finds the installed bundle relative to itself, also after the
#     whole prefix has been moved.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER GENERATOR LIBDIR BINDIR INCLUDEDIR
#                        BUNDLE_DIR VERSION [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 source=$2 cc=$3 generator=$4 libdir=$5 bindir=$6 includedir=$7 bundle=$8 version=$9
extra_flags=${10:-}
cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        echo "  expected: $(printf '%q' "$2")"
        echo "  actual:   $(printf '%q' "$3")"
        failures=$((failures + 1))
    fi
}

# --- DESTDIR: everything lands under DESTDIR/prefix, and only the expected files.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/korvane >/dev/null
expected=$(sort <<LIST
$bindir/quarnhost
$bundle/Contents/MacOS/Korvane
$bundle/Contents/MacOS/commands.json
$includedir/korvane/escaping.h
$libdir/cmake/KorvaneEscaping/KorvaneEscapingConfig.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingConfigVersion.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingTargets-CONFIG.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingTargets.cmake
$libdir/libkorvane_escaping.a
$libdir/libkorvane_escaping.so
$libdir/libkorvane_escaping.so.${version%%.*}
$libdir/libkorvane_escaping.so.$version
$libdir/pkgconfig/korvane-escaping.pc
LIST
)
actual=$(cd "$stage" && find . ! -type d | sed 's|^\./||' |
    sed 's|KorvaneEscapingTargets-[a-z]*\.cmake$|KorvaneEscapingTargets-CONFIG.cmake|' |
    sed 's|^opt/korvane/||' | sort)
check "DESTDIR install holds exactly the expected files under the prefix" "$expected" "$actual"
outside=$(cd "$stage" && find . ! -type d | grep -v '^\./opt/korvane/' || true)
check "DESTDIR install writes nothing outside the prefix" "" "$outside"
if [ -f "$build/install_manifest.txt" ]; then
    strays=$(grep -v "^/opt/korvane/" "$build/install_manifest.txt" || true)
    check "install manifest names only files under the prefix" "" "$strays"
fi

# --- A plain install into a prefix of our own.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
needed=$(readelf -d "$prefix/$libdir/libkorvane_escaping.so" | grep NEEDED || true)
check "shared library needs no C++ runtime" "" "$(grep -E 'libstdc\+\+|libc\+\+' <<<"$needed" || true)"
soname=$(readelf -d "$prefix/$libdir/libkorvane_escaping.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
check "shared library soname" "libkorvane_escaping.so.${version%%.*}" "$soname"

printf 'Tom & "Jerry" <b>/x' >"$work/in.txt"
printf 'plain text' >"$work/plain.txt"
escaped='Tom &amp; &quot;Jerry&quot; &lt;b&gt;/x'
escaped_slash='Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#47;x'
run_example() {  # run_example LABEL PROGRAM [ENV...]
    local label=$1 program=$2
    shift 2
    check "$label: file" "$escaped" "$(env "$@" "$program" "$work/in.txt")"
    check "$label: --slash" "$escaped_slash" "$(env "$@" "$program" --slash "$work/in.txt")"
    check "$label: stdin" "$escaped" "$(env "$@" "$program" <"$work/in.txt")"
    check "$label: no change gives the input" "plain text" "$(env "$@" "$program" "$work/plain.txt")"
    check "$label: empty input" "" "$(env "$@" "$program" </dev/null)"
    local status=0
    env "$@" "$program" "$work/missing.txt" >/dev/null 2>&1 || status=$?
    check "$label: unreadable file fails" "1" "$status"
}

# --- pkg-config, with a C compiler and nothing else.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
check "pkg-config version" "$version" "$(pkg-config --modversion korvane-escaping)"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -o "$work/escape_html_pc" "$source/examples/escape_html.c" \
    $(pkg-config --cflags --libs korvane-escaping)
check "pkg-config build links the shared library" "1" \
    "$(readelf -d "$work/escape_html_pc" | grep -c "libkorvane_escaping.so.${version%%.*}")"
run_example "pkg-config build" "$work/escape_html_pc" LD_LIBRARY_PATH="$prefix/$libdir"

# --- The CMake package: Korvane::escaping and Korvane::escaping_static.
cmake -S "$source/examples" -B "$work/examples" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/examples.log" 2>&1 ||
    { cat "$work/examples.log"; exit 1; }
cmake --build "$work/examples" >>"$work/examples.log" 2>&1 || { cat "$work/examples.log"; exit 1; }
run_example "CMake package, shared" "$work/examples/escape_html"
run_example "CMake package, static" "$work/examples/escape_html_static"
static_needed=$(readelf -d "$work/examples/escape_html_static" | grep NEEDED || true)
check "static build needs neither the shared library nor a C++ runtime" "" \
    "$(grep -E 'korvane|libstdc\+\+' <<<"$static_needed" || true)"

# --- The installed quarnhost and its bundle, in place and moved.
for where in "$prefix" "$work/moved"; do
    [ "$where" == "$work/moved" ] && mv "$prefix" "$work/moved"
    host=$where/$bindir/quarnhost
    check "quarnhost in $where finds the installed bundle" \
        "$where/$bundle: 10 commands" "$("$host" list | head -n 1)"
    check "quarnhost in $where runs a command" "a&#47;b" \
        "$("$host" run Korvane_Escape_HTML 'a/b' --int 1)"
done
check "quarnhost --version" "quarnhost $version" "$("$work/moved/$bindir/quarnhost" --version)"

# --- The installed quarnhost holds no path of the build tree: it finds its bundle relative to
# itself only. (Its debug information records where it was compiled, which the program never
# reads; that is stripped from the copy looked at.)
objcopy --strip-debug "$work/moved/$bindir/quarnhost" "$work/quarnhost.stripped"
check "installed quarnhost holds no path of the build tree" "" \
    "$(strings -a "$work/quarnhost.stripped" | grep -F "$(cd "$build" && pwd -P)" || true)"
mkdir "$work/lonely"
cp "$work/moved/$bindir/quarnhost" "$work/lonely/quarnhost"
status=0
message=$("$work/lonely/quarnhost" list 2>&1 >/dev/null) || status=$?
check "quarnhost without a bundle beside it exits 69" "69" "$status"
check "quarnhost without a bundle beside it says what to do" "1" \
    "$(grep -c "^quarnhost: no plug-in found: .*--plugin$" <<<"$message")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all install checks passed"
