#!/usr/bin/env bash
# Makes the Debian package dist/kyt-upgrader_<version>_amd64.deb: installs what
# building and packing need, builds in Release into build-release/ (without the
# tests), packs with CPack and checks the package with lintian.
#
#   --build-dir DIR  pack an existing optimised build (Release, RelWithDebInfo
#                    or MinSizeRel; the packed programs are stripped) instead
#                    of building build-release/; the test command does so, to
#                    avoid a second full build
#   --no-lintian     skip the lintian check
# Prints the package's path as its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
reuse=0
lint=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$(realpath "$2")"; reuse=1; shift 2 ;;
    --no-lintian) lint=0; shift ;;
    *) echo "usage: scripts/package.sh [--build-dir DIR] [--no-lintian]" >&2; exit 1 ;;
  esac
done

"$root/scripts/install-deps.sh" dpkg-dev lintian desktop-file-utils appstream

if [ "$reuse" = 1 ]; then
  cache="$build/CMakeCache.txt"
  if [ ! -f "$cache" ]; then
    echo "package.sh: $build is not a build folder" >&2
    exit 1
  fi
  type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")"
  case "$type" in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *) echo "package.sh: $build is a '$type' build; pack an optimised one" >&2; exit 1 ;;
  esac
  if grep -q '^KYT_SANITIZE:BOOL=ON' "$cache"; then
    echo "package.sh: $build is a sanitizer build" >&2
    exit 1
  fi
else
  # Debian's hardening flags: fortified functions, read-only relocations.
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    LDFLAGS="$(flags LDFLAGS)" \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYT_BUILD_TESTS=OFF \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "${KYT_JOBS:-2}"

rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb="$(ls "$build"/package/*.deb)"
mkdir -p "$root/dist"
cp "$deb" "$root/dist/"
deb="$root/dist/$(basename "$deb")"

if [ "$lint" = 1 ]; then
  # Errors and warnings fail; the informational tags are listed.
  status=0
  report="$(lintian --display-info --fail-on error,warning "$deb" 2>&1)" || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  if [ "$status" -ne 0 ]; then
    echo "package.sh: lintian found errors or warnings in $deb" >&2
    exit 1
  fi
fi
echo "$deb"
