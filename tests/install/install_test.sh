#!/usr/bin/env bash
# Installs the build into temporary prefixes and uses what was installed the way a user would:
#   - a DESTDIR install puts exactly the expected files under DESTDIR/prefix and nothing else;
#   - the shared library needs no C++ runtime;
#   - examples/escape_html.c builds with a C compiler through pkg-config, and through the CMake
#     package against both the shared and the static library, and escapes as it should;
#   - examples/version.c (C) and examples/escape_stream.cpp (C++17, the header-only wrapper)
#     build through pkg-config and through the CMake package, shared and static, print the
#     library's version, which is the header's, and the C++ one escapes input read in pieces;
#   - the pkg-config files: the static one links the static library, and for an install into
#     /usr they name no system folder (-I/usr/include, -L/usr/lib);
#   - the man pages and the API reference are installed (where the build made them);
#   - the installed quarnhost finds the installed bundle relative to itself, also after the
#     whole prefix has been moved.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER GENERATOR LIBDIR BINDIR INCLUDEDIR
#                        BUNDLE_DIR VERSION [EXTRA_C_FLAGS]
# The environment gives the rest: KORVANE_CXX (the C++ compiler), KORVANE_SOVERSION (the
# soname's version), KORVANE_MANDIR and KORVANE_DOCDIR (relative to the prefix), and
# KORVANE_QUARNHOST_MAN, KORVANE_API_DOC (1 where the build made them).
set -euo pipefail
build=$1 source=$2 cc=$3 generator=$4 libdir=$5 bindir=$6 includedir=$7 bundle=$8 version=$9
extra_flags=${10:-}
cxx=${KORVANE_CXX:?} soversion=${KORVANE_SOVERSION:?}
mandir=${KORVANE_MANDIR:?} docdir=${KORVANE_DOCDIR:?}
cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags"
cxxflags="-std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Werror $extra_flags"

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
optional=""
[ "${KORVANE_QUARNHOST_MAN:-0}" = 1 ] && optional+="$mandir/man1/quarnhost.1"$'\n'
[ "${KORVANE_API_DOC:-0}" = 1 ] && optional+="$docdir/api/(the API reference)"$'\n'
# The library's man pages and a link page for each public name, as the build made them.
man3_pages=$(cd "$build/doc/man/man3" && find . -type f | sed "s|^\./|$mandir/man3/|" | sort)
expected=$(sort <<LIST
$bindir/quarnhost
$bundle/Contents/MacOS/Korvane
$bundle/Contents/MacOS/commands.json
$includedir/korvane/escapers.def
$includedir/korvane/escaping.h
$includedir/korvane/escaping.hpp
$includedir/korvane/escaping_version.h
$libdir/cmake/KorvaneEscaping/KorvaneEscapingConfig.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingConfigVersion.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingTargets-CONFIG.cmake
$libdir/cmake/KorvaneEscaping/KorvaneEscapingTargets.cmake
$libdir/libkorvane_escaping.a
$libdir/libkorvane_escaping.so
$libdir/libkorvane_escaping.so.$soversion
$libdir/libkorvane_escaping.so.$version
$libdir/pkgconfig/korvane-escaping.pc
$libdir/pkgconfig/korvane-escaping-static.pc
$man3_pages
${optional%$'\n'}
LIST
)
# The API reference is many files: it shows as one line here, and its front page is checked.
actual=$(cd "$stage" && find . ! -type d | sed 's|^\./||' |
    sed 's|KorvaneEscapingTargets-[a-z]*\.cmake$|KorvaneEscapingTargets-CONFIG.cmake|' |
    sed 's|^opt/korvane/||' | sed "s|^$docdir/api/.*|$docdir/api/(the API reference)|" |
    sort -u)
check "DESTDIR install holds exactly the expected files under the prefix" "$expected" "$actual"
if [ "${KORVANE_API_DOC:-0}" = 1 ]; then
    check "API reference installed with its front page" "1" \
        "$(grep -c korvane_escape_js_prefix "$stage/opt/korvane/$docdir/api/escaping_8h.html" |
            sed 's/^[1-9][0-9]*$/1/')"
