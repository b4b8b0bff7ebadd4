#!/bin/sh
# `meson install --destdir` puts every file of the application in place.
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" meson install -C "$build" --no-rebuild --quiet --skip-subprojects >/dev/null 2>&1 ||
  meson install -C "$build" --no-rebuild --destdir "$dest" >/dev/null || exit 1
prefix=$(meson introspect "$build" --buildoptions | /usr/bin/python3 -c \
  'import json,sys; print([o["value"] for o in json.load(sys.stdin) if o["name"]=="prefix"][0])')
status=0
for f in \
  bin/velmora \
  share/applications/io.github.velmora.Velmora.desktop \
  share/dbus-1/services/io.github.velmora.Velmora.service \
  share/metainfo/io.github.velmora.Velmora.metainfo.xml \
  share/mime/packages/io.github.velmora.Velmora.mime.xml \
  share/glib-2.0/schemas/io.github.velmora.Velmora.gschema.xml \
  share/icons/hicolor/scalable/apps/io.github.velmora.Velmora.svg \
  share/icons/hicolor/symbolic/apps/io.github.velmora.Velmora-symbolic.svg \
  share/locale/de/LC_MESSAGES/velmora-app.mo; do
  if [ ! -f "$dest$prefix/$f" ]; then
    echo "not installed: $prefix/$f"
    status=1
  fi
done
grep -q "^Exec=$prefix/bin/velmora --gapplication-service" \
  "$dest$prefix/share/dbus-1/services/io.github.velmora.Velmora.service" || { echo "service Exec wrong"; status=1; }
exit $status
