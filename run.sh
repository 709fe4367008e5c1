#!/usr/bin/env bash
# Builds, tests and demonstrates JOVZip on Debian 12.
#   ./run.sh deps       install the missing Debian packages (as root)
#   ./run.sh build      deps + configure ./build (Qt 5, RelWithDebInfo) + build
#   ./run.sh build-qt6  deps + configure ./build-qt6 (Qt 6, RelWithDebInfo) + build
#   ./run.sh test       both builds, the test suite in each, both installed into one prefix + a consumer check of each
#   ./run.sh demo       build + run the jovzip tool on real data (demo-qt6: the Qt 6 build's tool)
#   ./run.sh sanitize   deps + build ./build-asan (Qt 5) with ASan/UBSan + the test suite there
#   ./run.sh tsan       deps + build ./build-tsan (Qt 5) with ThreadSanitizer (gcc) + the test suite there
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$ROOT"

BUILD_DIR="$ROOT/build"
QT6_BUILD_DIR="$ROOT/build-qt6"
ASAN_BUILD_DIR="$ROOT/build-asan"
TSAN_BUILD_DIR="$ROOT/build-tsan"
JOBS=$(nproc 2>/dev/null || echo 2)

# Everything the build, the tests and their interop partners need. clang and its runtime serve
# the sanitizer and fuzzing builds.
DEB_PACKAGES="build-essential cmake pkg-config qtbase5-dev qt6-base-dev zlib1g-dev lzma-dev libssl-dev libbz2-dev libdeflate-dev libisal-dev libzstd-dev liblzma-dev libgtest-dev googletest \
zip unzip 7zip libarchive-tools pigz python3 tzdata time clang libclang-rt-14-dev"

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

# The tests labelled "large" (gigabytes of disk, minutes) are left out: .ci/run runs them on
# their own where the space is there.
run_ctest() {
    log "running the test suite in $1"
    (cd "$1" && ctest --output-on-failure -j"$JOBS" -LE "${2:-large}")
}

# The sanitizer builds are compiled at -O1, as the sanitizers' own documentation advises: it
# keeps their reports exact and takes 40 % less compile time than -O2 (two-core CI).
SANITIZER_FLAGS=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG")

build() {
    deps
    configure "$BUILD_DIR" -DJOVZIP_QT_MAJOR_VERSION=5
    compile "$BUILD_DIR"
}

build_qt6() {
    deps
    configure "$QT6_BUILD_DIR" -DJOVZIP_QT_MAJOR_VERSION=6
    compile "$QT6_BUILD_DIR"
}

# Both builds installed into one prefix, as a machine holds them side by side: no file of one
# may be a file of the other; then a program outside the tree is built against each.
consumer_test() {
    local prefix shared
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-prefix.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$prefix'" EXIT
    log "installing both builds into $prefix"
    cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
    cmake --install "$QT6_BUILD_DIR" --prefix "$prefix" >/dev/null
    shared=$(comm -12 <(sort "$BUILD_DIR/install_manifest.txt") <(sort "$QT6_BUILD_DIR/install_manifest.txt"))
    [ -z "$shared" ] || die "the Qt 5 and Qt 6 installs share files: $shared"
    "$ROOT/tests/consumer/run_consumer_test.sh" "$prefix" JOVZip
    "$ROOT/tests/consumer/run_consumer_test.sh" "$prefix" JOVZip-Qt6
}

# The two builds' tools make the same archive of the same tree, byte for byte, and each extracts
# the other's: names that differ only in case, names beyond ASCII, the test fixtures.
cross_build_check() {
    local work tool5="$BUILD_DIR/examples/jovzip/jovzip" tool6="$QT6_BUILD_DIR/examples/jovzip/jovzip"
    work=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-cross.XXXXXX")
    mkdir -p "$work/tree/Case" "$work/tree/case"
    cp -r "$ROOT/tests/data" "$work/tree/data"
    printf 'a' > "$work/tree/README"; printf 'b' > "$work/tree/readme"; printf 'c' > "$work/tree/Readme"
    printf 'd' > "$work/tree/été.txt"; printf 'e' > "$work/tree/Case/λ.txt"; printf 'f' > "$work/tree/case/x"
    "$tool5" create "$work/qt5.zip" -C "$work/tree" . > /dev/null
    "$tool6" create "$work/qt6.zip" -C "$work/tree" . > /dev/null
    cmp "$work/qt5.zip" "$work/qt6.zip" || { rm -rf "$work"; die "the Qt 5 and Qt 6 tools made different archives of one tree"; }
    "$tool6" extract "$work/qt5.zip" "$work/out6" > /dev/null
    "$tool5" extract "$work/qt6.zip" "$work/out5" > /dev/null
    diff -r "$work/tree" "$work/out6" > /dev/null && diff -r "$work/tree" "$work/out5" > /dev/null \
        || { rm -rf "$work"; die "a tree extracted by one build from the other's archive differs"; }
    log "the Qt 5 and Qt 6 tools make the same archive ($(stat -c %s "$work/qt5.zip") bytes) and extract each other's"
    rm -rf "$work"
}

