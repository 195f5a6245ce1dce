#!/usr/bin/env bash
# The desktop program as a user drives it: its own X server, keys from xdotool, the clipboard
# read and written by xclip, and quietvault-cli opening what the window sealed.
#
# usage: desktop.sh QUIETVAULT QUIETVAULT-CLI [DIR]
# DIR, if given, receives a screenshot of the screen when a step fails (when ImageMagick's
# import is installed).
set -euo pipefail

app=$1
cli=$2
shots=${3:-}

step=start
fail() {
  echo "FAIL ($step): $*" >&2
  exit 1
}

# The X server and the tools are declared dependencies: without them this is a failure, not a skip.
for tool in Xvfb xdotool xclip xwininfo; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
clip_pids=()
cleanup() {
  local status=$?
  trap - EXIT
  if [ $status -ne 0 ] && [ -n "${DISPLAY:-}" ] && [ -n "$xvfb_pid" ]; then
    echo "--- windows on screen:" >&2
    xdotool search --onlyvisible --name '' 2> /dev/null | while read -r w; do
      echo "  $w '$(xdotool getwindowname "$w" 2> /dev/null)'" >&2
    done
    if [ -n "$shots" ] && command -v import > /dev/null; then
      import -window root "$shots/e2e-failure.png" 2> /dev/null && echo "--- screenshot: $shots/e2e-failure.png" >&2
    fi
    [ -s "$work/app.log" ] && { echo "--- quietvault's output:" >&2; cat "$work/app.log" >&2; }
  fi
  for pid in $app_pid "${clip_pids[@]}" $xvfb_pid; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in $app_pid "${clip_pids[@]}" $xvfb_pid; do
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Every wait polls against one deadline for the whole script, well inside ctest's timeout, so
# the script always ends itself and its cleanup runs.
deadline=$((SECONDS + 120))
# poll SECONDS DESCRIPTION COMMAND...: runs COMMAND until it succeeds.
poll() {
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $limit ] || fail "timed out: $what"
    [ $SECONDS -lt $deadline ] || fail "out of time: $what"
    sleep 0.05
  done
}

# A private X server on a free display; -displayfd writes the number once it accepts clients.
# -noreset keeps it up between the program's runs, when no client is connected.
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
display_ready() {
  kill -0 "$xvfb_pid" 2> /dev/null || fail "Xvfb ended: $(cat "$work/xvfb.log")"
  grep -q '^[0-9][0-9]*$' "$work/display"
}
poll 20 "Xvfb to start" display_ready
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
unset WAYLAND_DISPLAY

printf 'first pass phrase\n' > "$work/pass1"
printf 'other pass phrase\n' > "$work/pass2"
passphrase() { head -n 1 "$1"; }

clipboard() { timeout 5 xclip -o -selection clipboard 2> /dev/null; }

# The window that has NAME as its whole title and is on screen; its id on standard output.
visible() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1 | grep .; }
wait_window() {
  local id
  poll 15 "window '$1'" visible "$1" > /dev/null
  id=$(visible "$1")
  echo "$id"
}
unmapped() { ! xwininfo -id "$1" 2> /dev/null | grep -q IsViewable; }
wait_gone() { poll 15 "window '$2' to close" unmapped "$1"; }

# With no window manager nothing hands the focus back when a dialog closes, so every step gives
# it to the window it types into, as a click on it would.
focus() { timeout 5 xdotool windowfocus --sync "$1" || fail "could not focus window $1"; }

start_app() {
  step="quietvault $*"
  "$app" "$@" > "$work/app.log" 2>&1 &
  app_pid=$!
  main_window() {
    kill -0 "$app_pid" 2> /dev/null || fail "quietvault ended at start: $(cat "$work/app.log")"
    xdotool search --all --onlyvisible --pid "$app_pid" --name '^quietVault$' 2> /dev/null | head -n 1 | grep .
  }
  poll 20 "the main window" main_window > /dev/null
  main=$(main_window)
  focus "$main"
}

# Answers the passphrase dialog: whatever it remembers is selected, so typing replaces it.
enter_passphrase() {
  local dialog
  dialog=$(wait_window 'Enter Encryption Code')
  focus "$dialog"
  xdotool type --delay 10 "$(passphrase "$1")"
  xdotool key Return
  wait_gone "$dialog" 'Enter Encryption Code'
}

# The begin-tag line of an envelope for a text of n characters without carriage returns: the
# text's zero byte is sealed too, and zero bytes pad it to a multiple of 3.
begin_line() {
  local sealed=$(($1 + 1))
  local pad=$(((3 - sealed % 3) % 3))
  echo "Hi, this is quietvault. $((sealed + pad)) $pad"
}

