#!/usr/bin/env bash
# with_weston.sh COMMAND...: runs COMMAND as a Wayland client (Qt's wayland
# platform) of a weston compositor of its own, and ends the compositor
# afterwards. COMMAND's status is the script's; 77 (skipped) only when weston
# is not installed: where it is, a compositor that does not start is a failure.
#
# Weston runs on its X11 back end inside an Xvfb of its own, not on the
# headless one: the headless back end of Debian 12's weston (10.0) has no seat,
# so no window is ever activated or given the keyboard, and input cannot reach
# a client at all. On Xvfb, real key presses and clicks (XTest, through
# DISPLAY) go to weston's output window and from there to the focused client
# as Wayland input, and the screen's pixels are weston's output.
set -euo pipefail
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }
command -v Xvfb >/dev/null || { echo "weston is installed but Xvfb is not: it runs on an Xvfb"; exit 1; }
command -v wl-paste >/dev/null || { echo "weston is installed but wl-clipboard is not"; exit 1; }

work=$(mktemp -d)
chmod 700 "$work"
xvfb_pid="" weston_pid=""
cleanup() {
  if [ -n "$weston_pid" ]; then kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"

start_xvfb
unset XAUTHORITY WAYLAND_DISPLAY WAYLAND_SOCKET

export XDG_RUNTIME_DIR="$work"
# No panel, no clock, no on-screen keyboard: only the program's windows.
printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nbackground-color=0xff404040\nanimation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n' >"$work/weston.ini"
weston --config="$work/weston.ini" --backend=x11-backend.so --use-pixman --width=1280 --height=1024 \
  --socket=wayland-test >"$work/weston.log" 2>&1 &
weston_pid=$!
if ! wait_for 30 test -S "$work/wayland-test"; then
  echo "weston did not start"
  cat "$work/weston.log"
  exit 1
fi
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland PDXSCRIBE_WINDOW_MANAGER=weston
status=0
"$@" || status=$?
[ "$status" -eq 0 ] || { echo "--- weston's log"; tail -n 30 "$work/weston.log"; }
exit "$status"