test_all() {
    build
    run_ctest "$BUILD_DIR"
    build_qt6
    run_ctest "$QT6_BUILD_DIR"
    cross_build_check
    consumer_test
    log "all tests passed (Qt 5 and Qt 6)"
}

sanitize() {
    deps
    configure "$ASAN_BUILD_DIR" -DJOVZIP_SANITIZE=ON "${SANITIZER_FLAGS[@]}"
    compile "$ASAN_BUILD_DIR"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    run_ctest "$ASAN_BUILD_DIR"
    log "sanitizer run passed"
}

# gcc, because its libtsan is a shared runtime that our -Wl,--no-undefined libraries link
# against; clang would need -shared-libsan. allocator_may_return_null lets the tests that
# exhaust memory see bad_alloc instead of TSan's own abort.
tsan() {
    deps
    configure "$TSAN_BUILD_DIR" -DJOVZIP_TSAN=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "${SANITIZER_FLAGS[@]}"
    compile "$TSAN_BUILD_DIR"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$ROOT/tests/tsan.supp}"
    # Every suite but those whose work runs in other programs or on one thread: the peers' side
    # of interoperability, the benchmark programs' smoke runs, the fuzz seeds and the layer check
    # (ASan runs them all).
    run_ctest "$TSAN_BUILD_DIR" "large|interop|bench|fuzz|structure"
    log "thread sanitizer run passed"
}

