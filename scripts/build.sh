#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1 with extra CMake arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=${KOLIBRA_JOBS:-$(nproc)}
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  # ccache, where installed, makes rebuilds in fresh folders and other checkouts cheap.
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
fi
cmake --build "$dir" -j "$jobs"
