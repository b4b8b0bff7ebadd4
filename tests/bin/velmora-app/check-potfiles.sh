#!/bin/sh
# Every application source with translatable text is listed in POTFILES.in.
top=$1
cd "$top" || exit 1
status=0
for f in src/bin/velmora-app/*.cpp src/bin/velmora-app/*.ui src/bin/velmora-app/data/*.in; do
  case "$f" in
    *.cpp) grep -q '_("\|N_("' "$f" || continue ;;
    *.ui) grep -q 'translatable="yes"' "$f" || continue ;;
    *.service.in) continue ;;
  esac
  if ! grep -qx "$f" src/bin/velmora-app/po/POTFILES.in; then
    echo "missing from POTFILES.in: $f"
    status=1
  fi
done
grep -v '^#' src/bin/velmora-app/po/POTFILES.in | while read -r f; do
  [ -z "$f" ] || [ -f "$f" ] || { echo "listed but absent: $f"; exit 1; }
done || status=1
exit $status