fi
check "korvane_escaping(3) names the library's version" "1" \
    "$(grep -c "Korvane $version" "$stage/opt/korvane/$mandir/man3/korvane_escaping.3")"
if command -v man >/dev/null; then
    for name in korvane_escape_html mox_buf_init korvane::piecewise; do
        check "man $name finds its page in the installed tree" "1" \
            "$(MANPAGER=cat MANWIDTH=100 man -M "$stage/opt/korvane/$mandir" "$name" 2>/dev/null |
                grep -c "^SYNOPSIS" || true)"
    done
fi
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
check "shared library soname" "libkorvane_escaping.so.$soversion" "$soname"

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
    "$(readelf -d "$work/escape_html_pc" | grep -c "libkorvane_escaping.so.$soversion")"
run_example "pkg-config build" "$work/escape_html_pc" LD_LIBRARY_PATH="$prefix/$libdir"

# The version programs, C and C++, shared and static, through pkg-config.
IFS=. read -r major minor patch <<<"$version"
version_num=$(printf '0x%06x' $((major << 16 | minor << 8 | patch)))
version_line="library $version ($version_num), header $version ($version_num)"
printf 'x</script>\r\n<!-- caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 &amp; %%41' >"$work/stream.txt"
stream_js=$'x<\\/script>\\n<\\!-- caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 &amp; %41'
stream_xml=$'x&lt;/script&gt;\r\n&lt;!-- caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 &amp;amp; %41'
run_cxx_example() {  # run_cxx_example LABEL PROGRAM [ENV...]
    local label=$1 program=$2
    shift 2
    check "$label: --version" "library $version, header $version" \
        "$(env "$@" "$program" --version)"
    for piece in 1 2 3 7 4096; do
        check "$label: js in pieces of $piece" "$stream_js" \
            "$(env "$@" "$program" js "$piece" <"$work/stream.txt")"
        check "$label: xml in pieces of $piece" "$stream_xml" \
            "$(env "$@" "$program" xml "$piece" <"$work/stream.txt")"
    done
    check "$label: unescape-html in pieces" "a&b" \
        "$(printf 'a&amp;b' | env "$@" "$program" unescape-html 1)"
}
for variant in "" -static; do
    pc=korvane-escaping$variant
    # shellcheck disable=SC2046,SC2086
    "$cc" $cflags -o "$work/version_pc$variant" "$source/examples/version.c" \
        $(pkg-config --cflags --libs "$pc")
    check "pkg-config $pc: C program prints the runtime version, the header's" "$version_line" \
        "$(LD_LIBRARY_PATH="$prefix/$libdir" "$work/version_pc$variant")"
    # shellcheck disable=SC2046,SC2086
    "$cxx" $cxxflags -o "$work/escape_stream_pc$variant" "$source/examples/escape_stream.cpp" \
        $(pkg-config --cflags --libs "$pc")
    run_cxx_example "pkg-config $pc: C++ program" "$work/escape_stream_pc$variant" \
        LD_LIBRARY_PATH="$prefix/$libdir"
done
# shellcheck disable=SC2046
"$cc" $cflags -o "$work/version_rpath" "$source/examples/version.c" \
    $(pkg-config --cflags --libs korvane-escaping) \
    -Wl,-rpath,"$(pkg-config --variable=libdir korvane-escaping)"
check "pkg-config build with the libdir as rpath runs without LD_LIBRARY_PATH" "$version_line" \
    "$(env -u LD_LIBRARY_PATH "$work/version_rpath")"
for program in version_pc escape_stream_pc; do
    check "pkg-config korvane-escaping-static: $program needs no shared Korvane library" "" \
        "$(readelf -d "$work/$program-static" | grep NEEDED | grep korvane || true)"
