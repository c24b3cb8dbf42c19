#!/usr/bin/env bash
# Every option that a program's --help (and each COMMAND's --help) lists is
# described in its manual page and in each other document named (a man page
# spells "--name" as "\-\-name"). With --commands, the commands are those
# the usage lists under "commands:" (kytflash's table of commands), and each
# has its entry in the manual page too.
#   help_options_test.sh [--commands] PROGRAM MAN_PAGE [DOCUMENT]...
set -u
with_commands=0
if [ "$1" = --commands ]; then
  with_commands=1
  shift
fi
program="$1" man="$2"
shift 2
help="$(QT_QPA_PLATFORM=offscreen "$program" --help 2>&1)" || { echo "FAIL: $program --help failed"; exit 1; }
commands=""
if [ "$with_commands" = 1 ]; then
  # A command's first line is indented by two spaces; its further lines more.
  commands="$(awk '/^commands:$/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }' <<<"$help")"
  [ -n "$commands" ] || { echo "FAIL: no command in $program --help"; exit 1; }
fi
failed=0
# Each command has its entry under COMMANDS: ".B NAME" or ".BI NAME ...".
entries="$(awk '/^\.SH / { on = $2 == "COMMANDS"; next } on && /^\.BI? / { print $2 }' "$man")"
for command in $commands; do
  grep -qx -- "$command" <<<"$entries" || { echo "FAIL: command $command has no entry in $man"; failed=1; }
done
for command in $commands; do
  help+=$'\n'"$("$program" "$command" --help 2>&1)" || { echo "FAIL: $program $command --help failed"; exit 1; }
done
# "--option" is the usage's word for any option ("--option VALUE").
options="$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | grep -vx -- --option | sort -u)"
[ -n "$options" ] || { echo "FAIL: no option in $program --help"; exit 1; }
for option in $options; do
  # Not a longer option's start: "--version" is not found in "--version-bytes".
  grep -qE -- "${option//-/\\\\-}([^a-z\\]|$)" "$man" || { echo "FAIL: $option is not in $man"; failed=1; }
  for doc in "$@"; do
    grep -qE -- "\`$option([^a-z-]|$)" "$doc" || { echo "FAIL: $option is not in $doc"; failed=1; }
  done
done
[ "$failed" = 0 ] && echo "$(basename "$program"): ${commands:+$(wc -w <<<"$commands") commands, }$(wc -w <<<"$options") options, all documented"
exit "$failed"
