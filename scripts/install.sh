#!/usr/bin/env bash
# Installs the packages, builds the plug-in (Release) and installs the VST3
# bundle into ~/.vst3, where Linux hosts look for it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
mk_install_deps
mk_use_ccache

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMK_BUILD_TESTS=OFF "${mk_cmake_launcher[@]}"
cmake --build "$build" --target MotifKeeper_VST3

bundle="$build/MotifKeeper_artefacts/Release/VST3/Motif Keeper.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Motif Keeper.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed: $HOME/.vst3/Motif Keeper.vst3"
