#!/usr/bin/env bash
# Every option that a program's --help (and each COMMAND's --help) lists is
# described in its manual page and in each other document named (a man page
# spells "--name" as "\-\-name").
#   help_options_test.sh [--commands "COMMAND..."] PROGRAM MAN_PAGE [DOCUMENT]...
set -u
commands=""
if [ "$1" = --commands ]; then
  commands="$2"
  shift 2
fi
program="$1" man="$2"
shift 2
help="$(QT_QPA_PLATFORM=offscreen "$program" --help 2>&1)" || { echo "FAIL: $program --help failed"; exit 1; }
for command in $commands; do
  help+=$'\n'"$("$program" "$command" --help 2>&1)" || { echo "FAIL: $program $command --help failed"; exit 1; }
done
# "--option" is the usage's word for any option ("--option VALUE").
options="$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | grep -vx -- --option | sort -u)"
[ -n "$options" ] || { echo "FAIL: no option in $program --help"; exit 1; }
failed=0
for option in $options; do
  # Not a longer option's start: "--version" is not found in "--version-bytes".
  grep -qE -- "${option//-/\\\\-}([^a-z\\]|$)" "$man" || { echo "FAIL: $option is not in $man"; failed=1; }
  for doc in "$@"; do
    grep -qE -- "\`$option([^a-z-]|$)" "$doc" || { echo "FAIL: $option is not in $doc"; failed=1; }
  done
done
[ "$failed" = 0 ] && echo "$(basename "$program"): $(wc -w <<<"$options") options, all documented"
exit "$failed"
