#!/usr/bin/env bash
# cli.sh STATE LINUX-CLI WINDOWS-BUILD: quietvault-cli.exe under Wine next to quietvault-cli here.
# Same arguments, same input: the same exit status, the same bytes out, the same messages; and
# envelopes cross between the two byte for byte.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
use_prefix "$1"
lin=$(realpath "$2")
need_build "$3"
exe=$(realpath "$3")/cli/quietvault-cli.exe
[ -f "$exe" ] || fail "no $exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

win() { wine "$exe" "$@"; }

printf 'correct horse\n' > pass
printf 'hello\r\nworld\n' > text.txt
# Bytes that text mode on Windows would change: CR LF, a lone LF, Ctrl-Z, a zero byte.
printf 'a\r\nb\nc\x1ad\x00e\r' > tricky.bin
head -c 300000 /dev/urandom > random.bin
mkdir folder
: > empty.txt

# One invocation on both: status, standard output and standard error must agree.
#   same NAME STDIN-FILE ARGS...
same() {
  local name=$1 input=$2
  shift 2
  local ls ws
  set +e
  "$lin" "$@" < "$input" > "lin.out" 2> "lin.err"; ls=$?
  win "$@" < "$input" > "win.out" 2> "win.err"; ws=$?
  set -e
  [ "$ls" = "$ws" ] || fail "$name: status $ws on Windows, $ls here ($(cat win.err))"
  cmp -s lin.out win.out || fail "$name: standard output differs"
  cmp -s lin.err win.err || fail "$name: messages differ: '$(cat win.err)' against '$(cat lin.err)'"
  echo "same: $name (status $ls)"
}

same version /dev/null --version
same help /dev/null --help
same "seal --help" /dev/null seal --help
same "no arguments" /dev/null
same "unknown option" /dev/null seal --nonsense
same "two passphrase sources" /dev/null seal --passphrase-file pass --passphrase-fd 0
same "bad descriptor number" /dev/null seal --passphrase-fd x
same "seal text from standard input" text.txt seal --text --passphrase-file pass
same "seal binary from standard input" tricky.bin seal --passphrase-file pass
same "seal a named file" /dev/null seal --passphrase-file pass random.bin
same "missing input" /dev/null seal --passphrase-file pass no-such-file
same "missing passphrase file" /dev/null seal --passphrase-file no-such-pass text.txt
same "an empty file" /dev/null seal --passphrase-file pass empty.txt
same "a folder as input" /dev/null seal --passphrase-file pass folder
printf 'abc\n' > short
same "passphrase too short" /dev/null seal --passphrase-file short text.txt
"$lin" seal --passphrase-file pass -o tricky.env tricky.bin
same "open to standard output" tricky.env open --passphrase-file pass
same "open a named file" /dev/null open --passphrase-file pass tricky.env
printf 'wrong horse\n' > wrong
"$lin" seal --text --passphrase-file pass -o text.env text.txt
same "wrong passphrase, strict" /dev/null open --text --strict --passphrase-file wrong text.env
same "not an envelope" text.txt open --passphrase-file pass
# The passphrase as the first line of standard input, the envelope after it.
{ cat pass; cat tricky.env; } > both.txt
same "passphrase from descriptor 0" both.txt open --passphrase-fd 0

# Binary standard output really is binary: the bytes come back exactly.
win open --passphrase-file pass < tricky.env > back.bin
cmp tricky.bin back.bin || fail "binary through Windows' standard output changed"

# Envelopes cross, both ways, with -o and a name in any script.
name='Café – 日本.txt'
cp random.bin "$name"
win seal --passphrase-file pass -o "$name.env" "$name"
[ -f "$name.env" ] || fail "no '$name.env': the name did not survive the wide API"
"$lin" seal --passphrase-file pass "$name" | cmp - "$name.env" || fail "the envelope sealed on Windows differs"
"$lin" open --passphrase-file pass "$name.env" | cmp - random.bin || fail "Linux did not open Windows' envelope"
"$lin" seal --passphrase-file pass -o linux.env random.bin
win open --passphrase-file pass -o "$name.back" linux.env
cmp "$name.back" random.bin || fail "Windows did not open Linux's envelope"
echo "ok: envelopes cross, under the name '$name'"

# OUT is replaced only when the result is whole: a failure leaves it as it was.
printf 'keep me\n' > out.txt
set +e
win open --text --strict --passphrase-file wrong -o out.txt text.env 2> err.txt; status=$?
set -e
[ $status = 1 ] || fail "wrong passphrase into OUT: status $status"
[ "$(cat out.txt)" = "keep me" ] || fail "wrong passphrase into OUT: OUT changed"
win seal --passphrase-file pass -o out.txt text.txt
"$lin" seal --passphrase-file pass text.txt | cmp - out.txt || fail "OUT replaced: wrong bytes"
# A read-only OUT is refused with the reason, and keeps its bytes.
printf 'read only\n' > ro.txt
chmod 444 ro.txt
set +e
win seal --passphrase-file pass -o ro.txt text.txt 2> err.txt; status=$?
set -e
[ $status = 1 ] || fail "read-only OUT: status $status"
grep -q "ro.txt" err.txt || fail "read-only OUT: the message does not name it: $(cat err.txt)"
[ "$(cat ro.txt)" = "read only" ] || fail "read-only OUT: changed"
echo "ok: read-only OUT refused: $(cat err.txt)"
# An OUT another program holds open without sharing it: refused with the reason, kept whole, and
# written once that program lets it go.
printf 'locked\n' > locked.txt
mkfifo hold.in
wine "$(dirname "$exe")/../tests/hold_file.exe" locked.txt < hold.in > held.out 2> hold.err &
holder=$!
exec 7> hold.in
for _ in $(seq 150); do grep -q held held.out && break; sleep 0.2; done
grep -q held held.out || fail "hold_file did not take locked.txt: $(cat hold.err)"
set +e
win seal --passphrase-file pass -o locked.txt text.txt 2> err.txt; status=$?
set -e
[ $status = 1 ] || fail "locked OUT: status $status"
grep -q "cannot open 'locked.txt': it is open in another program" err.txt \
  || fail "locked OUT: the message does not say why: $(cat err.txt)"
