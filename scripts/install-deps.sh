#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# and any packages named as arguments (`--only PKG...`: those alone).
# Does nothing (and prints nothing) when all of them are present.
set -euo pipefail

if [ "${1:-}" = "--only" ]; then
  shift
  packages=("$@")
else
  packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-l10n-tools libudev-dev
    libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils appstream
    binutils srecord clang libclang-rt-14-dev time
    fonts-wqy-microhei xvfb xauth
    qemu-system-x86 busybox-static udev
    passwd mount util-linux
    "$@"
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
