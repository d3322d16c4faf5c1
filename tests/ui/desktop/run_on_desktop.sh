#!/usr/bin/env bash
# Runs a test program on a private X server under a window manager:
#   run_on_desktop.sh WINDOW_MANAGER PROGRAM [ARGS...]
# Exits 77 (skipped) when the X server or the window manager is missing.
set -u
wm="$1"
shift
for tool in Xvfb "$wm"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done

scratch="$(mktemp -d)"
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
x_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if ! [ -s "$scratch/display" ]; then
  echo "Xvfb did not start:"
  cat "$scratch/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n1 "$scratch/display")"
export HOME="$scratch"  # the window manager's settings start fresh
case "$wm" in
  # xfwm4 reads its settings over a session bus; without a compositor it
  # stacks and focuses as on most desktops.
  xfwm4)
    if ! command -v dbus-run-session >/dev/null; then
      echo "dbus-run-session is not installed: skipped"
      exit 77
    fi
    dbus-run-session -- xfwm4 --compositor=off >"$scratch/wm.log" 2>&1 &
    ;;
  *) "$wm" >"$scratch/wm.log" 2>&1 & ;;
esac
wm_pid=$!

# The program waits for the window manager itself.
QT_QPA_PLATFORM=xcb "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "--- window manager's output"
  cat "$scratch/wm.log"
fi
exit "$status"
