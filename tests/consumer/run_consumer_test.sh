#!/usr/bin/env bash
# Builds and runs tests/consumer against an installed JOVZip, twice: through the CMake package
# (find_package(JOVZip)) and through pkg-config (jovzip.pc).
#   tests/consumer/run_consumer_test.sh PREFIX_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX_DIR (a prefix that cmake --install filled)" >&2
    exit 2
fi
prefix=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -f "$prefix/include/jovzip/jovzip.h" ]; then
    echo "consumer test: $prefix/include/jovzip/jovzip.h not found; is JOVZip installed there?" >&2
    exit 1
fi

generator=()
if command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi

echo "== consumer: CMake package from $prefix"
cmake -S "$here" -B "$work/cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake" --parallel
"$work/cmake/jovzip_consumer"

echo "== consumer: pkg-config jovzip"
pcdir=$(dirname "$(find "$prefix" -name jovzip.pc -path '*/pkgconfig/*' | head -n 1)")
if [ -z "$pcdir" ] || [ ! -f "$pcdir/jovzip.pc" ]; then
    echo "consumer test: jovzip.pc not installed under $prefix" >&2
    exit 1
fi
export PKG_CONFIG_PATH="$pcdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 -o "$work/jovzip_consumer_pc" "$here/main.cpp" $(pkg-config --cflags --libs jovzip)
libdir=$(pkg-config --variable=libdir jovzip)
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/jovzip_consumer_pc"

echo "== consumer: passed"