# ---------------------------------------------------------------------------------------------
# demo: runs the jovzip command-line tool (examples/jovzip) on real data.
# To be filled by the tool's author.
# ---------------------------------------------------------------------------------------------
demo() {
    local tool="${1:-$BUILD_DIR}/examples/jovzip/jovzip"
    if [ ! -x "$tool" ]; then
        die "the jovzip tool is not built yet ($tool is missing): examples/jovzip/main.cpp has not landed"
    fi
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-demo.XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT

    # Real data: the system's documentation tree, or this repository's sources when it is small.
    local data="$work/data"
    mkdir -p "$data"
    if [ -d /usr/share/doc ] && [ "$(du -sk /usr/share/doc 2>/dev/null | cut -f1)" -ge 2048 ]; then
        log "copying /usr/share/doc (symbolic links resolved) to $data"
        cp -rL /usr/share/doc/. "$data/" 2>/dev/null || true # unreadable or dangling bits are skipped
        find "$data" -type l -delete
    else
        log "copying this repository's sources to $data"
        cp -r "$ROOT/src" "$ROOT/include" "$ROOT/common" "$ROOT/examples" "$ROOT/tests" "$data/"
    fi
    local files dirs
    files=$(find "$data" -type f | wc -l)
    dirs=$(find "$data" -mindepth 1 -type d | wc -l)
    log "data: $files files in $dirs directories, $(du -sh "$data" | cut -f1)"

    demo_step() { # demo_step LABEL COMMAND...: runs it and reports the time it took
        local label=$1 start end
        shift
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "    (%s: %.2f s)\n", l, e - s }'
    }

    # Plain archive: create, list, test, extract, compare.
    # -C DIR .: the names relative to the data folder (a PATH is stored under its name as given).
    log "jovzip create $work/plain.zip -C $data ."
    demo_step create "$tool" create "$work/plain.zip" -C "$data" .
    log "jovzip list (first lines)"
    "$tool" list "$work/plain.zip" > "$work/list.txt"
    head -n 12 "$work/list.txt"
    tail -n 1 "$work/list.txt"
    log "jovzip test"
    demo_step test "$tool" test "$work/plain.zip"
    log "jovzip extract into $work/out"
    demo_step extract "$tool" extract "$work/plain.zip" "$work/out"
    diff -r "$data" "$work/out" > "$work/diff.txt" || {
        head -n 20 "$work/diff.txt" >&2
        die "the extracted tree differs from the original"
    }
    log "diff -r: the extracted tree is identical to the original"

    # Levels and methods: deflate at -1 and -9, then LZMA, each tested; 7-Zip reads the LZMA one.
    local how
    for how in -1 -9 "--method lzma"; do
        # shellcheck disable=SC2086
        demo_step "create $how" "$tool" create "$work/level.zip" -C "$data" . $how -q
        "$tool" test -q "$work/level.zip" || die "jovzip test finds errors in the archive made with $how"
        log "create $how: $(stat -c %s "$work/level.zip") bytes"
    done
    if command -v 7zz > /dev/null 2>&1; then
        7zz t -bso0 -bsp0 "$work/level.zip" || die "7zz finds errors in the LZMA archive"
        log "7zz t finds no errors in the LZMA archive"
    fi

    # The same with a password read from a file: AES-256, the tool's cipher unless told otherwise.
    printf 'demo password\n' > "$work/password"
    log "jovzip create $work/secret.zip -C $data . --password-file $work/password"
    demo_step create "$tool" create "$work/secret.zip" -C "$data" . --password-file "$work/password"
    local encrypted
    encrypted=$("$tool" list "$work/secret.zip" | awk '$4 == "aes256"' | wc -l)
    log "$encrypted entries are encrypted with AES-256"
    [ "$encrypted" -gt 0 ] || die "no entry of secret.zip is encrypted"
    demo_step test "$tool" test "$work/secret.zip" --password-file "$work/password"
    demo_step extract "$tool" extract "$work/secret.zip" "$work/out-secret" --password-file "$work/password"
    diff -r "$data" "$work/out-secret" > "$work/diff.txt" || {
        head -n 20 "$work/diff.txt" >&2
        die "the tree extracted from the encrypted archive differs from the original"
    }
    log "diff -r: the tree extracted from the encrypted archive is identical to the original"
    printf 'not the password\n' > "$work/wrong"
    if "$tool" test "$work/secret.zip" --password-file "$work/wrong" > /dev/null 2> "$work/wrong.txt"; then
        die "jovzip test accepted a wrong password"
    fi
    log "a wrong password is refused: $(tail -n 1 "$work/wrong.txt")"

    # Other tools read what we wrote: 7-Zip the AES archive; Info-ZIP's unzip, which reads no AES,
    # the plain one and one under the traditional cipher.
    if command -v 7zz > /dev/null 2>&1; then
        7zz t -bso0 -bsp0 -p'demo password' "$work/secret.zip" || die "7zz finds errors in secret.zip"
        log "7zz t finds no errors in secret.zip"
    fi
    if command -v unzip > /dev/null 2>&1; then
        "$tool" create "$work/zipcrypto.zip" -C "$data" . --password-file "$work/password" --encryption zipcrypto > /dev/null
        unzip -tqq "$work/plain.zip" || die "unzip finds errors in plain.zip"
        unzip -tqq -P 'demo password' "$work/zipcrypto.zip" || die "unzip finds errors in zipcrypto.zip"
        log "unzip -t finds no errors in plain.zip and zipcrypto.zip (--encryption zipcrypto)"
    fi

    # Everyday tasks: one file out, to standard output, existing files kept, delete and update.
    local one
    one=$("$tool" list -1 "$work/plain.zip" | awk '!/\/$/ && !found { print; found = 1 }')
    log "jovzip extract plain.zip '$one' (one file, into $work/one)"
    "$tool" extract "$work/plain.zip" -d "$work/one" "$one" > /dev/null
    [ "$(find "$work/one" -type f | wc -l)" -eq 1 ] || die "extracting one file wrote other files"
    cmp -s "$data/$one" "$work/one/$one" || die "the one file extracted differs from the original"
    "$tool" extract "$work/plain.zip" --stdout "$one" | cmp -s - "$data/$one" || die "extract --stdout differs"
    log "extract --stdout gives the same bytes"
    if "$tool" extract "$work/plain.zip" -d "$work/one" "$one" > /dev/null 2> "$work/exists.txt"; then
        die "an existing file was replaced without a question"
    fi
    log "an existing file is not replaced: $(head -n 1 "$work/exists.txt")"
    cp "$work/plain.zip" "$work/changed.zip"
    "$tool" delete "$work/changed.zip" "$one" > /dev/null
    "$tool" update "$work/changed.zip" -C "$data" . > /dev/null
    "$tool" test "$work/changed.zip" > /dev/null || die "jovzip test finds errors after delete and update"
    log "delete then update put $one back: $("$tool" list -1 "$work/changed.zip" | grep -cxF "$one") entry of that name"

    # Pipes: an archive written to standard output as it is made, and one read as it streams in.
    "$tool" create - -C "$data" . --quiet | "$tool" test - > /dev/null || die "jovzip test - finds errors in create -"
    log "jovzip create - | jovzip test -: no errors"
    (cd "$data" && zip -qr - .) | "$tool" extract - "$work/out-pipe" --quiet || die "jovzip extract - failed on zip -r -"
    diff -r "$data" "$work/out-pipe" > /dev/null || die "the tree extracted from zip's pipe differs from the original"
    log "zip -r - | jovzip extract -: the tree extracted is identical to the original"

    log "sizes: data $(du -sb "$data" | cut -f1) bytes; plain.zip $(stat -c %s "$work/plain.zip") bytes;" \
        "secret.zip $(stat -c %s "$work/secret.zip") bytes"
    log "demo passed"
}

usage() {
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
}

case "${1:-}" in
    deps) deps ;;
    build) build ;;
    build-qt6) build_qt6 ;;
    test) test_all ;;
    demo) build && demo "$BUILD_DIR" ;;
    demo-qt6) build_qt6 && demo "$QT6_BUILD_DIR" ;;
    sanitize) sanitize ;;
    tsan) tsan ;;
    -h | --help | help) usage ;;
    *) usage >&2; exit 2 ;;
esac
