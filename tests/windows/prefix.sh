#!/usr/bin/env bash
# prefix.sh setup STATE WINDOWS-BUILD   makes a Wine prefix in a temporary folder, names it in STATE
# prefix.sh cleanup STATE               stops its wineserver and removes it
set -euo pipefail
. "$(dirname "$0")/common.sh"
case $1 in
setup)
  need_build "$3"
  prefix=$(mktemp -d /tmp/qv-wine.XXXXXX)
  start=$(date +%s%N)
  WINEPREFIX=$prefix wineboot -i > "$prefix.log" 2>&1 || { cat "$prefix.log" >&2; fail "wineboot -i"; }
  WINEPREFIX=$prefix wineserver -w
  rm -f "$prefix.log"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "wineboot -i: $((ms / 1000)).$((ms % 1000 / 100)) s"
  echo "$prefix" > "$2"
  ;;
cleanup)
  if [ -s "$2" ]; then
    prefix=$(cat "$2")
    WINEPREFIX=$prefix wineserver -k 2> /dev/null || true
    case $prefix in /tmp/qv-wine.*) rm -rf "$prefix" ;; esac
    rm -f "$2"
  fi
  ;;
esac
