#!/usr/bin/env bash
# quietvault.exe under Wine on a private X server, driven with keys as a user drives it: xdotool
# types, xclip reads and fills the clipboard Wine shares with X, quietvault-cli here checks the
# envelopes, and the Wine prefix's registry and AppData folders are compared before and after.
#
#   desktop.sh STATE LINUX-CLI WINDOWS-BUILD SHOTS
# SHOTS receives screenshots of the window at each stage (docs/screenshots has a choice of them).
set -euo pipefail
. "$(dirname "$0")/common.sh"
use_prefix "$1"
lin=$(realpath "$2")
need_build "$3"
exe=$(realpath "$3")/app/quietvault.exe
shots=$(realpath -m "$4")
[ -f "$exe" ] || fail "no $exe"
for tool in Xvfb openbox xdotool xclip xwininfo import; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done
mkdir -p "$shots"

step=start
work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  trap - EXIT
  if [ $status -ne 0 ]; then
    echo "FAILED at: $step" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$shots/failure.png" 2> /dev/null && echo "screenshot: $shots/failure.png" >&2
    [ -s "$work/app.log" ] && { echo "--- quietvault.exe's output:" >&2; tail -n 30 "$work/app.log" >&2; }
  fi
  wineserver -k 2> /dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

deadline=$((SECONDS + 420))
poll() {  # poll SECONDS DESCRIPTION COMMAND...
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $limit ] || fail "timed out: $what"
    [ $SECONDS -lt $deadline ] || fail "out of time: $what"
    sleep 0.2
  done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
poll 20 "Xvfb to start" grep -q '^[0-9][0-9]*$' "$work/display"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
openbox --sm-disable > /dev/null 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
poll 20 "openbox to start" wm_ready

# What the program must leave alone: the prefix's registry (flushed by wineserver -w) and the
# user's AppData folders.
snapshot() {
  wineserver -w
  grep -h '^\[' "$WINEPREFIX"/system.reg "$WINEPREFIX"/user.reg | sed 's/ [0-9]*$//' | sort > "$work/keys.$1"
  (cd "$WINEPREFIX/drive_c/users" && find . -path '*/AppData/*' | sort) > "$work/appdata.$1"
}
snapshot before

