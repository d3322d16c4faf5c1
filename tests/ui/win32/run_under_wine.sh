#!/usr/bin/env bash
# Runs the Windows window's tests under Wine, in a fresh Wine prefix, on a
# private X server under a window manager (../desktop/run_on_desktop.sh):
#   run_under_wine.sh WINDOWS_BUILD_DIR [GTEST_ARGS...]
# Brings the cross-built test program up to date first (scripts/build-
# windows makes the build folder). Exits 77 (skipped) when Wine, the X
# server, the window manager or the cross-build is missing.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
shift

if [ -z "${VELUMAR_ON_DESKTOP:-}" ]; then
  for tool in wine wineserver winepath wineboot; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed: skipped"
      exit 77
    fi
  done
  if ! [ -f "$build/CMakeCache.txt" ]; then
    echo "no cross-build in $build (scripts/build-windows makes it): skipped"
    exit 77
  fi
  log="$(mktemp)"
  if ! cmake --build "$build" --target win32_window_tests -- -j4 >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  # Again, on the desktop (which makes HOME a scratch folder of its own).
  VELUMAR_ON_DESKTOP=1 exec "$here/../desktop/run_on_desktop.sh" openbox "$here/run_under_wine.sh" "$build" "$@"
fi

scratch="$HOME"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEARCH=win64
# No installers of Mono or Gecko: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null' EXIT
# Linux's file names in UTF-8, and Wine's own menus and boxes in Japanese
# where the system has the locale.
export LANG=C.UTF-8 LC_ALL=
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then export LANG=ja_JP.UTF-8; fi
for attempt in 1 2; do
  wineboot --init >"$scratch/wineboot.log" 2>&1
  wineserver --wait
  [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
  echo "the Wine prefix was not made (attempt $attempt):"
  cat "$scratch/wineboot.log"
  rm -rf "$WINEPREFIX"
done

# Real files for a job through the window, read back by xlrd afterwards.
jobs="$scratch/jobs"
mkdir -p "$jobs"
/usr/bin/python3 "$here/job_files.py" make "$jobs" || exit 1
cp "$jobs/target.xls" "$scratch/target-before.xls"
VELUMAR_WINDOW_JOB_FOLDER="$(winepath -w "$jobs" 2>/dev/null)"
export VELUMAR_WINDOW_JOB_FOLDER

wine "$build/tests/ui/win32/win32_window_tests.exe" "$@"
status=$?
if [ "$status" -eq 0 ] && ! cmp -s "$jobs/target.xls" "$scratch/target-before.xls"; then
  /usr/bin/python3 "$here/job_files.py" check "$jobs" || status=1
fi
exit "$status"
