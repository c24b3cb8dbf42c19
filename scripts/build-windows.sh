#!/usr/bin/env bash
# Cross-builds the Windows edition (kyt-duvazevude.exe, kytflash.exe and the
# tests) with mingw-w64 into build-win/ (or $KYT_WIN_BUILD_DIR). Installs what
# is missing first: the compiler, wine to run the tests, GoogleTest's sources,
# a CJK font, and ImageMagick for the window tests' screenshots. Extra
# arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_WIN_BUILD_DIR:-$root/build-win}"

"$root/scripts/install-deps.sh" --only \
  cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine wine64 googletest fonts-wqy-microhei xvfb xauth imagemagick

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build" -j "${KYT_JOBS:-2}"
