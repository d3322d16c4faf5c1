#!/usr/bin/env bash
# Runs the Windows window's tests under Wine, on a private X server under a
# window manager, in a fresh Wine prefix:
#   run_under_wine.sh WINDOWS_BUILD_DIR [GTEST_ARGS...]
# Brings the cross-built test program up to date first (scripts/build-
# windows makes the build folder). Exits 77 (skipped) when Wine, the X
# server, the window manager or the cross-build is missing.
set -u
build="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in wine wineserver winepath Xvfb openbox; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
if ! [ -f "$build/CMakeCache.txt" ]; then
  echo "no cross-build in $build (scripts/build-windows makes it): skipped"
  exit 77
fi
cmake --build "$build" --target win32_window_tests -- -j4 >"${TMPDIR:-/tmp}/velumar-win32-build.log" 2>&1 || {
  cat "${TMPDIR:-/tmp}/velumar-win32-build.log"
  exit 1
}
program="$build/tests/ui/win32/win32_window_tests.exe"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velumar-win32.XXXXXX")"
cleanup() {
  WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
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
HOME="$scratch" openbox >"$scratch/wm.log" 2>&1 &
wm_pid=$!

export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEARCH=win64
# No installers of Mono or Gecko: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's own menus and boxes speak Japanese where the system has the locale.
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then export LANG=ja_JP.UTF-8; fi
wineboot --init >/dev/null 2>&1
wineserver --wait

# Real files for a job through the window, read back by xlrd afterwards.
jobs="$scratch/jobs"
mkdir -p "$jobs"
/usr/bin/python3 "$here/job_files.py" make "$jobs" || exit 1
cp "$jobs/target.xls" "$scratch/target-before.xls"
VELUMAR_WINDOW_JOB_FOLDER="$(winepath -w "$jobs" 2>/dev/null)"
export VELUMAR_WINDOW_JOB_FOLDER

wine "$program" "$@"
status=$?
if [ "$status" -eq 0 ] && ! cmp -s "$jobs/target.xls" "$scratch/target-before.xls"; then
  /usr/bin/python3 "$here/job_files.py" check "$jobs" || status=1
fi
exit "$status"
