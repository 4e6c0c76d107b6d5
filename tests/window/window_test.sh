#!/usr/bin/env bash
# The real program in a real window: Xvfb with the openbox window manager (without one nothing
# can be maximised), looked at with xdotool, xprop and screenshots, its page's buttons pressed
# through the accessibility bus (so run it inside a D-Bus session: dbus-run-session).
# Usage: window_test.sh <tarnwick binary> <folder for the screenshots>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"

binary=$1
shots=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$shots"
work=$(mktemp -d)
screenWidth=1600
screenHeight=1000
xvfbPid= openboxPid= appPid= holderPid=

cleanup() {
  for pid in $appPid $holderPid $openboxPid $xvfbPid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f $work/stderr ]] && sed 's/^/tarnwick stderr: /' "$work/stderr" >&2
  [[ -f $work/data/app.log ]] && sed 's/^/app.log: /' "$work/data/app.log" >&2
  exit 1
}

# A port on 127.0.0.1 that nothing listens on now.
freePort() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

answers() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/state"; }

# Distinct colours inside the window's area: a page that has drawn text has many, an empty
# web view one.
coloursIn() {
  local image=$1 window=$2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  convert "$image" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info:
}

screenshot() { import -window root "$1"; }

childrenOf() {
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) } # past the command name, which may hold spaces and parentheses
    read -r _ ppid _ <<<"$rest"
    [[ $ppid == "$1" ]] && basename "$(dirname "$stat")"
  done
  return 0
}

# --- A display with a window manager.
startDisplay "$screenWidth" "$screenHeight" "$work" || fail "Xvfb or openbox did not start"
unset WEBKIT_DISABLE_DMABUF_RENDERER

# --- The program, with a data folder and a home of its own.
mkdir -p "$work/home/Desktop" "$work/home/.config" "$work/home/Downloads" "$work/data"
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$work/home/.config/user-dirs.dirs"
port=$(freePort)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TARNWICK_DATA_DIR="$work/data" \
  TARNWICK_PORT="$port" TARNWICK_NO_BROWSER=1 "$binary" >"$work/stdout" 2>"$work/stderr" &
appPid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick by Velmora$' | head -n1) ||
  fail "no window titled \"Tarnwick by Velmora\""
echo "window $window"
answers "$port" || fail "the server does not answer while the window is open"

# The web view's processes run with the DMA-BUF renderer switched off, as the user had not
# chosen otherwise.
children=$(childrenOf "$appPid")
[[ -n $children ]] || fail "no web view processes"
for child in $children; do
  tr '\0' '\n' <"/proc/$child/environ" | grep -qx 'WEBKIT_DISABLE_DMABUF_RENDERER=1' ||
    fail "process $child ($(cat "/proc/$child/comm")) runs without WEBKIT_DISABLE_DMABUF_RENDERER=1"
done

# Maximised to the screen.
waitFor 10 bash -c "xprop -id $window _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ" ||
  fail "the window is not maximised: $(xprop -id "$window" _NET_WM_STATE)"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT || fail "not maximised vertically"
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ $WIDTH -eq $screenWidth ]] || fail "maximised width $WIDTH, screen $screenWidth"
# The screen's height less openbox's title bar.
((HEIGHT >= screenHeight - 40)) || fail "maximised height $HEIGHT, screen $screenHeight"

