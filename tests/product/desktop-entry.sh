#!/usr/bin/env bash
# The menu entry passes desktop-file-validate without a single error, warning or hint.
set -uo pipefail
entry=$1
command -v desktop-file-validate > /dev/null || { echo "FAIL: desktop-file-validate is missing (scripts/install-deps installs it)" >&2; exit 1; }
[ -f "$entry" ] || { echo "FAIL: no desktop entry at $entry" >&2; exit 1; }
report=$(desktop-file-validate "$entry" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$report" ]; then
  echo "FAIL: desktop-file-validate $entry (status $status):" >&2
  echo "$report" >&2
  exit 1
fi
echo ok