[ "$(cat locked.txt)" = "locked" ] || fail "locked OUT: changed"
echo "ok: locked OUT refused: $(cat err.txt)"
exec 7>&-
wait $holder
rm -f hold.in held.out hold.err
win seal --passphrase-file pass -o locked.txt text.txt
"$lin" seal --passphrase-file pass text.txt | cmp - locked.txt || fail "OUT no longer locked: wrong bytes"
# Ctrl+C at the console's passphrase prompt: nothing typed is echoed, the program ends, OUT keeps
# its bytes and no temporary stays. (Under Wine the console goes with the program, so the echo
# coming back for the next program cannot be seen here.)
printf 'keep me\n' > out.txt
python3 "$here/console.py" wine "$exe" seal -o out.txt text.txt
[ "$(cat out.txt)" = "keep me" ] || fail "Ctrl+C at the prompt: OUT changed"
# Killed outright while it works (here while it spools standard input, whose size the begin tag
# must state first): the temporary, marked for deletion from the start, goes with the process.
# (The file layer's tests, which may run beside this one in the same prefix, keep theirs apart.)
temporaries() { find "$WINEPREFIX/drive_c" "$work" -path '*qv-fileio-test*' -prune -o -name '.*.tmp' -print 2> /dev/null; }
mkfifo feed
wine "$exe" seal --passphrase-file pass -o out.txt < feed &
sealer=$!
exec 8> feed
head -c 1000000 /dev/urandom >&8
for _ in $(seq 100); do [ -n "$(temporaries)" ] && break; sleep 0.1; done
[ -n "$(temporaries)" ] || fail "killed while it works: no temporary was ever seen, so the test shows nothing"
kill -KILL $sealer
wait $sealer 2> /dev/null || true
exec 8>&-
for _ in $(seq 100); do [ -z "$(temporaries)" ] && break; sleep 0.1; done
[ -z "$(temporaries)" ] || fail "killed while it works: left $(temporaries)"
[ "$(cat out.txt)" = "keep me" ] || fail "killed while it works: OUT changed"
rm -f feed
echo "ok: killed while it works, no temporary left and OUT kept"
# No temporary left behind in the folder.
leftover=$(ls -A | grep -v -E '^(pass|text\.txt|tricky\.(bin|env)|text\.env|out2\.txt|random\.bin|folder|empty\.txt|short|wrong|both\.txt|back\.bin|linux\.env|out\.txt|ro\.txt|locked\.txt|err\.txt|(lin|win)\.(out|err)|Café.*)$' || true)
[ -z "$leftover" ] || fail "left in the folder: $leftover"

# A FAT32 stick served by a user-space driver (fusefat), as Wine sees it: what is saved there,
# read back through a new handle before it is moved into place, is the envelope and the data.
if [ -r /dev/fuse ] && [ -w /dev/fuse ] && command -v fusefat > /dev/null; then
  mkdir stick
  truncate -s 64M fat.img
  mkfs.vfat -F 32 fat.img > /dev/null
  fusefat -o rw+ fat.img stick || fail "fusefat did not mount"
  trap 'fusermount -u "$work/stick" 2> /dev/null || umount -l "$work/stick" || true; rm -rf "$work"' EXIT
  head -c 68 random.bin > small.bin
  for f in small.bin random.bin; do
    win seal --passphrase-file pass -o "stick/$f.env" "$f" 2> err.txt || fail "seal onto the stick: $(cat err.txt)"
    "$lin" seal --passphrase-file pass "$f" | cmp - "stick/$f.env" || fail "the envelope on the stick differs ($f)"
    win open --passphrase-file pass -o "stick/$f" "stick/$f.env" 2> err.txt || fail "open onto the stick: $(cat err.txt)"
    cmp "$f" "stick/$f" || fail "the data opened onto the stick differs ($f)"
  done
  [ -z "$(ls -A stick | grep -v -E '^(small|random)\.bin(\.env)?$')" ] || fail "left on the stick: $(ls -A stick)"
  fusermount -u stick
  trap 'rm -rf "$work"' EXIT
  rm -rf stick fat.img small.bin
  echo "ok: saved onto a FAT32 stick served by fusefat"
fi

# No console: the passphrase cannot be asked for, and the program says so.
set +e
win seal text.txt < /dev/null > out2.txt 2> err.txt; status=$?
set -e
[ $status = 1 ] || fail "no console: status $status"
grep -q 'no terminal' err.txt || fail "no console: $(cat err.txt)"
echo ok
