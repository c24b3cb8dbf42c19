#!/usr/bin/env bash
# Installs a kyt-upgrader .deb as a user would (apt install ./FILE.deb), checks
# the installed programs and files, and removes the package again. Needs root
# (or sudo). A machine that already has the package installed keeps it: the
# test is then skipped.
#   scripts/test-package.sh dist/kyt-upgrader_<version>_amd64.deb
set -uo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/test-package.sh FILE.deb" >&2
  exit 1
fi
deb="$(realpath "$1")"
name="$(dpkg-deb -f "$deb" Package)"
version="$(dpkg-deb -f "$deb" Version)"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  echo "test-package.sh: skipped: $name is installed on this machine"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME COMMAND...: runs COMMAND, its output kept for a failure
  local what="$1"
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "  ok    $what"
  else
    failed=$((failed + 1))
    echo "  FAIL  $what"
    sed 's/^/        /' "$work/out"
  fi
}

# Prints the output of COMMAND and fails unless it is exactly EXPECTED.
prints() {
  local expected="$1" out
  shift
  out="$("$@")" || return 1
  echo "$out"
  [ "$out" = "$expected" ]
}

# The window starts from the installed path, shows itself, draws, and is still
# running a moment later; then it is ended. Any message from Qt about a missing
# library or plugin fails.
window_starts() {
  (cd "$work" && QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/kyt-duvazevude >"$work/window.log" 2>&1)
  local status=$?
  cat "$work/window.log"
  [ "$status" -eq 124 ] || { echo "ended by itself with status $status"; return 1; }
  ! grep -qiE 'could not|cannot|failed|error' "$work/window.log" || return 1
  (cd "$work" && QT_QPA_PLATFORM=offscreen /usr/bin/kyt-duvazevude --screenshot "$work/window.png") &&
    [ -s "$work/window.png" ]
}

# kytflash finds its serial half and the emulated device where the package put them.
demo_ports() {
  local out
  out="$(cd "$work" && /usr/bin/kytflash --demo ports 2>&1)" || { echo "$out"; return 1; }
  echo "$out"
  grep -q '^\* ttyACM0(/dev/pts/' <<<"$out"
}

removed() {
  $sudo apt-get remove -y -qq "$name" && [ ! -e /usr/bin/kytflash ] && [ ! -e /usr/bin/kyt-duvazevude ]
}

echo "test-package.sh: $name $version"
check "apt install ./$(basename "$deb")" \
  env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb"
check "kytflash --version" prints "kytflash $version" /usr/bin/kytflash --version
check "kyt-devsim --version" prints "kyt-devsim $version" /usr/bin/kyt-devsim --version
check "kyt-duvazevude --version" \
  prints "kyt-duvazevude $version" env QT_QPA_PLATFORM=offscreen /usr/bin/kyt-duvazevude --version
check "the window starts offscreen from /usr/bin" window_starts
check "kytflash --demo ports" demo_ports
desktop="$(dpkg -L "$name" | grep '^/usr/share/applications/.*\.desktop$')"
metainfo="$(dpkg -L "$name" | grep '^/usr/share/metainfo/.*\.xml$')"
check "desktop-file-validate ${desktop:-(no desktop entry)}" desktop-file-validate "$desktop"
check "appstreamcli validate ${metainfo:-(no metainfo)}" appstreamcli validate --no-net "$metainfo"
check "apt remove $name" removed

echo "test-package.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
