#!/usr/bin/env bash
# The portable archive unpacks to one folder holding both programs, qt.conf, a README, the
# plugins the desktop program loads, the fallback font and lib/; every binary in it finds its Qt,
# ICU and xcb libraries inside the folder or needs none, every library it leaves to the machine
# is one the README names, none of them uses OpenSSL, and nothing in it carries debug symbols.
#
# usage: folder.sh ARCHIVE SIZE_FILE
set -uo pipefail
archive=$1
size_file=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$archive" ] || fail "no archive at $archive"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -C "$work" -xzf "$archive" || fail "tar could not unpack $archive"
name=$(basename "$archive" .tar.gz)
[ "$(ls -A "$work")" = "$name" ] || fail "the archive should hold the one folder $name, holds: $(ls -A "$work")"
folder=$work/$name

for program in quietvault quietvault-cli; do
  [ -f "$folder/$program" ] && [ -x "$folder/$program" ] || fail "no executable $program in the folder"
done
for file in README qt.conf plugins/platforms/libqxcb.so fonts/LiberationSansNarrow-Regular.ttf fonts/LICENSE-Liberation; do
  [ -s "$folder/$file" ] || fail "no $file in the folder"
done

# qt.conf leads Qt to the folder's plugins, never the machine's.
plugins=$(sed -n 's/^ *Plugins *= *//p' "$folder/qt.conf" | tr -d '\r')
prefix=$(sed -n 's/^ *Prefix *= *//p' "$folder/qt.conf" | tr -d '\r')
[ -n "$plugins" ] || fail "qt.conf names no Plugins path"
[ -f "$folder/${prefix:-.}/$plugins/platforms/libqxcb.so" ] || fail "qt.conf's plugin path ${prefix:-.}/$plugins holds no platforms/libqxcb.so"

# Only the plugins the program loads: the X11 platform and the Compose input context.
actual=$(cd "$folder/plugins" && find . -type f | sed 's|^\./||' | sort)
wanted=$'platforminputcontexts/libcomposeplatforminputcontextplugin.so\nplatforms/libqxcb.so'
[ "$actual" = "$wanted" ] || fail "plugins in the folder: $(echo $actual), expected: $(echo $wanted)"

runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$folder/quietvault")" = '$ORIGIN/lib' ] || fail "quietvault's RUNPATH is '$(runpath "$folder/quietvault")', not \$ORIGIN/lib"

# quietvault-cli is one file: the cipher library and the C and C++ runtimes linked in, no
# library of the machine needed.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for lib in $(needed "$folder/quietvault-cli"); do
  fail "quietvault-cli needs $lib"
done

# What must match the machine is never carried: the C and C++ runtimes, the graphics stack and
# libglvnd, fontconfig, FreeType and HarfBuzz, the X11 client libraries.
for lib in "$folder"/lib/*; do
  case $(basename "$lib") in
    libc.so* | libm.so* | ld-linux* | libstdc++* | libgcc_s* | libGL* | libEGL* | libOpenGL* | libgbm* | libdrm* | libglapi* | libvulkan* | \
      libfontconfig* | libfreetype* | libharfbuzz* | libX11.so* | libX11-xcb* | libxcb.so* | libxcb-dri* | libSM.* | libICE.* | libz.so*)
      fail "lib/ holds $(basename "$lib"), which belongs to the machine" ;;
    libcrypto* | libssl*)
      fail "lib/ holds $(basename "$lib"): nothing in the folder uses OpenSSL" ;;
  esac
done

elves=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elves+=("$file")
done < <(find "$folder" -type f -print0)
[ ${#elves[@]} -gt 3 ] || fail "too few binaries found in the folder: ${elves[*]}"
for elf in "${elves[@]}"; do
  short=${elf#"$folder"/}
  report=$(ldd "$elf" 2>&1) || fail "ldd $short: $report"
  grep -q 'not found' <<< "$report" && fail "ldd $short: $(grep 'not found' <<< "$report")"
  while read -r soname arrow path _; do
    [ "$arrow" = '=>' ] || continue
    case $soname in
      libQt6* | libicu* | libxcb-* | libxkbcommon* | libgcrypt* | libgpg-error*)
        [[ $path == "$folder"/* ]] || fail "$short finds $soname at $path, outside the folder" ;;
      libcrypto* | libssl*)
        fail "$short loads OpenSSL's $soname" ;;
    esac
  done <<< "$report"
  sections=$(readelf -SW "$elf" | grep -oE '\.(debug_[a-z_]+|symtab|zdebug_[a-z_]+)' | sort -u | tr '\n' ' ')
  [ -z "$sections" ] || fail "$short is not stripped: $sections"
done

# Whatever a binary needs and the folder does not carry, the README names, so that it says all a
# machine must have.
for elf in "${elves[@]}"; do
  for lib in $(needed "$elf"); do
    [ -e "$folder/lib/$lib" ] && continue
    case $lib in libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2 | libgcc_s.so.1) continue ;; esac
    grep -qF "$lib" "$folder/README" || fail "${elf#"$folder"/} needs $lib, which the folder does not carry and the README does not name"
  done
done

unpacked=$(du -sb "$folder" | cut -f1)
packed=$(stat -c %s "$archive")
summary="portable folder: $name: $((unpacked / 1024)) KiB unpacked ($unpacked bytes), $((packed / 1024)) KiB as .tar.gz; ${#elves[@]} binaries"
echo "$summary"
echo "$summary" > "$size_file"
echo ok
