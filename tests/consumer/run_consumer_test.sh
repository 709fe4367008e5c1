#!/usr/bin/env bash
# Builds and runs tests/consumer against an installed JOVZip, twice: through the CMake package
# (find_package) and through pkg-config.
#   tests/consumer/run_consumer_test.sh PREFIX_DIR [PACKAGE]
# PACKAGE is JOVZip (the Qt 5 build, jovzip.pc; the default) or JOVZip-Qt6 (jovzip-qt6.pc); a
# prefix may hold both.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 PREFIX_DIR [JOVZip|JOVZip-Qt6] (a prefix that cmake --install filled)" >&2
    exit 2
fi
prefix=$(cd "$1" && pwd)
package=${2:-JOVZip}
case "$package" in
    JOVZip) pcname=jovzip qt=5 ;;
    JOVZip-Qt6) pcname=jovzip-qt6 qt=6 ;;
    *) echo "consumer test: unknown package $package (JOVZip or JOVZip-Qt6)" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

generator=()
if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi

echo "== consumer: CMake package $package from $prefix"
cmake -S "$here" -B "$work/cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_PREFIX_PATH="$prefix" -DJOVZIP_PACKAGE="$package" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake" --parallel
"$work/cmake/jovzip_consumer"

echo "== consumer: pkg-config $pcname"
pcfile=$(find "$prefix" -name "$pcname.pc" -path '*/pkgconfig/*' | head -n 1)
if [ -z "$pcfile" ]; then
    echo "consumer test: $pcname.pc not installed under $prefix" >&2
    exit 1
fi
export PKG_CONFIG_PATH="$(dirname "$pcfile")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
includedir=$(pkg-config --variable=includedir "$pcname")
if [ ! -f "$includedir/jovzip/jovzip.h" ]; then
    echo "consumer test: $includedir/jovzip/jovzip.h not found; is $package installed there?" >&2
    exit 1
fi
[ "$(pkg-config --variable=qt_major_version "$pcname")" = "$qt" ] || { echo "consumer test: $pcname.pc is not for Qt $qt" >&2; exit 1; }
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 -DJOVZIP_EXPECTED_QT="$qt" -o "$work/jovzip_consumer_pc" "$here/main.cpp" $(pkg-config --cflags --libs "$pcname")
libdir=$(pkg-config --variable=libdir "$pcname")
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/jovzip_consumer_pc"

echo "== consumer: $package passed"
