#!/usr/bin/env bash
# unit.sh STATE WINDOWS-BUILD: the Windows build's own tests (the core's), under Wine.
set -euo pipefail
. "$(dirname "$0")/common.sh"
use_prefix "$1"
need_build "$2"
ctest --test-dir "$2" --output-on-failure
