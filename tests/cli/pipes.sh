#!/usr/bin/env bash
# quietvault-cli as scripts use it: pipes, files, no terminal.
set -euo pipefail
cli=$1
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

# Without a passphrase source and without a terminal, the tool says so instead of hanging.
set +e
setsid "$cli" seal data.bin < /dev/null > out.txt 2> err.txt
status=$?
set -e
[ $status -eq 1 ] || fail "no terminal: status $status"
grep -q 'no terminal' err.txt || fail "no terminal: $(cat err.txt)"
[ ! -s out.txt ] || fail "no terminal: output written"

# A reader that goes away early is a write failure, not a crash.
set +e
"$cli" seal --passphrase-file pass data.bin | head -c 10 > /dev/null
status=${PIPESTATUS[0]}
set -e
[ $status -eq 1 ] || fail "closed pipe: status $status"
echo ok
