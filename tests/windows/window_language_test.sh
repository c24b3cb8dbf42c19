#!/usr/bin/env bash
# window_language_test under wine with the user's interface language set to
# Chinese, Chinese of Taiwan and of Hong Kong, English and German (wine takes
# it from the locale variables): Chinese gives the Simplified Chinese window,
# Taiwan's and Hong Kong's the Traditional Chinese one, any other language
# the English one.
#   window_language_test.sh TEST.exe
set -euo pipefail
test_exe="$1"
status=0
for run in zh_CN.UTF-8:zh zh_TW.UTF-8:zh-Hant zh_HK.UTF-8:zh-Hant en_US.UTF-8:en de_DE.UTF-8:en; do
  echo "== user interface language ${run%%:*}"
  LC_ALL="${run%%:*}" KYT_UI_LANGUAGE="${run##*:}" wine "$test_exe" || status=1
done
exit "$status"
