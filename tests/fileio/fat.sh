#!/usr/bin/env bash
# Saving onto a FAT32 image mounted by fusefat, the user-space driver a stick may be served by:
# it keeps no modes or owners (fchmod says ENOSYS), has no O_TMPFILE, and answers a read through
# the handle that wrote a partial page with zeros.
#   fat.sh CLI FAT-STICK-TEST
# Exit status 77 (skipped) only when /dev/fuse cannot be used here.
set -euo pipefail
cli=$1
unit=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "SKIP: /dev/fuse cannot be used here"; exit 77; }
command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null || fail "fusefat and dosfstools are needed (scripts/install-deps)"

work=$(mktemp -d)
stick=$work/stick
cleanup() {
  if mountpoint -q "$stick" 2> /dev/null; then
    fusermount -u "$stick" 2> /dev/null || umount -l "$stick"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir stick
truncate -s 64M fat.img
mkfs.vfat -F 32 fat.img > /dev/null
if ! fusefat -o rw+ fat.img stick 2> mount.err; then
  grep -q /dev/fuse mount.err && { echo "SKIP: $(cat mount.err)"; exit 77; }
  fail "fusefat did not mount: $(cat mount.err)"
fi
mountpoint -q stick || fail "fusefat did not mount"

printf 'correct horse\n' > pass
# Sizes around the driver's pages: the 68 bytes that once came back as 149 zeros, a page, more.
for size in 68 4096 300001; do
  head -c $size /dev/urandom > in.$size
  for round in new replaced; do
    "$cli" seal --passphrase-file pass -o stick/e.$size in.$size 2> err.txt || fail "seal -o onto the stick ($size bytes, $round): $(cat err.txt)"
    "$cli" seal --passphrase-file pass in.$size | cmp -s - stick/e.$size || fail "the envelope on the stick differs ($size bytes, $round)"
    "$cli" open --passphrase-file pass -o stick/d.$size stick/e.$size 2> err.txt || fail "open -o onto the stick ($size bytes, $round): $(cat err.txt)"
    cmp -s in.$size stick/d.$size || fail "the opened file on the stick differs ($size bytes, $round)"
  done
done
# The program's own temporaries on the stick ($TMPDIR there), read back through a handle of their
# own: from a pipe, seal spools the ciphertext and open the envelope's text.
head -c 68 /dev/urandom > in.pipe
cat in.pipe | TMPDIR=$work/stick "$cli" seal --passphrase-file pass -o env.pipe 2> err.txt || fail "seal from a pipe, TMPDIR on the stick: $(cat err.txt)"
"$cli" open --passphrase-file pass env.pipe | cmp -s - in.pipe || fail "seal from a pipe, TMPDIR on the stick: the envelope is wrong"
cat env.pipe | TMPDIR=$work/stick "$cli" open --passphrase-file pass -o out.pipe 2> err.txt || fail "open from a pipe, TMPDIR on the stick: $(cat err.txt)"
cmp -s out.pipe in.pipe || fail "open from a pipe, TMPDIR on the stick: the data is wrong"
# Nothing else left on the stick.
[ "$(ls -A stick | sort | tr '\n' ' ')" = "d.300001 d.4096 d.68 e.300001 e.4096 e.68 " ] || fail "left on the stick: $(ls -A stick)"

QV_FAT_FOLDER=$work/stick "$unit"
echo ok
