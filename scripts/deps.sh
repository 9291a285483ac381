#!/usr/bin/env bash
# Installs the Debian 12 packages the plug-in, its tests and benchmarks need.
# Sourced by install.sh and test.sh; does nothing when everything is present.
set -euo pipefail

MK_PACKAGES=(juce-modules-source cmake ninja-build g++ make pkg-config ccache
             libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox libxtst-dev
             libfftw3-dev librubberband-dev python3 python3-fonttools zlib1g-dev python3-mido
             libexpat1-dev clang libclang-rt-14-dev)

mk_install_deps() {
    local missing=()
    for p in "${MK_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

mk_cmake_launcher=()
mk_use_ccache() {
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_SLOPPINESS=time_macros
        # Paths below the checkout are hashed relative to it, so several
        # checkouts of the project share one cache.
        export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
        mk_cmake_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
}
