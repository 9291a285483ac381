#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, tests/fuzz/CMakeLists.txt) and runs them.
#   scripts/fuzz.sh brief             every target for a few seconds (CI)
#   scripts/fuzz.sh long [target...]  each target (default: all) up to its full
#                                     count of executions, MK_FUZZ_PARALLEL at once
#                                     (default: every core)
# New inputs go to build/fuzz/corpus/<target>; the committed seeds and
# regression inputs under tests/fuzz/<target> are only read. A failing input
# is left as build/fuzz/artifacts/<target>-crash-…: commit it under
# tests/fuzz/<target>/regressions with its fix. Logs: build/fuzz/logs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
mk_install_deps
mk_use_ccache

mode="${1:-brief}"
shift || true
targets=(state preset settings clip-xml clipboard midi alc descriptor link-bus processor)
[ $# -gt 0 ] && targets=("$@")

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -G Ninja "${mk_cmake_launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_all -j "${MK_JOBS:-$(nproc)}"
mkdir -p "$build/logs" "$build/artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Full counts: the processor target builds on a whole processor and is about
# a hundred times slower than a reader.
runs_for() { [ "$1" = processor ] && echo 100000 || echo 10000000; }

run_target() {
    local name="$1" mode="$2"
    local corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    local limits=(-max_len=16384 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1)
    if [ "$mode" = brief ]; then
        limits+=(-max_total_time="${MK_FUZZ_SECONDS:-12}")
    else
        limits+=(-runs="$(runs_for "$name")")
    fi
    local committed=()
    for kind in corpus regressions; do
        [ -d "$root/tests/fuzz/$name/$kind" ] && committed+=("$root/tests/fuzz/$name/$kind")
    done
    if "$build/fuzz_$name" "${limits[@]}" -artifact_prefix="$build/artifacts/$name-" \
            "$corpus" "${committed[@]}" >"$build/logs/$name.log" 2>&1; then
        echo "$name: $(grep -E '^#[0-9]+.*DONE' "$build/logs/$name.log" | tail -1)"
    else
        echo "$name: FAILED (see $build/logs/$name.log)"
        tail -40 "$build/logs/$name.log"
        return 1
    fi
}
export -f run_target runs_for
export build root

if [ "$mode" = brief ]; then
    failed=0
    for name in "${targets[@]}"; do
        run_target "$name" brief || failed=1
    done
    exit "$failed"
fi

printf '%s\n' "${targets[@]}" | xargs -P "${MK_FUZZ_PARALLEL:-$(nproc)}" -I{} bash -c 'run_target "$1" long' _ {}
