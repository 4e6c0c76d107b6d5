# Sourced by the shell tests that put a real window on a screen of their own (bash).
#
#   waitFor SECONDS COMMAND...    true once COMMAND succeeds, tried every 0.1 s; false after
#   startDisplay WIDTH HEIGHT FOLDER
#                                 Xvfb on a free display with the openbox window manager (without
#                                 one nothing can be maximised), logs in FOLDER; sets DISPLAY,
#                                 xvfbPid and openboxPid (the caller ends them); false when either
#                                 does not start

waitFor() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

startDisplay() {
  local width=$1 height=$2 folder=$3
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp \
    3>"$folder/display" 2>"$folder/xvfb.log" &
  xvfbPid=$!
  waitFor 20 test -s "$folder/display" || return 1
  export DISPLAY=":$(head -n1 "$folder/display")"
  unset WAYLAND_DISPLAY
  openbox >"$folder/openbox.log" 2>&1 &
  openboxPid=$!
  waitFor 20 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}
