#!/usr/bin/env bash
# Installs the built program for the current user, as the updater expects to find it:
#   ~/.local/lib/tavrin-studio/<version>/   tavrin_studio, its window library, resources/
#   ~/.local/lib/tavrin-studio/current      -> <version> (swapped atomically)
#   ~/.local/bin/tavrin-studio              -> the program through `current`
# plus a desktop entry with its icon and the .als file association.
set -euo pipefail
build_dir=${1:-build}
version=$(sed -n 's/^project(tavrin_studio VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
lib=$HOME/.local/lib/tavrin-studio
bin=$HOME/.local/bin
mkdir -p "$lib" "$bin" "$data_home/applications" "$data_home/icons/hicolor/128x128/apps" "$data_home/mime/packages"

# A new version folder is filled in hiding and renamed into place; the running copy is never touched.
staging=$(mktemp -d "$lib/.unpacking-XXXXXX")
chmod 755 "$staging"
cp "$build_dir/tavrin_studio" "$build_dir/libtavrin_window.so" "$staging/"
cp -r "$build_dir/resources" "$staging/resources"
sync -f "$staging"
if [ -e "$lib/$version" ]; then
  if [ "$(readlink "$lib/current" 2>/dev/null)" = "$version" ]; then
    old=$(mktemp -d "$lib/.unpacking-XXXXXX")
    mv -T "$lib/$version" "$old/replaced"
  else
    rm -rf -- "${lib:?}/$version"
  fi
fi
mv -T "$staging" "$lib/$version"
ln -sfn "$version" "$lib/.current-install"
mv -T "$lib/.current-install" "$lib/current"
sync -f "$lib"

ln -sfn "../lib/tavrin-studio/current/tavrin_studio" "$bin/tavrin-studio"
install -m 644 resources/icons/128x128.png "$data_home/icons/hicolor/128x128/apps/com.vantor.tavrin-studio.png"
sed -e "s|^Exec=.*|Exec=$bin/tavrin-studio %U|" -e '$a MimeType=application/x-ableton-live-set;' \
  resources/com.vantor.tavrin-studio.desktop > "$data_home/applications/com.vantor.tavrin-studio.desktop"
cat > "$data_home/mime/packages/com.vantor.tavrin-studio.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-ableton-live-set">
    <comment>Ableton Live Set</comment>
    <glob pattern="*.als"/>
  </mime-type>
</mime-info>
XML
command -v update-mime-database >/dev/null && update-mime-database "$data_home/mime" >/dev/null 2>&1 || true
command -v update-desktop-database >/dev/null && update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
echo "Tavrin Studio $version installed: $bin/tavrin-studio"
