#!/usr/bin/env bash
# Builds the long seeded performance as a release and plays it for hours of
# simulated time (tests/support/LongPerformance.h): by default four hours for
# each of seeds 1 to 6, printing its figures every 30 simulated minutes. Any
# other arguments go to the program, e.g.
#   scripts/long-performance.sh --hours 8 --seeds 7,8 --trace-dir /tmp
# It exits with 1 when a session did not end silent, a recording's key held
# more notes than were heard or played while it ran, or a loop left to itself
# gained notes. Runs on one core (MK_PERFORMANCE_CORE, default 0) so that its
# block times are those of a single thread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
mk_install_deps
mk_use_ccache

release="$root/build/release"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMK_BUILD_TESTS=OFF -DMK_BUILD_BENCH=ON "${mk_cmake_launcher[@]}" >/dev/null
cmake --build "$release" --target long_performance -j "${MK_JOBS:-$(nproc)}"

args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--hours 4 --seeds 1,2,3,4,5,6 --checkpoint-minutes 30)
exec taskset -c "${MK_PERFORMANCE_CORE:-0}" "$release/long_performance" "${args[@]}"
