#!/usr/bin/env bash
# Brings every translations/kyt-duvazevude_*.ts up to date with the window's
# texts: the tr("...") texts of src/app and the captions of the dialog table
# (src/dialog/dialog_table.h). New texts are added for their translation to
# be filled in, texts no longer in the code are dropped, and every finished
# translation stays as it is. Prints how many texts of each file still need
# their translation, and nothing when none does. A new language's file is made with
#   scripts/update-translations.sh translations/kyt-duvazevude_<name>.ts
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="$(command -v lupdate-qt6 || command -v /usr/lib/qt6/bin/lupdate || true)"
if [ -z "$lupdate" ]; then
  echo "update-translations.sh: Qt 6's lupdate is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi
cd "$root"
files=("$@")
[ "${#files[@]}" -gt 0 ] || files=(translations/kyt-duvazevude_*.ts)
for ts in "${files[@]}"; do
  # kyt-duvazevude_zh_Hant.ts: zh_Hant.
  target="${ts##*/kyt-duvazevude_}"
  target="${target%.ts}"
  # -I src: the sources include their headers as "app/...", and only with the
  # class declarations found does lupdate name each text's context as Qt looks
  # it up (kyt::CkytduvazevudeDlg, not CkytduvazevudeDlg).
  "$lupdate" -silent -no-obsolete -locations none -source-language zh_CN -target-language "$target" \
    -I src src/app src/dialog/dialog_table.h -ts "$ts"
  unfinished="$(grep -c 'type="unfinished"' "$ts" || true)"
  if [ "$unfinished" -gt 0 ]; then
    case "$target" in
      en) what=English ;;
      *) what="translation ($target)" ;;
    esac
    echo "update-translations.sh: $unfinished text(s) in $ts need their $what:" \
      "fill in each <translation type=\"unfinished\"> and remove its type attribute"
  fi
done
