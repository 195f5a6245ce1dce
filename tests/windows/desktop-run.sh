#!/usr/bin/env bash
# desktop-run.sh LINUX-CLI WINDOWS-BUILD SHOTS: desktop.sh in a Wine prefix of its own, made and
# removed around it (what `make windows-desktop-test` runs).
set -euo pipefail
here=$(dirname "$0")
state=$(mktemp)
trap 'bash "$here/prefix.sh" cleanup "$state"; rm -f "$state"' EXIT
bash "$here/prefix.sh" setup "$state" "$2"
bash "$here/desktop.sh" "$state" "$1" "$2" "$3"
