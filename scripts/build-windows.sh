#!/usr/bin/env bash
# Cross-builds the Windows command line and the core test programs with Debian's mingw-w64
# into build-windows/ (or the folder given as $1), statically linked, and packs
# kolibra-cli-windows-x86_64.zip (kolibra-cli.exe, targets.cfi, the English catalog
# locale/en/LC_MESSAGES/kolibra.mo, README.txt) there.
# The window is not built here: Debian packages no Qt for Windows (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
jobs=${KOLIBRA_JOBS:-$(nproc)}

# The cross compiler and zip are needed only here, so they are installed on demand.
scripts/need-packages.sh g++-mingw-w64-x86-64-posix zip libcli11-dev nlohmann-json3-dev \
  libgtest-dev cmake libz-mingw-w64-dev ninja-build gettext

# CLI11 and nlohmann-json are header-only; the cross build sees only their folders, never
# the host's /usr/include.
mkdir -p "$dir/headers"
ln -sfn /usr/include/CLI "$dir/headers/CLI"
ln -sfn /usr/include/nlohmann "$dir/headers/nlohmann"

if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DKOLIBRA_UI=OFF -DKOLIBRA_BENCH=OFF \
    -DKOLIBRA_GTEST_SOURCE=/usr/src/googletest \
    -DKOLIBRA_HEADERS_INCLUDE="$(cd "$dir" && pwd)/headers" "${launcher[@]}"
fi
cmake --build "$dir" -j "$jobs"

# The release archive: the program, the chip catalog beside it, the English texts in
# locale\en\LC_MESSAGES\ (where the program looks beside itself), a short README.
stage="$dir/kolibra-cli-windows-x86_64"
rm -rf "$stage" "$dir/kolibra-cli-windows-x86_64.zip"
mkdir -p "$stage/locale/en/LC_MESSAGES"
cp "$dir/bin/kolibra-cli.exe" "$dir/bin/targets.cfi" "$stage/"
cp "$dir/bin/locale/en/LC_MESSAGES/kolibra.mo" "$stage/locale/en/LC_MESSAGES/"
x86_64-w64-mingw32-strip "$stage/kolibra-cli.exe"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
(cd "$dir" && zip -q -r kolibra-cli-windows-x86_64.zip kolibra-cli-windows-x86_64)
echo "$dir/kolibra-cli-windows-x86_64.zip"
