#!/usr/bin/env bash
# The desktop program under a window manager (openbox on Xvfb at 96 dpi), where frames, focus
# and placement behave as on a desktop: every window centred by its frame, the same way at
# every showing; the settings dialog at its own size and place each time; the main window
# active again after a save that replaced a file; and nothing left in the user's home after a
# run that used both file dialogs, whether it ends by its close box or by File, Exit.
#
# usage: window-manager.sh QUIETVAULT [DIR]
# DIR, if given, receives a screenshot of the screen when a step fails.
set -euo pipefail

app=$1
shots=${2:-}

step=start
fail() {
  echo "FAIL ($step): $*" >&2
  exit 1
}
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
app_pid=
cleanup() {
  local status=$?
  trap - EXIT
  if [ $status -ne 0 ] && [ -n "$shots" ] && [ -n "$xvfb_pid" ] && command -v import > /dev/null; then
    import -window root "$shots/e2e-window-manager-failure.png" 2> /dev/null \
      && echo "--- screenshot: $shots/e2e-window-manager-failure.png" >&2
  fi
  [ $status -ne 0 ] && [ -s "$work/app.log" ] && { echo "--- quietvault's output:" >&2; cat "$work/app.log" >&2; }
  for pid in $app_pid $wm_pid $xvfb_pid; do kill "$pid" 2> /dev/null || true; done
  for pid in $app_pid $wm_pid $xvfb_pid; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

deadline=$((SECONDS + 150))
poll() {
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $limit ] || fail "timed out: $what"
    [ $SECONDS -lt $deadline ] || fail "out of time: $what"
    sleep 0.05
  done
}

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
unset WAYLAND_DISPLAY QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
mkdir -m 700 "$work/runtime" "$work/wm-home" "$work/home" "$work/files"
export XDG_RUNTIME_DIR=$work/runtime

# The window manager keeps its own files in a home of its own.
HOME=$work/wm-home openbox --sm-disable > "$work/wm.log" 2>&1 &
wm_pid=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
poll 20 "openbox to start" wm_ready

visible() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1 | grep .; }
wait_window() {
  poll 15 "window '$1'" visible "$1" > /dev/null
  visible "$1"
}
unmapped() { ! xwininfo -id "$1" 2> /dev/null | grep -q IsViewable; }
wait_gone() { poll 15 "window '$2' to close" unmapped "$1"; }
active_is() { [ "$(xdotool getactivewindow 2> /dev/null)" = "$1" ]; }

# "x y width height" of the client area, and of the frame around it, once the frame is there.
client() {
  local info
  info=$(xwininfo -id "$1")
  echo "$(sed -n 's/^ *Absolute upper-left X: *//p' <<< "$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<< "$info")" \
    "$(sed -n 's/^ *Width: *//p' <<< "$info") $(sed -n 's/^ *Height: *//p' <<< "$info")"
}
framed() { xprop -id "$1" _NET_FRAME_EXTENTS 2> /dev/null | grep -q '= '; }
frame() {
  local x y w h left right top bottom
  poll 5 "the frame of window $1" framed "$1"
  read -r x y w h <<< "$(client "$1")"
  IFS=', ' read -r left right top bottom <<< "$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p')"
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}
# Waits until the window stops moving (the window manager maps, frames and places it, which
# takes a while on a busy machine), then prints its frame: the same reading five times running.
settled_frame() {
  local before after same=0
  before=$(frame "$1")
  for _ in $(seq 40); do
    sleep 0.15
    after=$(frame "$1")
    if [ "$after" = "$before" ]; then
      same=$((same + 1))
      [ $same -ge 4 ] && break
    else
      same=0
      before=$after
    fi
  done
  echo "$after"
}
# Fails unless the frame "x y w h" stands in the middle of the 1024x768 screen (to a pixel).
centred() {
  local x y w h dx dy
  read -r x y w h <<< "$2"
  dx=$((2 * x + w - 1024))
  dy=$((2 * y + h - 768))
  [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ] || fail "$1 is not centred by its frame: frame $w x $h at $x,$y"
}

start_app() {
  # A new user's home, and every per-user folder under it, as the XDG defaults put them.
  env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" \
    "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  main_window() {
    kill -0 "$app_pid" 2> /dev/null || fail "quietvault ended at start: $(cat "$work/app.log")"
    xdotool search --all --onlyvisible --pid "$app_pid" --name '^quietVault$' 2> /dev/null | head -n 1 | grep .
  }
  poll 20 "the main window" main_window > /dev/null
  main=$(main_window)
  poll 10 "the main window to be active" active_is "$main"
}

