#!/usr/bin/env bash
# Builds the bundle from this build tree, unpacks it elsewhere and starts the app from there,
# offscreen and with a clean environment, until its sign-in screen has painted. Every Qt
# library, plugin and QML module it loads must come from the bundle, none from the system.
set -euo pipefail
root="$1" build="$2"
tmp="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
"$root/scripts/package" "$build" "$tmp/out" >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log"; exit 1; }
archive=$(ls "$tmp"/out/korvi-workspace-*.tar.gz)
mkdir -p "$tmp/unpacked" "$tmp/home"
tar -xzf "$archive" -C "$tmp/unpacked"
bundle="$tmp/unpacked/korvi-workspace"
for f in bin/korvi-workspace bin/qt.conf korvi-bundle.json register-desktop.sh \
  share/applications/korvi-workspace.desktop plugins/platforms/libqxcb.so; do
  [ -e "$bundle/$f" ] || { echo "missing from the bundle: $f"; exit 1; }
done
grep -q '^MimeType=x-scheme-handler/korvi;' "$bundle/share/applications/korvi-workspace.desktop"
[ -n "$(ls "$bundle"/licenses)" ] || { echo "no licence notices"; exit 1; }

status=0
env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" \
  XDG_CONFIG_HOME="$tmp/home/config" XDG_CACHE_HOME="$tmp/home/cache" TMPDIR="$tmp/home" \
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software KORVI_STARTUP_PROBE=signin \
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/ld" \
  "$bundle/bin/korvi-workspace" >"$tmp/out.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^korvi-probe signin' "$tmp/out.log"; then
  echo "the app did not reach its sign-in screen from the bundle (exit $status):"; cat "$tmp/out.log"; exit 1
fi
if grep -E 'qrc:|ReferenceError|TypeError|module .* is not installed' "$tmp/out.log"; then exit 1; fi
loaded=$(cat "$tmp"/ld.* | sed -n "s/.*calling init: //p" | sort -u)
outside=$(printf '%s\n' "$loaded" | grep -E 'libQt6|/qt6/|qml/|plugins/' | grep -v "^$bundle/" || true)
if [ -n "$outside" ]; then
  echo "loaded from the system instead of the bundle:"; printf '%s\n' "$outside"; exit 1
fi
echo "bundle $(basename "$archive"): $(stat -c %s "$archive") bytes; started from $bundle"
echo "$(printf '%s\n' "$loaded" | grep -c "^$bundle/") files loaded from the bundle"
