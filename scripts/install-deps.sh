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
    qemu-system-x86 busybox-static udev locales
    passwd mount util-linux
    "$@"
  )
fi
only="${packages[*]}"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests run the record and --json once under a locale that writes a
# decimal comma; it is made here when the system lacks it.
case " $only " in
  *" locales "*)
    if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
      echo "Making the locale de_DE.UTF-8"
      $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
    fi
    ;;
esac