# The program's icon list, every size.
icons=$(xprop -len 1000000 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[[ $icons == "Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ]] ||
  fail "window icons: $icons"

# The page is drawn: wait until the web view shows more than a blank area.
shot="$shots/window-maximised.png"
for ((i = 0; i < 100; i++)); do
  screenshot "$shot"
  (($(coloursIn "$shot" "$window") > 8)) && break
  sleep 0.2
done
colours=$(coloursIn "$shot" "$window")
((colours > 8)) || fail "the web view stays blank ($colours colours)"
echo "maximised screenshot: $shot ($colours colours)"

# A right-click shows no browser menu (in WebKitGTK that menu is also the only way a user
# reaches the developer tools).
xdotool mousemove --sync $((screenWidth / 2)) $((screenHeight / 2))
sleep 0.5
screenshot "$work/before.png"
xdotool click 3
sleep 1
screenshot "$work/after.png"
changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
[[ $changed == 0 ]] || fail "a right-click changed $changed pixels: a menu opened"
xdotool key Escape

# --- Downloads: the save dialog opens in the Downloads folder with the suggested name, asks
# before replacing a file, and writes exactly the bytes served, or nothing.
downloads=$work/home/Downloads
api() { curl -s --max-time 10 "http://127.0.0.1:$port/api/$1" "${@:2}"; }
pressInPage() { /usr/bin/python3 "$here/press_button.py" "$1" || fail "could not press \"$1\""; }
visibleNamed() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
saveDialog() {
  timeout 20 xdotool search --sync --onlyvisible --name '^Save Download$' | head -n1 ||
    fail "no save dialog for a download"
}
noSaveDialog() { waitFor 10 bash -c "[[ -z \$(xdotool search --onlyvisible --name '^Save Download\$') ]]"; }
# GTK's question before replacing a file: a dialog of ours that belongs to the save dialog.
replaceQuestion() {
  local w owner
  owner=$(printf '0x%x' "$1")
  for ((i = 0; i < 100; i++)); do
    for w in $(xdotool search --onlyvisible --pid "$appPid" 2>/dev/null); do
      xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q "window id # $owner\$" &&
        { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  fail "no question before replacing the file"
}
downloadsHold() { [[ $(ls -A "$downloads" | tr '\n' ' ') == "$1" ]]; }

api add -d '{"text":"https://example.com/first"}' >/dev/null
pressInPage "Full Report CSV"
dialog=$(saveDialog)
import -frame -window "$dialog" "$shots/save-dialog.png"
echo "save dialog screenshot: $shots/save-dialog.png"
xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape
noSaveDialog || fail "the save dialog stays open after Cancel"
sleep 1
downloadsHold "" || fail "Cancel wrote: $(ls -A "$downloads")"

api export-report >"$work/first.csv"
pressInPage "Full Report CSV"
dialog=$(saveDialog)
xdotool windowactivate --sync "$dialog" key --clearmodifiers Return
waitFor 20 cmp -s "$downloads/full-report.csv" "$work/first.csv" ||
  fail "the saved report differs from the served one: $(ls -l "$downloads")"
downloadsHold "full-report.csv " || fail "the Downloads folder holds: $(ls -A "$downloads")"

# A new report under the same name: the first file stays until the user agrees to replace it.
api add -d '{"text":"https://example.com/second"}' >/dev/null
api export-report >"$work/second.csv"
cmp -s "$work/first.csv" "$work/second.csv" && fail "the two reports are alike"
pressInPage "Full Report CSV"
dialog=$(saveDialog)
xdotool windowactivate --sync "$dialog" key --clearmodifiers Return
question=$(replaceQuestion "$dialog")
import -frame -window "$question" "$shots/replace-question.png"
echo "replace question screenshot: $shots/replace-question.png"
xdotool windowactivate --sync "$question" key --clearmodifiers Escape
sleep 0.5
[[ -n $(visibleNamed '^Save Download$') ]] || fail "declining the replacement closed the save dialog"
xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape
noSaveDialog || fail "the save dialog stays open after Cancel"
sleep 1
cmp -s "$downloads/full-report.csv" "$work/first.csv" || fail "the first report was changed"
downloadsHold "full-report.csv " || fail "the Downloads folder holds: $(ls -A "$downloads")"

pressInPage "Full Report CSV"
dialog=$(saveDialog)
xdotool windowactivate --sync "$dialog" key --clearmodifiers Return
question=$(replaceQuestion "$dialog")
xdotool windowactivate --sync "$question" key --clearmodifiers alt+r
waitFor 20 cmp -s "$downloads/full-report.csv" "$work/second.csv" || fail "the report was not replaced"
downloadsHold "full-report.csv " || fail "the Downloads folder holds: $(ls -A "$downloads")"

# Un-maximised (openbox: double-click on the title bar), the window has its first size,
# centred, and refuses to shrink below 1024 x 640.
xdotool mousemove --sync $((screenWidth / 2)) 5 click --repeat 2 --delay 80 1
waitFor 10 bash -c "! xprop -id $window _NET_WM_STATE | grep -q MAXIMIZED" ||
  fail "the window did not leave the maximised state"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ ${WIDTH}x$HEIGHT == 1280x860 ]] || fail "first size ${WIDTH}x$HEIGHT, not 1280x860"
centreX=$((X + WIDTH / 2))
((centreX >= screenWidth / 2 - 4 && centreX <= screenWidth / 2 + 4)) || fail "not centred: x $X"
import -frame -window "$window" "$shots/window-1280x860.png"
echo "first-size screenshot: $shots/window-1280x860.png"

xdotool windowsize --sync "$window" 600 400 || true
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
((WIDTH >= 1024 && HEIGHT >= 640)) || fail "the window shrank to ${WIDTH}x$HEIGHT"
[[ ${WIDTH}x$HEIGHT == 1024x640 ]] || fail "smallest size ${WIDTH}x$HEIGHT, not 1024x640"
xdotool windowsize --sync "$window" 1100 700 || true
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ ${WIDTH}x$HEIGHT == 1100x700 ]] || fail "the window does not resize: ${WIDTH}x$HEIGHT"