done
check "pkg-config --static of the shared form names nothing more" \
    "$(pkg-config --libs korvane-escaping)" "$(pkg-config --static --libs korvane-escaping)"

# An install into /usr (staged): both .pc files name no system folder, so pkg-config gives
# only the library.
usr_stage=$work/usr-stage
DESTDIR=$usr_stage cmake --install "$build" --prefix /usr --component development >/dev/null
usr_pc=$usr_stage/usr/$libdir/pkgconfig
check "/usr install: korvane-escaping.pc gives no -I of the system" "" \
    "$(PKG_CONFIG_PATH=$usr_pc pkg-config --cflags korvane-escaping | xargs)"
check "/usr install: korvane-escaping.pc gives no -L of the system" "-lkorvane_escaping" \
    "$(PKG_CONFIG_PATH=$usr_pc pkg-config --libs korvane-escaping | xargs)"
check "/usr install: korvane-escaping-static.pc names the static library" \
    "/usr/$libdir/libkorvane_escaping.a" \
    "$(PKG_CONFIG_PATH=$usr_pc pkg-config --libs korvane-escaping-static | xargs)"

# --- The CMake package: Korvane::escaping and Korvane::escaping_static.
cmake -S "$source/examples" -B "$work/examples" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/examples.log" 2>&1 ||
    { cat "$work/examples.log"; exit 1; }
cmake --build "$work/examples" >>"$work/examples.log" 2>&1 || { cat "$work/examples.log"; exit 1; }
run_example "CMake package, shared" "$work/examples/escape_html"
run_example "CMake package, static" "$work/examples/escape_html_static"
for program in escape_html_static version_static; do
    static_needed=$(readelf -d "$work/examples/$program" | grep NEEDED || true)
    check "static $program needs neither the shared library nor a C++ runtime" "" \
        "$(grep -E 'korvane|libstdc\+\+' <<<"$static_needed" || true)"
done
for variant in "" _static; do
    check "CMake package$variant: C program prints the runtime version, the header's" \
        "$version_line" "$("$work/examples/version$variant")"
    run_cxx_example "CMake package$variant: C++ program" "$work/examples/escape_stream$variant"
done
check "CMake package, static: the C++ program needs no shared Korvane library" "" \
    "$(readelf -d "$work/examples/escape_stream_static" | grep NEEDED | grep korvane || true)"

# The CMake package accepts a request for the same binary interface only: while the major
# version is 0, the same minor version.
mkdir -p "$work/wants"
wants() {  # wants VERSION: whether find_package(KorvaneEscaping VERSION) succeeds
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(wants LANGUAGES C)\nfind_package(KorvaneEscaping %s REQUIRED)\n' \
        "$1" >"$work/wants/CMakeLists.txt"
    if cmake -S "$work/wants" -B "$work/wants/build-$1" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" >/dev/null 2>&1; then echo found; else echo "not found"; fi
}
if [ "$major" = 0 ]; then
    check "CMake package: $major.$minor is accepted" found "$(wants "$major.$minor")"
    check "CMake package: $major.$((minor + 1)) is refused" "not found" \
        "$(wants "$major.$((minor + 1))")"
    [ "$minor" -gt 0 ] && check "CMake package: $major.$((minor - 1)) is refused" "not found" \
        "$(wants "$major.$((minor - 1))")"
fi

# --- The installed quarnhost and its bundle, in place and moved.
for where in "$prefix" "$work/moved"; do
    [ "$where" == "$work/moved" ] && mv "$prefix" "$work/moved"
    host=$where/$bindir/quarnhost
    check "quarnhost in $where finds the installed bundle" \
        "$where/$bundle: 10 commands" "$("$host" list | head -n 1)"
    check "quarnhost in $where runs a command" "a&#47;b" \
        "$("$host" run Korvane_Escape_HTML 'a/b' --int 1)"
done
check "quarnhost -V" "quarnhost $version" "$("$work/moved/$bindir/quarnhost" -V)"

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
