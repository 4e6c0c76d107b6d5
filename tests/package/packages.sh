#!/usr/bin/env bash
# What users install, checked as they would use it (scripts/test --packages; as root or with
# sudo, on a machine of its own: the Debian package is installed into the system and removed):
#   - the .deb: its contents, lintian without errors or warnings, the desktop entry valid;
#     installed with apt-get, /usr/bin/tarnwick started under Xvfb with openbox: its window
#     comes up, its data lands in ~/.local/share/tarnwick, its launcher is among the desktop's
#     applications; removed with apt-get, nothing of it left in /usr;
#   - the Windows zip: one folder holding tarnwick.exe and README.txt (scripts/test-windows runs
#     the exe from the zip).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"
cd "$(dirname "$0")/../.."
root=$PWD
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
work=$(mktemp -d)
xvfbPid= openboxPid= appPid=
cleanup() {
  for pid in $appPid $openboxPid $xvfbPid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed'; then
    "${sudo[@]}" apt-get remove -y -qq tarnwick >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work/stderr" "$work/home/.local/share/tarnwick/app.log"; do
    [[ -f $f ]] && sed "s|^|$(basename "$f"): |" "$f" >&2
  done
  exit 1
}

scripts/package
version=$(sed -nE 's/^project\(Tarnwick VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb=$root/build-package/packages/tarnwick_${version}_amd64.deb
zip=$root/build-package/packages/tarnwick-${version}-windows-x64.zip
[[ -f $deb ]] || fail "no $deb"
[[ -f $zip ]] || fail "no $zip"

# --- The Debian package's contents and its lint
echo "--- dpkg-deb --contents $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '{ print $1, $3, $6 }' | tee "$work/contents"
for path in ./usr/bin/tarnwick ./usr/lib/tarnwick/tarnwick-window.so \
  ./usr/share/applications/tarnwick.desktop ./usr/share/icons/hicolor/256x256/apps/tarnwick.png \
  ./usr/share/icons/hicolor/16x16/apps/tarnwick.png ./usr/share/icons/hicolor/scalable/apps/tarnwick.svg \
  ./usr/share/doc/tarnwick/copyright ./usr/share/doc/tarnwick/changelog.gz \
  ./usr/share/man/man1/tarnwick.1.gz; do
  grep -q " $path\$" "$work/contents" || fail "the package has no $path"
done
grep -q '^-rwxr-xr-x .* ./usr/bin/tarnwick$' "$work/contents" || fail "/usr/bin/tarnwick is not 0755"
dpkg-deb --field "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' ||
  fail "the dependencies were not worked out from the linked libraries: $(dpkg-deb --field "$deb" Depends)"
echo "--- lintian"
lintian --fail-on error,warning --info "$deb" || fail "lintian finds errors or warnings"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/tarnwick.desktop >"$work/tarnwick.desktop"
desktop-file-validate "$work/tarnwick.desktop" || fail "desktop-file-validate"
echo "lintian and desktop-file-validate: clean"

# --- Installed, started, removed
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
[[ -x /usr/bin/tarnwick && -f /usr/lib/tarnwick/tarnwick-window.so ]] || fail "not installed"

startDisplay 1600 1000 "$work" || fail "Xvfb or openbox did not start"
unset TARNWICK_DATA_DIR XDG_DATA_HOME

home=$work/home
mkdir -p "$home/Desktop"
port=$((20000 + RANDOM % 30000))
(cd / && HOME=$home TARNWICK_PORT=$port TARNWICK_NO_BROWSER=1 dbus-run-session -- \
  /usr/bin/tarnwick >"$work/stdout" 2>"$work/stderr") &
appPid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick by Velmora$' | head -n1) ||
  fail "no window titled \"Tarnwick by Velmora\""
data=$home/.local/share/tarnwick
lock=$data/tarnwick.lock
waitFor 10 test -s "$lock" || fail "no lock file in $data"
port=$(head -n1 "$lock")
curl -fsS -m 5 -o /dev/null -H 'Content-Type: application/json' \
  --data '{"text":"https://blog.example/a-post-with-my-link"}' "http://127.0.0.1:$port/api/add" ||
  fail "the installed program does not answer"
grep -q 'blog.example/a-post-with-my-link' "$data/tarnwick_data.json" ||
  fail "the data file is not in $data"
[[ $(stat -c %a "$data") == 700 ]] || fail "$data is $(stat -c %a "$data"), not 700"
[[ ! -e /usr/bin/tarnwick_data.json ]] || fail "the data file landed beside /usr/bin/tarnwick"
sleep 2  # the page draws after the window maps
import -window root "$root/build-package/installed-window.png" 2>/dev/null || true
echo "window $window (build-package/installed-window.png); data in ~/.local/share/tarnwick:" \
  "$(ls "$data" | tr '\n' ' ')"

# The desktop's application list, as GLib reads it from XDG_DATA_DIRS.
/usr/bin/python3 -c '
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
app = Gio.DesktopAppInfo.new("tarnwick.desktop")
assert app is not None, "tarnwick.desktop is not among the applications"
assert any(a.get_id() == "tarnwick.desktop" for a in Gio.AppInfo.get_all()), "not listed"
assert app.get_executable() == "tarnwick" and app.should_show(), (app.get_executable(), app.should_show())
print("application list:", app.get_id(), "-", app.get_name(), "-", app.get_description())
' || fail "the launcher is not in the application list"

kill "$appPid" 2>/dev/null || true
pkill -f '^/usr/bin/tarnwick$' 2>/dev/null || true
wait "$appPid" 2>/dev/null || true
appPid=
"${sudo[@]}" apt-get remove -y -qq tarnwick >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
[[ ! -e /usr/bin/tarnwick && ! -e /usr/lib/tarnwick ]] || fail "files left after apt-get remove"
[[ -f $data/tarnwick_data.json ]] || fail "removing the package took the user's data"
echo "installed, started and removed; the user's data stays"

# --- The Windows zip
echo "--- $(basename "$zip")"
/usr/bin/python3 -m zipfile -l "$zip" | tee "$work/zip-contents"
names=$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
[[ $names == "tarnwick-$version-windows-x64/README.txt tarnwick-$version-windows-x64/tarnwick.exe" ]] ||
  fail "the zip holds $names"
echo "packages: passed"
