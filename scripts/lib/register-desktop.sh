#!/bin/sh
# Registers the KORVI Workspace of this folder with the desktop: the menu entry, its icons and
# the korvi: links. Run it again after moving the folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/icons"
# Exec takes the absolute path of this folder, quoted for the desktop-entry grammar.
exe=$(printf '%s' "$here/bin/korvi-workspace" | sed 's/[\\"`$]/\\\\&/g')
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%u\n' "$exe" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/share/applications/korvi-workspace.desktop" >"$data/applications/korvi-workspace.desktop"
cp -R "$here/share/icons/hicolor" "$data/icons/"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$data/applications" || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default korvi-workspace.desktop x-scheme-handler/korvi || true
fi
echo "KORVI Workspace queda registrado (menú y enlaces korvi://) desde $here"
