#!/usr/bin/env bash
# kytflash.exe's firmware commands under wine, against the Linux kytflash of
# the native build: on every bad file of the corpus, on good files and on
# names in Chinese, both print the same log lines and summary and end with
# the same status, and convert writes the same bytes; what convert must not
# write over it leaves alone.
#   kytflash_files_test.sh KYTFLASH.exe LINUX_BUILD SOURCE_DIR
set -uo pipefail
exe="$1" linux="$2" source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0 checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Output without the time stamps and Windows' line ends.
normal() { sed -e 's/\r$//' -e 's/^\[[0-9-]*\] //' "$1"; }

# Runs a command of both programs (relative paths, in $work); compares
# standard output and status.
same() {
  checks=$((checks + 1))
  (cd "$work" && "$linux/src/cli/kytflash" "$@" >linux.out 2>linux.err)
  local linux_status=$?
  (cd "$work" && wine "$exe" "$@" >win.out 2>win.err)
  local win_status=$?
  if [ "$linux_status" != "$win_status" ]; then
    fail "kytflash $*: status $win_status, on Linux $linux_status"
    cat "$work/win.err"
  elif ! diff <(normal "$work/linux.out") <(normal "$work/win.out") >"$work/diff"; then
    fail "kytflash $*: other output than on Linux:"
    cat "$work/diff"
  fi
}

# The corpus: the committed bad files, one over the 10 MiB that is read,
# and a folder named like a firmware file.
mkdir -p "$work/bad/folder/x.hex"
cp "$source"/tests/data/bad/*.hex "$work/bad/"
{
  head -n 2 "$source/tests/data/bad/truncated.hex"
  head -c 10485760 /dev/zero | tr '\0' '\n'
  echo ':00000001FF'
} >"$work/bad/over_10_mib.hex"
for f in "$work"/bad/*.hex "$work/bad/folder/x.hex"; do
  same info "bad/${f#"$work/bad/"}"
  same convert "bad/${f#"$work/bad/"}" out.bin
done
[ -e "$work/out.bin" ] && fail "convert of a bad file wrote out.bin"

# Good files, and a folder and file named in Chinese.
mkdir "$work/固件"
for f in "$linux"/kyt-firmware/*.hex; do
  cp "$f" "$work/固件/"
  same info "固件/$(basename "$f")"
done
cp "$linux/kyt-firmware/kyt-app-V1.2.3.hex" "$work/固件/应用程序.hex"
same info 固件/应用程序.hex
checks=$((checks + 1))
"$linux/src/cli/kytflash" convert "$work/固件/应用程序.hex" "$work/linux.bin" >/dev/null
(cd "$work" && wine "$exe" convert 固件/应用程序.hex 固件/映像.bin >/dev/null 2>&1) ||
  fail "convert to a Chinese name failed"
cmp -s "$work/linux.bin" "$work/固件/映像.bin" || fail "convert wrote other bytes than on Linux"
# Over an older file: replaced whole, nothing left beside it.
checks=$((checks + 1))
echo old >"$work/固件/旧.bin"
(cd "$work" && wine "$exe" convert 固件/应用程序.hex 固件/旧.bin >/dev/null 2>&1) ||
  fail "convert over an existing file failed"
cmp -s "$work/linux.bin" "$work/固件/旧.bin" || fail "the existing output was not replaced whole"
leftovers="$(find "$work/固件" -name '.kytflash-*')"
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# What convert refuses, with status 2, changing nothing.
refuse() {
  local out="$1" what="$2"
  checks=$((checks + 1))
  local before
  before="$(cd "$work" && ls -la --time-style=full-iso 固件)"
  (cd "$work" && wine "$exe" convert 固件/应用程序.hex "$out" >/dev/null 2>"$work/win.err")
  local status=$?
  [ "$status" = 2 ] || fail "convert to $out: status $status, not 2"
  grep -q "$what" "$work/win.err" || { fail "convert to $out does not say '$what':"; cat "$work/win.err"; }
  [ "$before" = "$(cd "$work" && ls -la --time-style=full-iso 固件)" ] || fail "convert to $out changed the folder"
}
refuse 固件/应用程序.hex "it is the input file"
refuse '固件\应用程序.hex' "it is the input file"
refuse 固件 "it is a folder"
refuse NUL "it is a device"
refuse COM1 "it is a device"
ln -s 应用程序.hex "$work/固件/链接.bin"
refuse 固件/链接.bin "it is the input file"

# English and Traditional Chinese log lines, as on Linux.
same --lang en info 固件/应用程序.hex
same convert --lang=en bad/bad_checksum.hex out.bin
same --lang zh-Hant info 固件/应用程序.hex
same convert --lang=zh-Hant bad/bad_checksum.hex out.bin

# The firmware commands' usage errors as on Linux.
same info
same convert only-one.hex
same --demo info x.hex

# Refused before any port is touched: one port named twice, in any case or
# with \\.\, and a record that is no file on a disk (NUL).
serial_refuse() {
  local want="$1" what="$2"
  shift 2
  checks=$((checks + 1))
  (cd "$work" && wine "$exe" "$@" >/dev/null 2>"$work/win.err")
  local status=$?
  [ "$status" = "$want" ] || fail "kytflash $*: status $status, not $want"
  grep -qF -e "$what" "$work/win.err" || { fail "kytflash $* does not say '$what':"; cat "$work/win.err"; }
}
serial_refuse 1 "--port COM3 is given twice" connect --port com3 --port COM3
serial_refuse 1 '--port \\.\com3 is the same device as --port COM3' connect --port COM3 --port '\\.\com3'
serial_refuse 2 "cannot open the record NUL: not a regular file" upgrade 固件/应用程序.hex --port COM3 --record NUL

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
