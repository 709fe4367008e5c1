#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan + coverage) and runs each for SECONDS.
#   fuzz/run.sh [SECONDS]     default 60 seconds per target
# Exits non-zero as soon as a target reports a crash, a leak, a timeout or running out of
# memory; the input that did it is left in build-fuzz/artifacts/.
# New inputs found go to build-fuzz/corpus/<target>; the checked-in seeds (fuzz/corpus/<target>)
# are only read.
set -euo pipefail

SECONDS_PER_TARGET=${1:-60}
FUZZ_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$FUZZ_DIR")
BUILD_DIR="$ROOT/build-fuzz"
TARGETS="fuzz_load fuzz_codecs fuzz_entry_stream fuzz_roundtrip fuzz_deflate64"

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ is missing (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }

generator=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi
CC=clang CXX=clang++ cmake -S "$FUZZ_DIR" -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)" --target $TARGETS

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$BUILD_DIR/artifacts"
for target in $TARGETS; do
    work="$BUILD_DIR/corpus/$target"
    mkdir -p "$work"
    dict=()
    case $target in fuzz_load | fuzz_entry_stream) dict=(-dict="$FUZZ_DIR/zip.dict") ;; esac
    # The stream reader reads archives: it starts from the loader's seeds.
    seeds="$FUZZ_DIR/corpus/$target"
    [ -d "$seeds" ] || seeds="$FUZZ_DIR/corpus/fuzz_load"
    echo "==> $target for $SECONDS_PER_TARGET s"
    "$BUILD_DIR/$target" "$work" "$seeds" "${dict[@]}" \
        -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD_DIR/artifacts/$target-" -print_final_stats=1 \
        2> "$BUILD_DIR/$target.log" || {
        status=$?
        tail -n 60 "$BUILD_DIR/$target.log" >&2
        echo "fuzz/run.sh: $target failed (exit $status); the input is in $BUILD_DIR/artifacts/" >&2
        exit "$status"
    }
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$BUILD_DIR/$target.log" || true
    # The rate, for comparing runs: inputs per second over the whole run, and the coverage reached.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD_DIR/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$BUILD_DIR/$target.log")
    cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$BUILD_DIR/$target.log" | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' || true)
    echo "==> $target: ${runs:-?} inputs in $SECONDS_PER_TARGET s, ${rate:-?} inputs per second, coverage ${cov:-?}"
done
echo "==> every target ran $SECONDS_PER_TARGET s without a finding"
