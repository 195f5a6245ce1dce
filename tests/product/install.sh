#!/usr/bin/env bash
# `cmake --install --strip`, as `make install` runs it, into a staging folder (DESTDIR) puts
# exactly the program's files under the prefix: both programs, without debug symbols, the menu
# entry, the icon at each size, and the manual page.
set -uo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr --strip > "$stage.log" 2>&1 || { cat "$stage.log" >&2; rm -f "$stage.log"; fail "cmake --install"; }
rm -f "$stage.log"

expected=(
  usr/bin/quietvault
  usr/bin/quietvault-cli
  usr/share/applications/quietvault.desktop
  usr/share/icons/hicolor/32x32/apps/quietvault.png
  usr/share/icons/hicolor/48x48/apps/quietvault.png
  usr/share/icons/hicolor/128x128/apps/quietvault.png
  usr/share/icons/hicolor/scalable/apps/quietvault.svg
  usr/share/man/man1/quietvault-cli.1
)
actual=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  echo "FAIL: installed files differ from the expected ones (< expected, > installed):" >&2
  diff <(echo "$wanted") <(echo "$actual") >&2
  exit 1
fi

for program in quietvault quietvault-cli; do
  [ -x "$stage/usr/bin/$program" ] || fail "$program is not executable"
done
"$stage/usr/bin/quietvault-cli" --version > /dev/null || fail "the installed quietvault-cli does not run"
for program in quietvault quietvault-cli; do
  sections=$(readelf -SW "$stage/usr/bin/$program" | grep -oE '\.(debug_[a-z_]+|symtab)' | sort -u | tr '\n' ' ')
  [ -z "$sections" ] || fail "the installed $program is not stripped: $sections"
done

# Each icon is a picture of the size its folder promises.
for size in 32 48 128; do
  file=$stage/usr/share/icons/hicolor/${size}x${size}/apps/quietvault.png
  header=$(od -An -tu1 -j16 -N8 "$file" | tr -s ' ')
  read -r w3 w2 w1 w0 h3 h2 h1 h0 <<< "$header"
  width=$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 ))
  height=$(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$file is not a PNG"
  [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ] || fail "$file is ${width}x${height}, not ${size}x${size}"
done
grep -q '<svg' "$stage/usr/share/icons/hicolor/scalable/apps/quietvault.svg" || fail "the scalable icon is no SVG"

# The entry names what was installed.
entry=$stage/usr/share/applications/quietvault.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$stage/usr/bin/$exec_name" ] || fail "the entry starts '$exec_name', which is not installed"
[ "$icon_name" = quietvault ] || fail "the entry's icon is '$icon_name', not the installed quietvault"
echo ok