printf 'first pass phrase\n' > "$work/pass1"
printf 'other pass phrase\n' > "$work/pass2"
passphrase() { head -n 1 "$1"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
clipboard() { timeout 5 xclip -o -selection clipboard 2> /dev/null; }
visible() { xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1 | grep .; }
wait_window() {
  poll 30 "window '$1'" visible "$1" > /dev/null
  visible "$1"
}
unmapped() { ! xwininfo -id "$1" 2> /dev/null | grep -q IsViewable; }
wait_gone() { poll 30 "window '$2' to close" unmapped "$1"; }
focus() { timeout 10 xdotool windowactivate --sync "$1" > /dev/null 2>&1 || timeout 5 xdotool windowfocus --sync "$1"; }
shot() { import -window "$main" "$shots/$1.png" 2> /dev/null || fail "screenshot $1"; }

step='the window opens'
(cd "$work" && exec wine "$exe") > "$work/app.log" 2>&1 &
pids+=($!)
main=$(wait_window '^quietVault$')
focus "$main"
shot windows-main-window

enter_passphrase() {
  local dialog
  dialog=$(wait_window '^Enter Encryption Code$')
  focus "$dialog"
  xdotool type --delay 20 "$(passphrase "$1")"
  xdotool key Return
  wait_gone "$dialog" 'Enter Encryption Code'
  focus "$main"
}
# The window's whole text, copied with Ctrl+C and nothing selected, as the clipboard gives it.
# xclip returns once it owns the clipboard, and serves it until Wine takes it over; only a text
# that the clipboard really gave, and not the marker, counts (a moment with no owner gives none).
window_text() {
  printf 'nothing yet' | xclip -selection clipboard -i 2> /dev/null
  focus "$main"
  xdotool key ctrl+c
  changed() { clipboard > "$1" && ! cmp -s "$1" <(printf 'nothing yet'); }
  poll 15 "the window's text on the clipboard" changed "$1"
}
put_clipboard() {
  xclip -quiet -selection clipboard < "$1" 2> /dev/null &
  pids+=($!)
  offered() { clipboard | cmp -s - "$1"; }
  poll 10 "xclip to offer the text" offered "$1"
}
# Line ends as text travels between the programs: the comparison is of the lines themselves.
same_text() { cmp -s <(tr -d '\r' < "$1") <(tr -d '\r' < "$2"); }

step='typed text, Encrypt'
printf 'Meet me at the old mill\nat nine, bring the map & 2 lamps.' > "$work/typed"
# A freshly started Wine may drop the first keys while it settles: the text is checked as the
# window holds it, and typed once more after Clear when it came out otherwise.
for attempt in 1 2; do
  focus "$main"
  xdotool type --delay 20 'Meet me at the old mill'
  xdotool key Return
  xdotool type --delay 20 'at nine, bring the map & 2 lamps.'
  window_text "$work/window.typed"
  same_text "$work/window.typed" "$work/typed" && break
  [ $attempt = 1 ] || fail "the window holds '$(cat -A "$work/window.typed")' after typing"
  xdotool key alt+c
  sleep 1
done
xdotool key alt+e
enter_passphrase "$work/pass1"
shot windows-sealed-message
window_text "$work/window.env"
"$lin" seal --text --passphrase-file "$work/pass1" < "$work/typed" > "$work/linux.env"
same_text "$work/window.env" "$work/linux.env" \
  || fail "the window's envelope differs from quietvault-cli's:"$'\n'"$(cat "$work/window.env")"$'\n'"---"$'\n'"$(cat "$work/linux.env")"

step='Decrypt'
xdotool key alt+d
enter_passphrase "$work/pass1"
window_text "$work/window.txt"
same_text "$work/window.txt" "$work/typed" || fail "Decrypt gave '$(cat -A "$work/window.txt")'"

step='Decrypt from Clipboard, an envelope put there by xclip'
printf 'Dear Ann,\nthe caf\xc3\xa9 at 10, not 11.\nBob' > "$work/letter.txt"
"$lin" seal --text --passphrase-file "$work/pass2" < "$work/letter.txt" > "$work/letter.env"
put_clipboard "$work/letter.env"
focus "$main"
xdotool key alt+f Right d
enter_passphrase "$work/pass2"
window_text "$work/letter.opened"
same_text "$work/letter.opened" "$work/letter.txt" || fail "Decrypt from Clipboard gave '$(cat -A "$work/letter.opened")'"

step='a quoted envelope'
sed 's/^/> /' "$work/letter.env" > "$work/quoted.env"
put_clipboard "$work/quoted.env"
focus "$main"
xdotool key alt+f Right d
enter_passphrase "$work/pass2"
window_text "$work/quoted.opened"
same_text "$work/quoted.opened" "$work/letter.txt" || fail "the quoted envelope gave '$(cat -A "$work/quoted.opened")'"

step='a damaged envelope asks'
# One body character less: the count no longer matches, and the program asks before it opens.
awk 'NR == 2 { $0 = substr($0, 2) } { print }' "$work/letter.env" > "$work/damaged.env"
put_clipboard "$work/damaged.env"
focus "$main"
xdotool key alt+f Right d
enter_passphrase "$work/pass2"
question=$(wait_window '^Damaged Message$')
import -window "$question" "$shots/windows-damaged-question.png" 2> /dev/null || true
focus "$question"
xdotool key n
wait_gone "$question" 'Damaged Message'

step='Encrypt File and Decrypt File, to files'
head -c 100000 /dev/urandom > "$work/data.bin"
focus "$main"
xdotool key alt+s
settings=$(wait_window '^quietVault Settings$')
focus "$settings"
# Encryption Destination: Window, Clipboard, File; then Decryption Destination the same way.
xdotool key Down Down Tab Tab Tab Tab Down Down
shot windows-settings-dialog || true
import -window "$settings" "$shots/windows-settings-dialog.png" 2> /dev/null || true
xdotool key Return
wait_gone "$settings" 'quietVault Settings'
choose_file() {  # choose_file TITLE-REGEX PATH
  local dialog
  dialog=$(wait_window "$1")
  focus "$dialog"
  xdotool key ctrl+a
  xdotool type --delay 10 "$(winpath "$2")"
  xdotool key Return
  wait_gone "$dialog" "$1"
}
focus "$main"
xdotool key ctrl+e
choose_file '^Open a file containing data to encrypt$' "$work/data.bin"
enter_passphrase "$work/pass1"
choose_file 'Save' "$work/data.env"
poll 60 "the sealed file" test -s "$work/data.env"
"$lin" seal --passphrase-file "$work/pass1" "$work/data.bin" > "$work/data.linux.env"
sleep 1
# The same envelope as quietvault-cli's; the desktop program's file has a zero byte after it, as
# on Linux.
size=$(stat -c %s "$work/data.linux.env")
head -c "$size" "$work/data.env" | cmp -s - "$work/data.linux.env" \
  && [ "$(tail -c +$((size + 1)) "$work/data.env" | tr -d '\0' | wc -c)" = 0 ] \
  || fail "Encrypt File's envelope differs from quietvault-cli's: $(cmp "$work/data.env" "$work/data.linux.env" 2>&1)"
"$lin" open --passphrase-file "$work/pass1" "$work/data.env" | cmp -s - "$work/data.bin" \
  || fail "quietvault-cli does not open Encrypt File's envelope to the file's bytes"
focus "$main"
xdotool key ctrl+d
choose_file '^Open a file containing data to decrypt$' "$work/data.env"
enter_passphrase "$work/pass1"
choose_file 'Save' "$work/data.back"
poll 60 "the opened file" test -s "$work/data.back"
sleep 1
cmp -s "$work/data.back" "$work/data.bin" || fail "Decrypt File did not give the bytes back"

step='File, Exit'
focus "$main"
xdotool key alt+f x
ended() { ! visible '^quietVault$' > /dev/null; }
poll 20 "quietvault.exe to end" ended

step='nothing written behind the user'
snapshot after
new_keys=$(comm -13 "$work/keys.before" "$work/keys.after" | grep -iv '\\\\Wine\\\\\|^\[Software\\\\Wine' || true)
[ -z "$new_keys" ] || fail "registry keys written: $new_keys"
new_files=$(comm -13 "$work/appdata.before" "$work/appdata.after")
[ -z "$new_files" ] || fail "written to AppData: $new_files"
echo ok
