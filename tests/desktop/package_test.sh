#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine with dpkg, runs the installed
# program through its desktop entry, and removes the package again. Needs root (CI runs as
# root); exits 77 (skipped) otherwise, and never touches a zent-2 that it did not install.
set -euo pipefail
build=$1 app_id=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(find "$work" -maxdepth 1 -name "zent-2_${version}_*.deb" | head -n1)
[[ -n $deb ]] || fail "no zent-2_${version}_*.deb was made"

# The package's dependencies are the libraries the program links, found by dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libicu; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# One install at a time on this machine (builds of other branches run this test too), and
# only over a zent-2 that an earlier run of this test left behind.
exec 9>/var/lock/zent-2-package-test.lock
flock -w 600 9 || fail "another package test holds the lock"
marker=/var/lib/zent-2-package-test.installed
if dpkg-query -W -f='${Status}' zent-2 2>/dev/null | grep -q "ok installed" && [[ ! -f $marker ]]; then
  skip "a zent-2 package is installed on this machine; leaving it alone"
fi

# dpkg refuses to run while apt (another build's install-deps) holds its lock; wait for it.
dpkg_retry() {
  local out
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    [[ $out == *lock* ]] || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}
touch "$marker"
removed=0
cleanup() {
  if ((!removed)); then dpkg_retry --purge zent-2 >/dev/null && rm -f "$marker"; fi
  rm -rf "$work"
}
trap cleanup EXIT

dpkg_retry -i "$deb" || fail "dpkg -i $deb failed"
desktop=/usr/share/applications/$app_id.desktop
[[ -f $desktop ]] || fail "the package did not install $desktop"
# The main group's command, not an action's.
exec_line=$(sed -n '/^\[Desktop Entry\]$/,/^\[/s/^Exec=//p' "$desktop")
# The entry's command, found on the system path as a launcher would, without a display.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH=/usr/bin:/bin $exec_line --version) ||
  fail "'$exec_line --version' failed"
[[ $answer == "zent-2 $version" ]] || fail "'$exec_line --version' answered '$answer'"

dpkg_retry --purge zent-2 || fail "dpkg --purge zent-2 failed"
removed=1
rm -f "$marker"
for path in /usr/bin/zent-2 "$desktop" "/usr/share/icons/hicolor/256x256/apps/$app_id.png"; do
  [[ ! -e $path ]] || fail "$path is still there after removal"
done
! dpkg-query -W -f='${Status}' zent-2 2>/dev/null | grep -q "ok installed" || fail "zent-2 is still installed"
echo "package: installed, answered '$answer', removed"
