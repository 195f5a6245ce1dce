#!/usr/bin/env bash
# A minimal Debian root for the portable folder's foreign-machine test, made once with mmdebstrap
# and kept outside the clone, so that later runs reuse it.
#
# usage: root.sh SUITE
# Prints the root's path. The root is minbase plus libglvnd's loaders (libegl1, libglx0,
# libopengl0) and fontconfig's library, which every desktop has; its fonts are taken out again,
# so that it stands for a machine without any. The cache folder is QV_ROOTS, or
# ~/.cache/quietvault/roots; a root is named by its suite and a digest of how it is made, so a
# change below makes a new one.
set -euo pipefail
suite=$1
packages=libegl1,libglx0,libopengl0,libfontconfig1
fail() { echo "root.sh: $*" >&2; exit 1; }
command -v mmdebstrap > /dev/null || fail "mmdebstrap is missing (scripts/install-deps installs it)"

# fontconfig's configuration depends on a font, which apt will not leave out: dpkg removes the
# fonts afterwards, and a root that still finds one is refused.
hook='chroot "$1" sh -c "dpkg-query -W -f=\"\${Package}\n\" | grep ^fonts- | xargs -r dpkg --purge --force-depends"
      chroot "$1" sh -c "! fc-list 2> /dev/null | grep -q . && ! find /usr/share/fonts -type f 2> /dev/null | grep -q ."
      rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*'
key=$(printf '%s\n' "$suite" "$packages" "$hook" | sha256sum | cut -c1-12)
cache=${QV_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/quietvault/roots}
root=$cache/$suite-$key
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
  echo "root.sh: made the $suite root in $((SECONDS - start)) s: $root ($(du -sh "$root" | cut -f1))" >&2
fi
echo "$root"
