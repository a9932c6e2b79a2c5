#!/usr/bin/env bash
# with_wm.sh WM COMMAND...: runs COMMAND on an X server of its own (Xvfb, on a
# display number the server picks as free) under the window manager WM
# (openbox or xfwm4), and ends both afterwards. COMMAND's status is the
# script's; 77 (skipped) when Xvfb or the window manager is not installed.
set -euo pipefail
wm=$1
shift
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
command -v "$wm" >/dev/null || { echo "$wm is not installed"; exit 77; }

work=$(mktemp -d)
xvfb_pid="" wm_pid=""
# The server goes first: the manager (and the session bus that xfwm4 runs
# under) then end with their connection.
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"

start_xvfb
unset WAYLAND_DISPLAY XAUTHORITY

case "$wm" in
  openbox) openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
  # xfwm4 reads its settings through xfconf, which needs a session bus.
  xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 & ;;
  *) "$wm" >"$work/wm.log" 2>&1 & ;;
esac
wm_pid=$!
# The manager is ready once it names itself on the root window.
if ! wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'; then
  echo "$wm did not start"
  cat "$work/wm.log"
  exit 1
fi
export PDXSCRIBE_WINDOW_MANAGER=$wm
status=0
"$@" || status=$?
exit "$status"
