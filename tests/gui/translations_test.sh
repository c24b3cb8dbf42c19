#!/usr/bin/env bash
# The translations workflow of translations/README.md, run in a copy of the
# tree: scripts/update-translations.sh on the code as it is changes nothing
# (every text has its English, in the context Qt looks it up by), and after a
# new tr("...") text it adds that text alone, unfinished, in its class's
# context, keeping every other translation finished.
#   translations_test.sh SOURCE_ROOT
set -u
src_root="$1"
ts=translations/kyt-duvazevude_en.ts
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$work/scripts"
cp -r "$src_root/src" "$src_root/translations" "$work/"
cp "$src_root/scripts/update-translations.sh" "$work/scripts/"

# The code as it is.
"$work/scripts/update-translations.sh" >"$work/out" 2>&1 || { cat "$work/out"; fail "the script failed"; }
if ! cmp -s "$src_root/$ts" "$work/$ts"; then
  fail "the script changed $ts (a text without its English, or contexts renamed):"
  diff "$src_root/$ts" "$work/$ts" | head -n 20
fi

# A new text in the main window.
sed -i '0,/tr("<可用的固件版本列表>")/s//tr("<可用的固件版本列表>") + tr("新的测试文本")/' "$work/src/app/main_dialog.cpp"
grep -q '新的测试文本' "$work/src/app/main_dialog.cpp" || fail "the fixture did not add a text"
"$work/scripts/update-translations.sh" >"$work/out" 2>&1 || { cat "$work/out"; fail "the script failed"; }
grep -q '1 text(s) .* need their English' "$work/out" || { cat "$work/out"; fail "the script did not say one text needs its English"; }
# The one unfinished entry is the new text, in the window's context.
entry="$(awk '/<name>/ { context = $0 } /新的测试文本/ { getline; print context; print }' "$work/$ts")"
[[ "$entry" == *"<name>kyt::CkytduvazevudeDlg</name>"*'<translation type="unfinished">'* ]] ||
  fail "the new text is not an unfinished entry of kyt::CkytduvazevudeDlg: $entry"
[ "$(grep -c 'type="unfinished"' "$work/$ts")" = 1 ] || fail "other translations were marked unfinished"
# Apart from the new entry, the file is as it was.
without_new() {
  awk '/<message>/ { block = $0; inside = 1; next }
       inside { block = block "\n" $0; if (/<\/message>/) { inside = 0; if (block !~ /新的测试文本/) print block }; next }
       { print }' "$1"
}
if ! cmp -s "$src_root/$ts" <(without_new "$work/$ts"); then
  fail "the other entries changed:"
  diff "$src_root/$ts" <(without_new "$work/$ts") | head -n 20
fi
[ "$failed" = 0 ] && echo "translations_test.sh: the workflow keeps every translation"
exit "$failed"
