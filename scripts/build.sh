#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra CMake arguments,
# which also reconfigure a folder configured before). KOLIBRA_TARGETS names the targets to
# build (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=${KOLIBRA_JOBS:-$(nproc)}
launcher=()
# ccache, where installed, makes rebuilds in fresh folders and other checkouts cheap.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
elif [ $# -gt 0 ]; then
  cmake -S . -B "$dir" "${launcher[@]}" "$@"
fi
targets=()
[ -z "${KOLIBRA_TARGETS:-}" ] || targets=(--target $KOLIBRA_TARGETS)
cmake --build "$dir" -j "$jobs" "${targets[@]}"
