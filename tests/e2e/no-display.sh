#!/usr/bin/env bash
# Started where no display can be opened, the desktop program says so on standard error and
# ends with status 0, as after any start-up error, instead of aborting inside the toolkit.
#
# usage: no-display.sh QUIETVAULT
set -euo pipefail

app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A display number that no X server here answers.
free=900
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done

failed=0
# case NAME VARIABLE=VALUE...: the program run with only these of the display variables set.
case_() {
  local name=$1 status=0
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR="$work" "$@" timeout 30 "$app" > "$work/out" 2> "$work/err" < /dev/null || status=$?
  if [ $status -ne 0 ] || [ -s "$work/out" ] || ! grep -q '^quietvault: no display could be opened' "$work/err"; then
    echo "FAIL ($name): status $status, standard output '$(cat "$work/out")', standard error:" >&2
    cat "$work/err" >&2
    failed=1
  fi
}

case_ 'no DISPLAY'
case_ 'a DISPLAY that no server answers' DISPLAY=":$free"
case_ 'the X platform asked for by name' QT_QPA_PLATFORM=xcb DISPLAY=":$free"
case_ 'a Wayland session with no compositor' XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-$free
case_ 'Wayland, then X, neither there' 'QT_QPA_PLATFORM=wayland;xcb'

[ $failed -eq 0 ] && echo ok
exit $failed
