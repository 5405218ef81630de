#!/usr/bin/env bash
# Installs the build into a temporary root and checks it the way desktops and software
# centres read it: every file in place, the desktop entry and the AppStream data valid, and
# the entry, the icons, the data and the program naming one another consistently.
set -euo pipefail
build=$1 app_id=$2 version=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr
desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml

# path | what it must be
expected=(
  "bin/zent-2|ELF"
  "libexec/zent-2/zent-2|ELF"
  "share/applications/$app_id.desktop|text"
  "share/metainfo/$app_id.metainfo.xml|XML"
  "share/icons/hicolor/32x32/apps/$app_id.png|PNG image data, 32 x 32"
  "share/icons/hicolor/128x128/apps/$app_id.png|PNG image data, 128 x 128"
  "share/icons/hicolor/256x256/apps/$app_id.png|PNG image data, 256 x 256"
  "share/doc/zent-2/copyright|text"
)
for row in "${expected[@]}"; do
  path=${row%%|*} kind=${row#*|}
  [[ -f $usr/$path ]] || fail "$path is not installed"
  file -b "$usr/$path" | grep -q "$kind" || fail "$path is not $kind: $(file -b "$usr/$path")"
done
[[ -x $usr/bin/zent-2 ]] || fail "bin/zent-2 is not executable"
[[ -x $usr/libexec/zent-2/zent-2 ]] || fail "libexec/zent-2/zent-2 is not executable"
# The command a capture runs hands over to the running instance without loading the window's
# libraries.
if readelf -d "$usr/bin/zent-2" | grep -E 'NEEDED.*(gtk|gdk|webkit|javascriptcore)'; then
  fail "bin/zent-2 links the window's libraries"
fi

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
appstreamcli validate-tree --no-net "$root/usr" || fail "appstreamcli rejects the installed tree"

# The entry starts the installed program, shows the installed icon, and groups the window
# that program opens (its class is the application id).
# entry KEY [GROUP]: the key's value in that group of the entry (default: the main one).
entry() { sed -n "/^\[${2:-Desktop Entry}\]\$/,/^\[/s/^$1=//p" "$desktop"; }
[[ $(entry Exec) == zent-2 ]] || fail "Exec is '$(entry Exec)', not the installed zent-2"
[[ $(entry Icon) == "$app_id" ]] || fail "Icon is '$(entry Icon)', not $app_id"
[[ $(entry StartupWMClass) == "$app_id" ]] || fail "StartupWMClass is '$(entry StartupWMClass)', not $app_id"
[[ $(entry Categories) == "Utility;TextEditor;" ]] || fail "Categories is '$(entry Categories)'"
[[ -n $(entry Name) && -n $(entry Comment) ]] || fail "the entry has no Name or no Comment"
# Launchers offer the captures beside the app; each goes to the running instance.
[[ $(entry Actions) == "new-entry;new-dated-page;" ]] || fail "Actions is '$(entry Actions)'"
[[ $(entry Exec "Desktop Action new-entry") == "zent-2 --new-entry" ]] || fail "the New Entry action does not run zent-2 --new-entry"
[[ $(entry Name "Desktop Action new-entry") == "New Entry" ]] || fail "the New Entry action is not named New Entry"
[[ $(entry Exec "Desktop Action new-dated-page") == "zent-2 --new-dated-page" ]] ||
  fail "the New Dated Page action does not run zent-2 --new-dated-page"
[[ $(entry Name "Desktop Action new-dated-page") == "New Dated Page" ]] || fail "the New Dated Page action is not named New Dated Page"

# The data, the program and the build agree on the version, with no display needed.
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream data has no release $version"
grep -q "<description>" "$metainfo" || fail "the AppStream data has no description"
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/zent-2" --version) == "zent-2 $version" ]] ||
  fail "installed zent-2 --version does not answer 'zent-2 $version'"
echo "installed tree: valid"
