#!/usr/bin/env bash
# The unpacked portable folder on a machine with no Qt and no OpenSSL: in a private mount
# namespace each of the system's libQt6*.so.6, libcrypto.so.3 and libssl.so.3 is covered by
# /dev/null, and the folder, unpacked under a name with a space, is mounted read-only. There the
# desktop program is driven under Xvfb by tests/e2e/desktop.sh (seal in the window and from the
# clipboard, open with the folder's quietvault-cli).
#
# usage: run.sh ARCHIVE DESKTOP_SH PROBE_APP PROBE_CRYPTO
# PROBE_APP and PROBE_CRYPTO are programs that use the system's Qt and libcrypto (the test build's
# desktop program, and the core's tests, whose cipher oracle is OpenSSL): they must fail to start
# in the namespace, or the libraries were not hidden. libgcrypt stays visible, as Xvfb needs it;
# folder.sh checks that the folder's programs find it in the folder or carry it built in.
set -uo pipefail
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
archive=$(absolute "$1")
desktop=$(absolute "$2")
probe_app=$(absolute "$3")
probe_crypto=$(absolute "$4")
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "${QV_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "hiding the system's libraries needs root (a private mount namespace and bind mounts)"
  unshare -m --propagation private true 2> /dev/null || skip "no private mount namespace here (unshare -m failed)"
  [ -f "$archive" ] || fail "no archive at $archive"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/carried folder"
  tar -C "$work/carried folder" -xzf "$archive" || fail "tar could not unpack $archive"
  folder=$work/carried\ folder/$(basename "$archive" .tar.gz)
  before=$(cd "$folder" && find . -printf '%p %s %T@ %m\n' | sort)
  QV_IN_NAMESPACE=1 QV_FOLDER=$folder unshare -m --propagation private bash "$0" "$archive" "$desktop" "$probe_app" "$probe_crypto"
  status=$?
  [ $status -eq 0 ] || exit $status
  after=$(cd "$folder" && find . -printf '%p %s %T@ %m\n' | sort)
  [ "$before" = "$after" ] || fail "the program changed its folder: $(diff <(echo "$before") <(echo "$after"))"
  echo ok
  exit 0
fi

# From here on inside the namespace.
folder=$QV_FOLDER
mount --bind "$folder" "$folder" && mount -o remount,bind,ro "$folder" || fail "could not mount the folder read-only"
touch "$folder/probe" 2> /dev/null && fail "the folder is still writable"

hidden=()
while IFS= read -r file; do
  real=$(readlink -f "$file")
  [ -f "$real" ] || continue
  [[ " ${hidden[*]} " == *" $real "* ]] && continue
  mount --bind /dev/null "$real" || fail "could not hide $real"
  hidden+=("$real")
done < <(ldconfig -p | awk '$NF ~ /^\// { print $NF }' | grep -E '/(libQt6[^/]*\.so\.6|libcrypto\.so\.3|libssl\.so\.3)$'
         for dir in /lib /usr/lib /lib64 /usr/lib64 /usr/local/lib /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu; do
           ls "$dir"/libQt6*.so.6 "$dir"/libcrypto.so.3 "$dir"/libssl.so.3 2> /dev/null
         done)
printf '%s\n' "${hidden[@]}" | grep -q 'libQt6Core' || fail "found no libQt6Core.so.6 to hide: ${hidden[*]}"
printf '%s\n' "${hidden[@]}" | grep -q 'libcrypto' || fail "found no libcrypto.so.3 to hide: ${hidden[*]}"
echo "hidden: ${hidden[*]}"

QT_QPA_PLATFORM=offscreen "$probe_app" > /dev/null 2>&1 < /dev/null && fail "$probe_app started with the system's Qt hidden"
"$probe_crypto" --gtest_list_tests > /dev/null 2>&1 && fail "$probe_crypto ran with the system's libcrypto hidden"

# Started from elsewhere, as a user starts it from a file manager.
cd /
bash "$desktop" "$folder/quietvault" "$folder/quietvault-cli" || fail "the folder's quietvault, driven by $(basename "$desktop")"
