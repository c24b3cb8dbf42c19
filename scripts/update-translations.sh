#!/usr/bin/env bash
# Brings translations/kyt-duvazevude_en.ts up to date with the tr("...") texts
# of src/app: new texts are added for their English to be filled in, texts no
# longer in the code are dropped, and every finished translation stays as it
# is. Prints how many texts still need their English.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ts=translations/kyt-duvazevude_en.ts
lupdate="$(command -v lupdate-qt6 || command -v /usr/lib/qt6/bin/lupdate || true)"
if [ -z "$lupdate" ]; then
  echo "update-translations.sh: Qt 6's lupdate is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi
cd "$root"
# -I src: the sources include their headers as "app/...", and only with the
# class declarations found does lupdate name each text's context as Qt looks
# it up (kyt::CkytduvazevudeDlg, not CkytduvazevudeDlg).
"$lupdate" -no-obsolete -locations none -source-language zh_CN -target-language en \
  -I src src/app -ts "$ts"
unfinished="$(grep -c 'type="unfinished"' "$ts" || true)"
if [ "$unfinished" -gt 0 ]; then
  echo "update-translations.sh: $unfinished text(s) in $ts need their English:" \
    "fill in each <translation type=\"unfinished\"> and remove its type attribute"
fi
