#!/usr/bin/env bash
# Cross-builds Kolibra for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit system,
# any arm64 single-board computer) with Debian's cross compiler and the :arm64 libraries of
# multiarch, into build-arm64/ (or the folder given as $1), and packs
# kolibra_<version>_arm64.deb there from the same packaging as the PC's (dist/CMakeLists.txt),
# then runs lintian on it.
#
#   scripts/build-arm64.sh [DIR]                          the programs, the window and the .deb
#   KOLIBRA_TARGETS=kolibra-cli scripts/build-arm64.sh    only these targets, no package
#
# What it needs is installed on demand (root or sudo): the cross compiler, `dpkg
# --add-architecture arm64` and the libraries' :arm64 packages.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-arm64}
jobs=${KOLIBRA_JOBS:-$(nproc)}
targets=${KOLIBRA_TARGETS:-}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 architecture to dpkg"
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -qq
fi
# libpq-dev cannot be installed for two architectures at once: its headers come from the build
# machine's package, the library from libpq5:arm64 (cmake/aarch64-linux-gnu.cmake).
need_pkgs=(g++-aarch64-linux-gnu cmake ninja-build libcli11-dev nlohmann-json3-dev
           libelf-dev:arm64 zlib1g-dev:arm64 libssl-dev:arm64 libsqlite3-dev:arm64 libpq5:arm64
           libpq-dev)
# The window and the package: Qt (its tools, moc and uic, come from the build machine's
# qt6-base-dev-tools), Unicorn for kolibra-sim, dpkg-shlibdeps and lintian.
[ -n "$targets" ] || need_pkgs+=(qt6-base-dev:arm64 libunicorn-dev:arm64 qt6-base-dev-tools dpkg-dev
                                 lintian)
scripts/need-packages.sh "${need_pkgs[@]}"

# CLI11 and nlohmann-json are header-only; the cross build sees only their folders.
mkdir -p "$dir/headers"
ln -sfn /usr/include/CLI "$dir/headers/CLI"
ln -sfn /usr/include/nlohmann "$dir/headers/nlohmann"

if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ui=ON
  [ -z "$targets" ] || dpkg-query -W -f='${Status}' qt6-base-dev:arm64 2>/dev/null |
    grep -q "install ok installed" || ui=OFF
  # QT_HOST_PATH: Qt's build tools are the build machine's.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DKOLIBRA_UI=$ui -DKOLIBRA_BENCH=OFF -DKOLIBRA_TESTS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DKOLIBRA_HEADERS_INCLUDE="$(cd "$dir" && pwd)/headers" "${launcher[@]}"
fi
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets
  exit 0
fi
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/kolibra_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/kolibra_*_arm64.deb)
dpkg-deb -f "$deb" Package Version Architecture Depends
lintian --fail-on error,warning --info "$deb"
echo "lintian: no errors or warnings"
echo "$deb"
