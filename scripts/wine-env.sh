# Sourced: points Wine at the project's own prefix (created on first use and
# set to Windows 10) and keeps one wineserver running for the test run.
wine_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$wine_here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/.corvanthiel-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
  wine winecfg -v win10 </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.corvanthiel-ready"
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
# Start Wine's background services now, detached from any pipe: a service
# first started by a test would inherit the test's output pipe, and CTest
# would wait for that pipe to close as long as the wineserver lives.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
