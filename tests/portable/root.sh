#!/usr/bin/env bash
# A minimal Debian root for the portable folder's foreign-machine test, made once with mmdebstrap
# and kept outside the clone, so that later runs reuse it.
#
# usage: root.sh SUITE PACKAGE...
# Prints the root's path. The root is minbase plus the PACKAGEs (what the folder's README asks of
# a machine); the fonts they pull in are taken out again, so that it stands for a machine without
# any. The cache folder is QV_ROOTS, or
# ~/.cache/quietvault/roots; a root is named by its suite and a digest of how it is made, so a
# change below makes a new one.
set -euo pipefail
suite=$1
shift
packages=$(IFS=,; echo "$*")
fail() { echo "root.sh: $*" >&2; exit 1; }
command -v mmdebstrap > /dev/null || fail "mmdebstrap is missing (scripts/install-deps installs it)"

# fontconfig's configuration depends on a font, which apt will not leave out: dpkg removes the
# fonts afterwards, and a root that still holds one is refused. The system's font caches are then
# made anew, as a machine's package manager keeps them.
hook=$(cat << 'HOOK'
set -e
fonts=$(chroot "$1" dpkg-query -W -f '${Package}\n' | grep '^fonts-' || true)
[ -z "$fonts" ] || chroot "$1" dpkg --purge --force-depends $fonts
left=$(find "$1/usr/share/fonts" "$1/usr/local/share/fonts" -type f 2> /dev/null || true)
[ -z "$left" ] || { echo "fonts left in the root: $left" >&2; exit 1; }
[ ! -x "$1/usr/bin/fc-cache" ] || chroot "$1" fc-cache --system-only --really-force
rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*
HOOK
)
key=$(printf '%s\n' "$suite" "$packages" "$hook" | sha256sum | cut -c1-12)
cache=${QV_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/quietvault/roots}
root=$cache/$suite-$key
[ -f "$root/.complete" ] && { echo "$root"; exit 0; }
mkdir -p "$cache"
# One maker at a time; a second test waiting for the same root takes it when it is done.
exec 9> "$cache/.lock"
flock 9
if [ ! -f "$root/.complete" ]; then
  rm -rf "$root" "$root.part"
  start=$SECONDS
  mmdebstrap --quiet --mode=root --variant=minbase --include="$packages" \
    --customize-hook="$hook" "$suite" "$root.part" > "$cache/$suite-$key.log" 2>&1 \
    || fail "mmdebstrap $suite failed: $(tail -n 20 "$cache/$suite-$key.log")"
  echo "$((SECONDS - start))" > "$root.part/.complete"
  mv "$root.part" "$root"
  # Roots of this suite made another way are not used again.
  for old in "$cache/$suite"-*; do
    [ "$old" = "$root" ] || rm -rf "$old"
  done
  echo "root.sh: made the $suite root in $((SECONDS - start)) s: $root ($(du -sh "$root" | cut -f1))" >&2
fi
echo "$root"
