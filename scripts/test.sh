#!/usr/bin/env bash
# Installs the packages, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (Debug), builds the plug-in and the benchmarks
# as a release, runs all tests, runs the tests that start threads again with
# ThreadSanitizer, then runs every fuzz target briefly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
mk_install_deps
mk_use_ccache

jobs="${MK_JOBS:-$(nproc)}"

release="$root/build/release"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMK_BUILD_TESTS=OFF -DMK_BUILD_BENCH=ON "${mk_cmake_launcher[@]}"
cmake --build "$release" -j "$jobs"

checked="$root/build/asan"
cmake -S "$root" -B "$checked" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMK_SANITIZE=ON "${mk_cmake_launcher[@]}"
cmake --build "$checked" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
(cd "$checked" && xvfb-run -a ctest --output-on-failure -j "$jobs")

# The tests that start threads (tests/ThreadTests.cmake), with ThreadSanitizer.
threads="$root/build/tsan"
cmake -S "$root" -B "$threads" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMK_TSAN=ON "${mk_cmake_launcher[@]}"
cmake --build "$threads" --target motif_thread_tests -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
(cd "$threads" && xvfb-run -a ctest --output-on-failure -j "$jobs")

MK_JOBS="$jobs" "$root/scripts/fuzz.sh" brief
