#!/usr/bin/env bash
# A machine without quarnhost's CLI11 or nlohmann-json, as a user meets it: the first configure
# of the Installing commands stops, and its message names the Debian package to install and the
# way to build without quarnhost. Each package is hidden from find_package in turn.
#
# usage: configure_messages_test.sh CMAKE SOURCE_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
cmake=$1 source=$2 cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
while read -r package debian_package; do
    output=$("$cmake" -S "$source" -B "$work/$package" -DCMAKE_BUILD_TYPE=Release \
        -DKORVANE_TESTS=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_DISABLE_FIND_PACKAGE_"$package"=ON 2>&1)
    status=$?
    # CMake folds long messages; the words are what a reader searches for.
    flat=$(printf '%s' "$output" | tr -s ' \n' '  ')
    problems=()
    [ "$status" -ne 0 ] || problems+=("the configure succeeded")
    [[ "$flat" == *"apt-get install $debian_package"* ]] || problems+=("no 'apt-get install $debian_package'")
    [[ "$flat" == *"-DKORVANE_HOST=OFF"* ]] || problems+=("no -DKORVANE_HOST=OFF")
    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok: without $package the configure stops, naming $debian_package and -DKORVANE_HOST=OFF"
    else
        echo "FAIL: without $package: ${problems[*]}; the configure said:"
        printf '%s\n' "$output" | tail -20
        failures=$((failures + 1))
    fi
done <<'PACKAGES'
CLI11 libcli11-dev
nlohmann_json nlohmann-json3-dev
PACKAGES
exit "$failures"