ended_ok() {
  ended() { ! kill -0 "$app_pid" 2> /dev/null; }
  poll 10 "quietvault to end $1" ended
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ $status -eq 0 ] || fail "quietvault ended $1 with status $status"
}

home_empty() {
  local left
  left=$(cd "$work/home" && find . -mindepth 1 | head -n 20)
  [ -z "$left" ] || fail "the run left files in the user's home: $left"
}

# Shows a dialog by KEYS from the main window twice, closing it with CLOSE each time; prints the
# frame of each showing.
show_twice() {
  local keys=$1 title=$2 close=$3 dialog
  for _ in 1 2; do
    poll 5 "the main window to be active before '$title'" active_is "$main"
    xdotool key $keys
    dialog=$(wait_window "$title")
    settled_frame "$dialog"
    xdotool key $close
    wait_gone "$dialog" "$title"
  done
}

step='the main window'
start_app
centred 'the main window' "$(settled_frame "$main")"

for dialog in 'alt+e|Enter Encryption Code|Escape' 'alt+h a|About quietVault|Return' \
  'alt+h b|About Blowfish Encryption|Return' 'alt+h u|Using quietVault|Return'; do
  IFS='|' read -r keys title close <<< "$dialog"
  step="'$title' at its first and second showing"
  mapfile -t frames < <(show_twice "$keys" "$title" "$close")
  [ "${frames[0]}" = "${frames[1]}" ] || fail "first frame ${frames[0]}, then ${frames[1]}"
  centred "'$title'" "${frames[0]}"
done

# The settings dialog: 298 x 163 with its frame, at 225,157, every time. Cancel by its access key.
step='the settings dialog at its first, second and third showing'
for showing in 1 2 3; do
  poll 5 "the main window to be active" active_is "$main"
  xdotool key alt+s
  settings=$(wait_window 'quietVault Settings')
  f=$(settled_frame "$settings")
  [ "$f" = "225 157 298 163" ] || fail "showing $showing: frame '$f', expected 298 x 163 at 225,157"
  if [ $showing -lt 3 ]; then
    xdotool key alt+c
  else
    # Encryption Destination: File (the focus starts on its checked item), then OK.
    xdotool key Down Down Return
  fi
  wait_gone "$settings" 'quietVault Settings'
done

# Encrypt with destination File onto a file that exists: the save dialog asks before replacing
# it, and once it is confirmed the main window has the keyboard again.
step='Encrypt to a file that exists, replace confirmed'
printf 'old content\n' > "$work/files/sealed.txt"
poll 5 "the main window to be active" active_is "$main"
xdotool type --delay 10 'a message for the file'
xdotool key alt+e
dialog=$(wait_window 'Enter Encryption Code')
xdotool type --delay 10 'a pass phrase'
xdotool key Return
wait_gone "$dialog" 'Enter Encryption Code'
# The save dialog and its question carry no title of their own: each is the window that takes
# the keyboard next.
active_other() { local w; w=$(xdotool getactivewindow 2> /dev/null) && ! grep -q -x -e "$main" "${@/#/-e}" <<< "$w" && echo "$w"; }
# (The passphrase dialog, just gone, may still be reported active for a moment.)
poll 10 "the save dialog to be active" active_other "$dialog" > /dev/null
save=$(active_other "$dialog")
xdotool type --delay 10 "$work/files/sealed.txt"
xdotool key Return
poll 10 "the question before replacing" active_other "$save" > /dev/null
sleep 0.3
xdotool key alt+y
sealed() { head -n 1 "$work/files/sealed.txt" | grep -q '^Hi, this is quietvault\.'; }
poll 10 "the envelope in the file" sealed
poll 5 "the main window to be active again" active_is "$main"

# The close box (Alt+F4 is openbox's Close) ends the run; nothing is left in the home folder.
step='closed by the close box'
xdotool key alt+F4
ended_ok 'by its close box'
home_empty

# Again, with the open dialog, and out by File, Exit.
step='File, Exit after the open dialog'
start_app
xdotool key ctrl+e
open=$(wait_window 'Open a file containing data to encrypt')
xdotool key Escape
wait_gone "$open" 'the open dialog'
poll 5 "the main window to be active" active_is "$main"
xdotool key alt+f x
ended_ok 'by File, Exit'
home_empty

echo ok
