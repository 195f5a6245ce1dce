#!/usr/bin/env bash
# quietvault-cli as scripts use it: pipes, files, no terminal.
#   pipes.sh CLI-SANITIZED CLI-PLAIN     memory is measured on the plain build, whose figures
#                                        are the program's own, not the sanitizers'
set -euo pipefail
cli=$1
plain=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'correct horse\n' > pass
fail() { echo "FAIL: $*" >&2; exit 1; }

# A pipe through sealing and opening gives the text back.
out=$(printf 'hello\nworld\n' | "$cli" seal --text --passphrase-file pass | "$cli" open --text --passphrase-file pass)
[ "$out" = $'hello\nworld' ] || fail "text round trip gave '$out'"

# Binary data through files, compared byte for byte.
head -c 300000 /dev/urandom > data.bin
"$cli" seal --passphrase-file pass -o env.txt data.bin
"$cli" open --passphrase-file pass -o back.bin env.txt
cmp data.bin back.bin || fail "binary round trip differs"
grep -q '^Hi, this is quietvault\. 300000 0' env.txt || fail "begin-tag line"

# Standard input redirected from a file already partly read is sealed from where it stands.
{ head -c 3 >/dev/null; "$cli" seal --passphrase-file pass; } < data.bin > tail.env
"$cli" open --passphrase-file pass tail.env | cmp - <(tail -c +4 data.bin) || fail "partly read standard input"

# Sealing a file onto itself, as an unprivileged user where the file is writable but its folder
# is not: the file is rewritten in place, and only from the finished envelope.
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  mkdir locked
  head -c 1048576 /dev/urandom > locked/self.bin
  cp locked/self.bin self.orig
  chown nobody locked/self.bin
  chmod 755 "$work"
  chmod 555 locked
  chmod 644 pass
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  as_nobody "$cli" seal --passphrase-file pass -o locked/self.bin locked/self.bin || fail "seal onto itself as nobody"
  as_nobody "$cli" open --passphrase-file pass locked/self.bin | cmp - self.orig || fail "a file sealed onto itself does not open to itself"
  chmod 755 locked
  # Root's 0644 file in nobody's own folder: refused, as the shell's `>` refuses it, and kept.
  mkdir mine
  chown nobody mine
  printf 'root keeps this\n' > mine/roots
  set +e
  as_nobody "$cli" seal --passphrase-file pass -o mine/roots data.bin 2> err.txt
  status=$?
  set -e
  [ $status -eq 1 ] || fail "root's file as nobody: status $status"
  [ "$(cat err.txt)" = "quietvault-cli: cannot open 'mine/roots': Permission denied" ] || fail "root's file as nobody: $(cat err.txt)"
  [ "$(cat mine/roots)" = "root keeps this" ] && [ "$(stat -c %U mine/roots)" = root ] || fail "root's file as nobody was replaced"
fi

# A FIFO that is both INPUT and OUT: the result waits whole until the input has ended, and then
# goes to the FIFO's next reader, not back into the program's own read end.
mkfifo both
head -c 20000 /dev/urandom > fifo.bin
cat fifo.bin > both &
feeder=$!
"$cli" seal --passphrase-file pass -o both both 2> err.txt &
sealer=$!
wait $feeder
# Once it has let go of its input, the program waits for a reader.
for _ in $(seq 200); do
  ls -l /proc/$sealer/fd 2> /dev/null | grep -q "$work/both" || break
  sleep 0.05
done
timeout 20 cat both > fifo.env || fail "FIFO as INPUT and OUT: nothing reached the next reader"
wait $sealer || fail "FIFO as INPUT and OUT: status $? ($(cat err.txt))"
"$cli" open --passphrase-file pass fifo.env | cmp - fifo.bin || fail "FIFO as INPUT and OUT: the result differs"

# Without a passphrase source and without a terminal, the tool says so instead of hanging.
set +e
setsid "$cli" seal data.bin < /dev/null > out.txt 2> err.txt
status=$?
set -e
[ $status -eq 1 ] || fail "no terminal: status $status"
grep -q 'no terminal' err.txt || fail "no terminal: $(cat err.txt)"
[ ! -s out.txt ] || fail "no terminal: output written"

# A reader that goes away early ends the program quietly, as it ends cat: killed by SIGPIPE,
# not a message about a write error.
head -c 3000000 /dev/urandom > big.bin
"$cli" seal --passphrase-file pass -o big.env big.bin
set +e
"$cli" open --passphrase-file pass big.env 2> err.txt | head -c 10 > /dev/null
status=${PIPESTATUS[0]}
set -e
[ $status -eq 141 ] || fail "closed pipe: status $status"
[ ! -s err.txt ] || fail "closed pipe: $(cat err.txt)"

# Memory stays small whatever the input's size and wherever it comes from.
limit_kib=8192
peak() { # peak resident KiB of the command, its output discarded
  /usr/bin/time -f %M -o rss.txt "$@" > /dev/null 2> err.txt || fail "$* failed: $(cat err.txt)"
  cat rss.txt
}
mib200=$((200 * 1024 * 1024))
# Opening from a pipe, after a long text before the envelope.
kib=$(peak bash -c "{ head -c $mib200 /dev/zero | tr '\\0' 'x'; cat env.txt; } | '$plain' open --passphrase-file pass")
[ "$kib" -lt $limit_kib ] || fail "open from a pipe after 200 MiB of text: peak $kib KiB"
{ head -c 5000000 /dev/zero | tr '\0' 'x'; cat env.txt; } | "$plain" open --passphrase-file pass | cmp - data.bin \
  || fail "open from a pipe after a long text"
# Sealing from a pipe.
kib=$(peak bash -c "head -c $mib200 /dev/zero | '$plain' seal --passphrase-file pass")
[ "$kib" -lt $limit_kib ] || fail "seal from a pipe of 200 MiB: peak $kib KiB"
# Text ends at its first zero byte: a sparse file of 3 GiB holding "hello" and then zeros.
printf 'hello\0' > sparse.txt
truncate -s 3G sparse.txt
kib=$(peak "$plain" seal --text --passphrase-file pass -o hello.env sparse.txt)
[ "$kib" -lt $limit_kib ] || fail "seal --text of a sparse 3 GiB file: peak $kib KiB"
[ "$("$cli" open --text --passphrase-file pass hello.env)" = hello ] || fail "sparse text did not open to hello"
rm sparse.txt
# --strict to standard output decides before it writes, without holding the result.
kib=$(peak "$plain" open --strict --passphrase-file pass big.env)
[ "$kib" -lt $limit_kib ] || fail "open --strict to standard output: peak $kib KiB"
# A 61-byte text whose length field announces 2 GiB is refused at once, in little memory.
printf 'Hi, this is quietvault. 2147483648 0\r\n!\r\nGoodbye! SeeYouLater' > tiny.txt
set +e
/usr/bin/time -f %M -o rss.txt timeout 10 "$plain" open --strict --passphrase-file pass tiny.txt > out.txt 2> err.txt
status=$?
set -e
[ $status -eq 1 ] || fail "tiny envelope with a huge length field: status $status"
[ ! -s out.txt ] || fail "tiny envelope with a huge length field: output written"
[ "$(tail -1 rss.txt)" -lt $limit_kib ] || fail "tiny envelope with a huge length field: peak $(tail -1 rss.txt) KiB"
echo ok