# Waits until the clipboard holds an envelope and keeps it in FILE. Until then it is empty or
# holds another program's text.
wait_envelope() {
  has_envelope() { clipboard > "$1" && head -n 1 "$1" | grep -q '^Hi, this is quietvault\.'; }
  poll 15 "the envelope on the clipboard $2" has_envelope "$1"
}

# Opens an envelope file with quietvault-cli into OUT, failing with the tool's message.
cli_open() {
  "$cli" open --text --strict --passphrase-fd 3 3< "$2" < "$1" > "$3" 2> "$work/cli.err" \
    || fail "quietvault-cli could not open the envelope: $(cat "$work/cli.err")"$'\n'"$(cat "$1")"
}

# Text typed into the window, Encrypt by its access key, and the window's whole text copied
# with Ctrl+C and nothing selected: the envelope of exactly the typed text, line break included.
seal_in_window() {
  local envelope=$work/window.env
  step="Encrypt of the window's text${1:-}"
  xdotool type --delay 10 'Meet me at the old mill'
  xdotool key Return
  xdotool type --delay 10 'at nine, bring the map & 2 lamps.'
  printf 'Meet me at the old mill\nat nine, bring the map & 2 lamps.' > "$work/typed"
  xdotool key alt+e
  enter_passphrase "$work/pass1"
  focus "$main"
  xdotool key ctrl+c
  wait_envelope "$envelope" 'after Ctrl+C'
  [ "$(head -n 1 "$envelope" | tr -d '\r')" = "$(begin_line "$(wc -c < "$work/typed")")" ] \
    || fail "begin-tag line '$(head -n 1 "$envelope")' for a text of $(wc -c < "$work/typed") characters"
  grep -q 'Goodbye! SeeYouLater' "$envelope" || fail "no end tag in: $(cat "$envelope")"
  cli_open "$envelope" "$work/pass1" "$work/window.opened"
  cmp -s "$work/typed" "$work/window.opened" \
    || fail "the window's envelope opens to '$(cat -A "$work/window.opened")', typed was '$(cat -A "$work/typed")'"
}

# Encryption Destination set to Clipboard in the settings, then Edit, Encrypt From Clipboard
# seals another program's text in place on the clipboard.
seal_clipboard() {
  local settings envelope=$work/clipboard.env
  step='Settings, Encryption Destination Clipboard'
  xdotool key alt+s
  settings=$(wait_window 'quietVault Settings')
  focus "$settings"
  # The focus starts on the checked item of Encryption Destination, Window; Down moves the
  # choice to Clipboard, and Enter presses OK, the default button.
  xdotool key Down Return
  wait_gone "$settings" 'quietVault Settings'
  focus "$main"

  printf 'Dear Ann,\n\tthe caf\xc3\xa9 at 10, not 11.  \nBob' > "$work/clip.txt"
  xclip -quiet -selection clipboard < "$work/clip.txt" 2> /dev/null &
  clip_pids+=($!)
  offered() { clipboard | cmp -s - "$work/clip.txt"; }
  poll 10 "xclip to offer the text" offered

  step='Edit, Encrypt From Clipboard'
  # The Edit menu has no access key of its own: open File by its key and step right to Edit.
  xdotool key alt+f Right e
  enter_passphrase "$work/pass2"
  wait_envelope "$envelope" 'after Encrypt From Clipboard'
  kill -0 "$app_pid" 2> /dev/null || fail "quietvault ended while its envelope was read"
  cli_open "$envelope" "$work/pass2" "$work/clipboard.opened"
  cmp -s "$work/clip.txt" "$work/clipboard.opened" \
    || fail "the clipboard's envelope opens to '$(cat -A "$work/clipboard.opened")', sealed was '$(cat -A "$work/clip.txt")'"
}

# File, Exit by access keys ends the program at once, with status 0 and no question, whatever
# the window holds.
exit_by_menu() {
  step="File, Exit${1:-}"
  focus "$main"
  xdotool key alt+f x
  ended() { ! kill -0 "$app_pid" 2> /dev/null; }
  poll 20 "quietvault to end after File, Exit" ended
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ $status -eq 0 ] || fail "File, Exit ended quietvault with status $status"
}

start_app
seal_in_window
seal_clipboard
exit_by_menu

# Started with arguments, among them ones that the toolkit and most programs would act on (a
# platform, help, a file to load), the program opens the same empty window on this display and
# seals the same way.
printf 'a file named on the command line\n' > "$work/notes.txt"
start_app -platform offscreen --help "$work/notes.txt"
seal_in_window ', started with arguments'
exit_by_menu ', started with arguments'

echo ok
