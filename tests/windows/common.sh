# Sourced by the Windows tests: Wine, quiet, in this run's prefix (named in the state file).
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v wine > /dev/null; then
  fail "Wine is not installed, so the Windows build cannot be tested (scripts/install-deps installs it)"
fi
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="

use_prefix() {
  [ -s "$1" ] || fail "no Wine prefix for this run: windows_wine_setup did not run or failed"
  WINEPREFIX=$(cat "$1")
  export WINEPREFIX
  [ -f "$WINEPREFIX/system.reg" ] || fail "the Wine prefix $WINEPREFIX is not ready"
}

need_build() {
  [ -f "$1/CMakeCache.txt" ] || fail "no Windows build in $1: run make test or scripts/build-windows"
}
