#!/usr/bin/env bash
# One version wherever a user reads it: `quietvault-cli --version`, the manual page as rendered,
# and the about box's "Version M.m", which gives the first two of its numbers.
#
# usage: version.sh QUIETVAULT-CLI MANUAL ABOUT_FORM
set -uo pipefail
cli=$1
page=$2
form=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

line=$("$cli" --version) || fail "$cli --version failed"
version=${line#quietvault-cli }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "quietvault-cli --version says '$line', not 'quietvault-cli X.Y.Z'"

rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2> /dev/null | sed -e 's/.\x08//g')
grep -q "quietVault $version" <<< "$rendered" || fail "the manual page does not say quietVault $version: $(tail -n 1 <<< "$rendered")"

about=$(grep -o '<string>Version [^<]*</string>' "$form" | sed 's|<string>Version \(.*\)</string>|\1|')
[ -n "$about" ] || fail "no 'Version' label in $form"
[ "$about" = "${version%.*}" ] || fail "the about box says Version $about, quietvault-cli says $version"
echo ok
