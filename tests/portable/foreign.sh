#!/usr/bin/env bash
# The portable folder on a desktop it has never seen: a minimal Debian root (tests/portable/root.sh)
# holding only what the folder's README asks of a machine, and no fonts at all. There, as an
# ordinary user with an empty home folder and the folder read-only:
#   - quietvault-cli seals and opens, and its envelopes cross with this machine's quietvault-cli;
#   - quietvault opens its window on an X server of this machine (the socket is shared), its
#     letters are glyphs, not boxes (a row of W is far wider than a row of i), an envelope's
#     longest line takes one row of the window, and a text typed and sealed there opens here;
#   - the home folder is still empty afterwards.
# Screenshots of the window go to SHOTS as SUITE-glyphs.png and SUITE-envelope.png.
#
# usage: foreign.sh ARCHIVE SUITE HOST_CLI SHOTS
# Exit status 77: not root, or no mount and network namespaces to be had.
set -uo pipefail
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
archive=$(absolute "$1")
suite=$2
host_cli=$(absolute "$3")
shots=$(absolute "$4")
here=$(cd "$(dirname "$0")" && pwd)
step=start
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL ($suite, $step): $*" >&2; exit 1; }

if [ -z "${QV_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "a root needs root to make and to enter (mmdebstrap, chroot, bind mounts)"
  unshare -m -n --propagation private true 2> /dev/null || skip "no private mount and network namespaces here (unshare -m -n failed)"
  for tool in Xvfb xdotool xclip import convert compare chroot; do
    command -v $tool > /dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
  done
  [ -f "$archive" ] || fail "no archive at $archive"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tar -C "$work" -xzf "$archive" || fail "tar could not unpack $archive"
  folder=$work/$(basename "$archive" .tar.gz)
  # The machine gets exactly what the README asks for, and fontconfig's own tools, which every
  # desktop has: they keep the system's font caches, without which any program that uses
  # fontconfig writes caches of its own into the home folder.
  read -ra packages <<< "$(sed -n 's/^ *sudo apt install //p' "$folder/README")"
  [ ${#packages[@]} -gt 0 ] || fail "the folder's README names no packages to install"
  [ "$(sed -n 's/^ *sudo apt install //p' "$here/../../README.md")" = "${packages[*]}" ] \
    || fail "README.md and the folder's README name different packages for the machine"
  packages+=(fontconfig)
  step="the $suite root"
  root=$(bash "$here/root.sh" "$suite" "${packages[@]}") || fail "no $suite root"
  QV_IN_NAMESPACE=1 QV_FOLDER=$folder QV_ROOT=$root QV_WORK=$work \
    unshare -m -n --propagation private bash "$0" "$@"
  exit $?
fi

# From here on inside the namespaces: the root read-only, a fresh home, /tmp and the folder. The
# network namespace is empty: it keeps X servers that other programs started on this machine, and
# their abstract sockets, which X clients try first, away from the program.
folder=$QV_FOLDER
work=$QV_WORK
mnt=$work/mnt
mkdir "$mnt" "$work/home"
mount --bind "$QV_ROOT" "$mnt" && mount -o remount,bind,ro "$mnt" || fail "could not mount the root read-only"
mount -t proc proc "$mnt/proc" && mount --rbind /dev "$mnt/dev" || fail "could not mount /proc and /dev"
mount -t tmpfs -o mode=1777 tmpfs "$mnt/tmp" || fail "could not mount /tmp"
mount -t tmpfs -o mode=755 tmpfs "$mnt/home" && install -d -o 1000 -g 1000 -m 700 "$mnt/home/user" \
  || fail "could not make the home folder"
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
mkdir -p "$mnt/tmp/.X11-unix" "$mnt/tmp/carried folder/quietvault"
mount --bind /tmp/.X11-unix "$mnt/tmp/.X11-unix" || fail "could not share the X socket"
mount --bind "$folder" "$mnt/tmp/carried folder/quietvault" \
  && mount -o remount,bind,ro "$mnt/tmp/carried folder/quietvault" || fail "could not mount the folder"
install -d -o 1000 -g 1000 -m 700 "$mnt/tmp/runtime"
inside=/tmp/carried\ folder/quietvault
# A user's session: no variables of ours, an ordinary user, started from the root folder.
in_root() {
  chroot "$mnt" /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups /usr/bin/env -i HOME=/home/user USER=user LANG=C.UTF-8 \
    PATH=/usr/bin:/bin DISPLAY="${DISPLAY:-}" XDG_RUNTIME_DIR=/tmp/runtime sh -c 'cd / && exec "$@"' sh "$@"
}
echo "$(in_root cat /etc/debian_version), fonts: $(in_root sh -c 'ls /usr/share/fonts/*/* 2> /dev/null | wc -l')"

printf 'first pass phrase\n' > "$work/pass"
printf 'Meet me at the old mill\nat nine, bring the map & 2 lamps.' > "$work/typed"

step='quietvault-cli'
in_root "$inside/quietvault-cli" --version > /dev/null || fail "quietvault-cli does not start"
in_root "$inside/quietvault-cli" seal --text --passphrase-fd 3 3< "$work/pass" < "$work/typed" > "$work/cli.env" \
  || fail "quietvault-cli seal failed"
"$host_cli" open --text --strict --passphrase-fd 3 3< "$work/pass" < "$work/cli.env" | cmp -s - "$work/typed" \
  || fail "this machine's quietvault-cli does not open the root's envelope to the text"
"$host_cli" seal --passphrase-fd 3 3< "$work/pass" < "$host_cli" > "$work/host.env"
in_root "$inside/quietvault-cli" open --strict --passphrase-fd 3 3< "$work/pass" < "$work/host.env" | cmp -s - "$host_cli" \
  || fail "the root's quietvault-cli does not open this machine's envelope of a binary file"

# The desktop program, from here on.
app_pid=
xvfb_pid=
clip_pid=
cleanup() {
  local status=$?
  trap - EXIT
  [ $status -ne 0 ] && [ -s "$work/app.log" ] && { echo "--- quietvault's output:" >&2; cat "$work/app.log" >&2; }
  if [ $status -ne 0 ] && [ -n "$xvfb_pid" ]; then
    import -window root "$shots/$suite-failure.png" 2> /dev/null
    for picture in "$work"/*.png; do [ -f "$picture" ] && cp "$picture" "$shots/$suite-failure-$(basename "$picture")"; done
    echo "--- screenshots: $shots/$suite-failure*.png" >&2
  fi
  for pid in $app_pid $clip_pid $xvfb_pid; do kill "$pid" 2> /dev/null; done
  for pid in $app_pid $clip_pid $xvfb_pid; do wait "$pid" 2> /dev/null; done
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
deadline=$((SECONDS + 150))
poll() {
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ $SECONDS -lt $limit ] && [ $SECONDS -lt $deadline ] || fail "timed out: $what"
    sleep 0.1
  done
}

step=Xvfb
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
poll 20 "Xvfb to start" grep -q '^[0-9][0-9]*$' "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")

step='quietvault starts'
in_root "$inside/quietvault" > "$work/app.log" 2>&1 &
app_pid=$!
main_window() {
  kill -0 "$app_pid" 2> /dev/null || fail "quietvault ended at start: $(cat "$work/app.log")"
  xdotool search --onlyvisible --name '^quietVault$' 2> /dev/null | head -n 1 | grep .
}
poll 30 "the main window" main_window > /dev/null
main=$(main_window)
focus() { timeout 5 xdotool windowfocus --sync "$1" || fail "could not focus window $1"; }
focus "$main"

# The ink that typing left in the window: the bounding box of what changed against the empty
# window, as WIDTHxHEIGHT.
shot() { import -window "$main" "$1" 2> /dev/null || fail "no screenshot of the window"; }
ink() {
  convert "$work/empty.png" "$1" -compose difference -composite -threshold 30% -format '%@' info: 2> /dev/null \
    | sed 's/+.*//'
}
# A busy machine draws late: a shot counts once the next, 0.3 s later, shows the same pixels and,
# after typing, differs from the empty window (for 15 s at most; the checks then judge what stands).
settled_shot() {  # settled_shot NAME: $work/NAME.png
  local limit=$((SECONDS + 15)) same
  shot "$work/$1.png"
  while [ $SECONDS -lt $limit ]; do
    sleep 0.3
    shot "$work/next.png"
    same=$(compare -metric AE "$work/$1.png" "$work/next.png" null: 2>&1)
    mv "$work/next.png" "$work/$1.png"
    [ "$same" = 0 ] && { [ "$1" = empty ] || [ "$(ink "$work/$1.png")" != 0x0 ]; } && return
  done
}
clear_window() { focus "$main"; xdotool key ctrl+a BackSpace; sleep 0.5; }
type_and_measure() {
  focus "$main"
  xdotool type --delay 5 "$1"
  settled_shot "$2"
  ink "$work/$2.png"
}
settled_shot empty

# Glyphs, not boxes: in a narrow sans-serif a W is about four times as wide as an i, where the
# boxes of a missing font are all one width.
step='letters are glyphs'
wide=$(type_and_measure WWWWWWWWWWWWWWWWWWWW wide)
clear_window
narrow=$(type_and_measure iiiiiiiiiiiiiiiiiiii narrow)
clear_window
echo "ink of 20 W: $wide, of 20 i: $narrow"
[[ $wide =~ ^[0-9]+x[0-9]+$ && $narrow =~ ^[0-9]+x[0-9]+$ ]] || fail "no text drawn: 20 W left '$wide', 20 i '$narrow'"
[ "${wide%x*}" -ge 100 ] || fail "20 W are only ${wide%x*} pixels wide"
[ $((${wide%x*} * 10)) -ge $((${narrow%x*} * 25)) ] \
  || fail "20 W (${wide%x*} px) are not much wider than 20 i (${narrow%x*} px): the letters are boxes"

# An envelope's longest line, pasted, takes one row: as high as a short line with the tallest
# and deepest letters, not two rows.
step='an envelope line takes one row'
head -c 600 /dev/urandom | base64 -w0 | head -c 600 \
  | "$host_cli" seal --text --passphrase-fd 3 3< "$work/pass" > "$work/long.env"
tr -d '\r' < "$work/long.env" | awk 'NR > 1 && length($0) > length(longest) { longest = $0 } END { printf "%s", longest }' > "$work/line"
reference=$(type_and_measure 'Wgjy|' reference)
clear_window
xclip -quiet -selection clipboard < "$work/line" 2> /dev/null &
clip_pid=$!
offered() { timeout 5 xclip -o -selection clipboard 2> /dev/null | cmp -s - "$work/line"; }
poll 10 "xclip to offer the line" offered
focus "$main"
xdotool key ctrl+v
settled_shot line
line=$(ink "$work/line.png")
echo "ink of a $(wc -c < "$work/line")-character envelope line: $line, of 'Wgjy|': $reference"
[ "${line#*x}" -le $((${reference#*x} * 3 / 2)) ] \
  || fail "a $(wc -c < "$work/line")-character envelope line is ${line#*x} pixels high, a row is ${reference#*x}: it wraps"
clear_window
kill $clip_pid 2> /dev/null; wait $clip_pid 2> /dev/null; clip_pid=

# Sealed in the window, copied, opened here.
step='Encrypt in the window'
xdotool type --delay 10 'Meet me at the old mill'
xdotool key Return
xdotool type --delay 10 'at nine, bring the map & 2 lamps.'
xdotool key alt+e
dialog_window() { xdotool search --onlyvisible --name '^Enter Encryption Code$' 2> /dev/null | head -n 1 | grep .; }
poll 15 "the passphrase dialog" dialog_window > /dev/null
dialog=$(dialog_window)
sleep 0.5
shot_dialog() { import -window "$dialog" "$shots/$suite-dialog.png" 2> /dev/null; }
focus "$dialog"
xdotool type --delay 10 "$(head -n 1 "$work/pass")"
shot_dialog
xdotool key Return
poll 15 "the passphrase dialog to close" sh -c "! xdotool search --onlyvisible --name '^Enter Encryption Code\$' > /dev/null 2>&1"
focus "$main"
sleep 0.7
shot "$shots/$suite-envelope.png"
cp "$work/wide.png" "$shots/$suite-glyphs.png"
cp "$work/line.png" "$shots/$suite-line.png"
xdotool key ctrl+c
envelope() { timeout 5 xclip -o -selection clipboard > "$work/window.env" 2> /dev/null && grep -q '^Hi, this is quietvault\.' "$work/window.env"; }
poll 15 "the envelope on the clipboard" envelope
"$host_cli" open --text --strict --passphrase-fd 3 3< "$work/pass" < "$work/window.env" | cmp -s - "$work/typed" \
  || fail "the window's envelope does not open here to the typed text: $(cat "$work/window.env")"

step='File, Exit'
xdotool key alt+f x
poll 10 "quietvault to end" sh -c "! kill -0 $app_pid 2> /dev/null"
wait $app_pid || fail "quietvault ended with status $?"
app_pid=

step='the home folder'
written=$(cd "$mnt/home/user" && find . -mindepth 1 | sort)
[ -z "$written" ] || fail "quietvault wrote into the home folder: $written"
grep -i 'fontconfig' "$work/app.log" && fail "fontconfig complained"
echo "quietvault's output: $(cat "$work/app.log")"
echo ok