# --- A second start on the same data folder brings this window to the front and ends.
xdotool windowminimize --sync "$window"
status=0
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TARNWICK_DATA_DIR="$work/data" \
  TARNWICK_PORT="$(freePort)" TARNWICK_NO_BROWSER=1 timeout 30 "$binary" \
  >"$work/second-stdout" 2>"$work/second-stderr" || status=$?
[[ $status -eq 0 ]] || fail "the second start ended with status $status: $(cat "$work/second-stderr")"
waitFor 10 bash -c "[[ \$(xdotool getactivewindow) == $window ]]" ||
  fail "the window was not brought to the front: active $(xdotool getactivewindow)"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && fail "the window stays minimised"

# Closing the window (Alt+F4 in openbox) ends the process with status 0 and frees the port.
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers alt+F4
for ((i = 0; i < 150; i++)); do
  kill -0 "$appPid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$appPid" 2>/dev/null && fail "the process still runs 15 s after the window was closed"
status=0
wait "$appPid" || status=$?
appPid=
[[ $status -eq 0 ]] || fail "exit status $status"
answers "$port" && fail "port $port still answers"
grep -q 'shortcutCreated": true' "$work/data/tarnwick_data.json" || fail "no shortcutCreated flag"
[[ -f $work/home/Desktop/Tarnwick.desktop ]] || fail "no launcher on the desktop"
if [[ -s $work/data/app.log ]]; then fail "unexpected log lines"; fi

# With no free port the start-up error is a dialog; the process waits for its OK, then ends.
holderPort=$(freePort)
perl -MIO::Socket::INET -e '
  my @held;
  for my $port ($ARGV[0] .. $ARGV[0] + 19) {
    push @held, IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port,
                                      Listen => 1) or die "port $port: $!\n";
  }
  $| = 1; print "holding\n"; sleep 600;' "$holderPort" >"$work/holder" 2>&1 &
holderPid=$!
waitFor 10 grep -q holding "$work/holder" || fail "could not hold 20 ports: $(cat "$work/holder")"
rm -f "$work/data/app.log"
HOME="$work/home" TARNWICK_DATA_DIR="$work/data" TARNWICK_PORT="$holderPort" \
  "$binary" >"$work/stdout" 2>"$work/stderr" &
appPid=$!
dialog=$(timeout 30 xdotool search --sync --onlyvisible --pid "$appPid" --name '^Tarnwick by Velmora$' | head -n1) ||
  fail "no start-up error dialog"
# The window manager may place a new window at a passing size before the dialog's own: the
# size is read once it has settled (a dialog that really is large stays large).
smallDialog() {
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  ((WIDTH < 1024 && HEIGHT < 640))
}
waitFor 5 smallDialog || { smallDialog || true; fail "the dialog is ${WIDTH}x$HEIGHT"; }
grep -q '^.\{19\}  STARTUP ERROR: ' "$work/data/app.log" || fail "no STARTUP ERROR line"
sleep 1
kill -0 "$appPid" 2>/dev/null || fail "the process did not wait for the dialog"
import -frame -window "$dialog" "$shots/startup-error-dialog.png"
echo "start-up error screenshot: $shots/startup-error-dialog.png"
xdotool windowactivate --sync "$dialog"
xdotool key --clearmodifiers Return
status=0
timeout 15 tail --pid="$appPid" -f /dev/null || fail "the process still runs after OK"
wait "$appPid" || status=$?
appPid=
[[ $status -eq 0 ]] || fail "exit status $status after the start-up error"
kill "$holderPid"

echo "the window behaves"
