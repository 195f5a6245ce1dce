#!/usr/bin/env bash
# package.sh ZIP: the zip holds the two programs and README.txt, and each program imports only
# DLLs that come with Windows (no Qt, no libgcrypt, no MinGW runtime beside it).
set -euo pipefail
. "$(dirname "$0")/common.sh"
zip=$1
[ -f "$zip" ] || fail "no $zip: run make windows"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip")
listing=$(cd "$work" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./README.txt ./quietvault-cli.exe ./quietvault.exe " ] || fail "the zip holds: $listing"
grep -q 'Windows 10 or later, 64-bit (x86-64)' "$work/README.txt" || fail "README.txt does not say what it needs"
[ "$(grep -c $'\r$' "$work/README.txt")" = "$(wc -l < "$work/README.txt")" ] || fail "README.txt: lines not CR LF"

# Windows' own DLLs, as the programs may import them; anything else would have to travel along.
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|imm32|winmm|'
system+='version|shlwapi|shcore|uxtheme|dwmapi|dwrite|d2d1|d3d9|d3d11|dxgi|userenv|netapi32|ws2_32|'
system+='wtsapi32|setupapi|crypt32|bcrypt|secur32|rpcrt4|msvcrt|ntdll|mpr|authz|usp10|'
system+='api-ms-win-[a-z0-9-]+)\.dll$'
for exe in quietvault.exe quietvault-cli.exe; do
  file "$work/$exe" | grep -q 'PE32+ executable.*x86-64' || fail "$exe is not a 64-bit Windows program"
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$dlls" ] || fail "$exe: no imports found"
  others=$(echo "$dlls" | grep -Ev "$system" || true)
  [ -z "$others" ] || fail "$exe imports DLLs that Windows does not have: $others"
  echo "$exe imports: $(echo $dlls)"
done
file "$work/quietvault.exe" | grep -q '(GUI)' || fail "quietvault.exe would open a console window"
ls -l "$work"/*.exe
