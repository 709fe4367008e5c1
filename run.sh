#!/usr/bin/env bash
# Builds, tests and demonstrates JOVZip on Debian 12.
#   ./run.sh deps       install the missing Debian packages (as root)
#   ./run.sh build      deps + configure ./build (RelWithDebInfo) + build
#   ./run.sh test       build + the test suite + an install/consumer check
#   ./run.sh demo       build + run the jovzip tool on real data
#   ./run.sh sanitize   deps + build ./build-asan with ASan/UBSan + the test suite there
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$ROOT"

BUILD_DIR="$ROOT/build"
ASAN_BUILD_DIR="$ROOT/build-asan"
JOBS=$(nproc 2>/dev/null || echo 2)

# Everything the build, the tests and their interop partners need. clang and its runtime serve
# the sanitizer and fuzzing builds.
DEB_PACKAGES="build-essential cmake pkg-config qtbase5-dev zlib1g-dev lzma-dev libgtest-dev googletest \
zip unzip 7zip libarchive-tools python3 clang libclang-rt-14-dev"

log() { printf '==> %s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

missing_packages() {
    local pkg missing=()
    for pkg in $DEB_PACKAGES; do
        if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
            missing+=("$pkg")
        fi
    done
    echo "${missing[*]:-}"
}

deps() {
    command -v dpkg-query >/dev/null 2>&1 || die "dpkg-query not found: this script installs Debian packages (Debian 12)"
    local missing
    missing=$(missing_packages)
    if [ -z "$missing" ]; then
        log "all Debian packages present"
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        printf 'run.sh: missing Debian packages: %s\n' "$missing" >&2
        printf 'run.sh: installing them needs root. Run ./run.sh deps as root, or as root:\n' >&2
        printf '  apt-get update && apt-get install -y %s\n' "$missing" >&2
        exit 1
    fi
    log "installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
    missing=$(missing_packages)
    [ -z "$missing" ] || die "still missing after apt-get install: $missing"
}

# configure DIR [cmake options...]: keeps the generator of an existing build folder.
configure() {
    local dir=$1
    shift
    local generator=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    log "configuring $dir"
    cmake -S "$ROOT" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

compile() {
    log "building $1 with $JOBS jobs"
    cmake --build "$1" --parallel "$JOBS"
}

run_ctest() {
    log "running the test suite in $1"
    (cd "$1" && ctest --output-on-failure -j"$JOBS")
}

build() {
    deps
    configure "$BUILD_DIR"
    compile "$BUILD_DIR"
}

consumer_test() {
    local prefix
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-prefix.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$prefix'" EXIT
    log "installing into $prefix"
    cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
    "$ROOT/tests/consumer/run_consumer_test.sh" "$prefix"
}

test_all() {
    build
    run_ctest "$BUILD_DIR"
    consumer_test
    log "all tests passed"
}

sanitize() {
    deps
    configure "$ASAN_BUILD_DIR" -DJOVZIP_SANITIZE=ON
    compile "$ASAN_BUILD_DIR"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    run_ctest "$ASAN_BUILD_DIR"
    log "sanitizer run passed"
}

# ---------------------------------------------------------------------------------------------
# demo: runs the jovzip command-line tool (examples/jovzip) on real data.
# To be filled by the tool's author.
# ---------------------------------------------------------------------------------------------
demo() {
    local tool="$BUILD_DIR/examples/jovzip/jovzip"
    if [ ! -x "$tool" ]; then
        die "the jovzip tool is not built yet ($tool is missing): examples/jovzip/main.cpp has not landed"
    fi
    die "the demo is not written yet; the tool is at $tool"
}

usage() {
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
}

case "${1:-}" in
    deps) deps ;;
    build) build ;;
    test) test_all ;;
    demo) build && demo ;;
    sanitize) sanitize ;;
    -h | --help | help) usage ;;
    *) usage >&2; exit 2 ;;
esac
