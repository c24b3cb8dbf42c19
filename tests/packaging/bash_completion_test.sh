#!/usr/bin/env bash
# kytflash's bash completion: commands, each command's options as the program
# lists them, firmware files, and convert's output.
#   bash_completion_test.sh COMPLETION_FILE KYTFLASH
set -u
source "$1"
PATH="$(dirname "$(realpath "$2")"):$PATH"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch app.hex OLD.HEX notes.txt && mkdir sub

failed=0
expect() {  # expect "WORDS..." EXPECTED: completes the last word of WORDS
  local -a words
  read -r -a words <<<"$1"
  [[ $1 == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _kytflash
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
  if [ "${got% }" != "$2" ]; then
    echo "FAIL '$1': got '${got% }', expected '$2'"
    failed=1
  fi
}

expect "kytflash " "connect convert info ports upgrade"
expect "kytflash up" "upgrade"
expect "kytflash -" "--demo --help --lang --version"
expect "kytflash --lang " "en zh zh-Hant"
expect "kytflash --lang zh-" "zh-Hant"
expect "kytflash --lang en up" "upgrade"
expect "kytflash --demo con" "connect"
expect "kytflash --demo " "connect ports upgrade"
expect "kytflash --lang en --demo " "connect ports upgrade"
expect "kytflash --demo --lang en i" ""
expect "kytflash upgrade --" "--all --erase-timeout --help --json --lang --match --only-newer --port --record --retries --sha256 --skip-same --timeout --verbose --wait --watch"
expect "kytflash connect --" "--all --help --json --lang --match --port --timeout --wait"
expect "kytflash ports --" "--help --json --lang --match"
expect "kytflash upgrade --match " "location= manufacturer= pid= product= serial= vid="
expect "kytflash upgrade --match s" "serial="
expect "kytflash upgrade --match serial=A1 " "OLD.HEX app.hex sub"
expect "kytflash upgrade " "OLD.HEX app.hex sub"
expect "kytflash upgrade --timeout 5 " "OLD.HEX app.hex sub"
expect "kytflash upgrade --erase-timeout 90 " "OLD.HEX app.hex sub"
expect "kytflash upgrade --sha256 0123abcd " "OLD.HEX app.hex sub"
expect "kytflash upgrade --retries 2 --wait 5 " "OLD.HEX app.hex sub"
expect "kytflash upgrade app.hex --retries " ""
expect "kytflash upgrade app.hex --sha256 " ""
expect "kytflash info a" "app.hex"
expect "kytflash convert app.hex " "OLD.HEX app.hex notes.txt sub"
expect "kytflash convert app.hex out.bin " ""
expect "kytflash convert --lang en app.hex " "OLD.HEX app.hex notes.txt sub"
expect "kytflash upgrade app.hex --timeout " ""
expect "kytflash upgrade app.hex --erase-timeout " ""
exit $failed
