#!/usr/bin/env bash
# The README's main job: sets the machine up, builds the launcher for Linux
# and for Windows, then runs its command line on an empty installation, natively
# and as CorvanthielLauncher.exe under Wine, showing every command it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}
native_build=${NATIVE_BUILD:-build/native}
windows_build=${WINDOWS_BUILD:-build/windows}

./scripts/setup.sh

echo "== building the native launcher ($native_build)" >&2
cmake -S . -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native_build" -j "$jobs" --target CorvanthielLauncher

echo "== building the Windows launcher ($windows_build)" >&2
cmake -S . -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows_build" -j "$jobs" --target CorvanthielLauncher

install_dir=$(mktemp -d /tmp/corvanthiel-demo.XXXXXX)
trap 'rm -rf "$install_dir"' EXIT

# Prints a command, runs it, and reports its exit status without stopping.
show() {
  printf '\n$ %s\n' "$*"
  local status=0
  "$@" 2>&1 || status=$?
  printf '(exit status %d)\n' "$status"
}

# A loopback test configuration (no server is contacted): it lets a launcher
# built without release settings get as far as reading the installed state.
test_key=3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c
loopback=(--allow-loopback-test --server=http://127.0.0.1:9 "--public-key=$test_key")

echo
echo "== native launcher, empty installation $install_dir"
native=$native_build/launcher/CorvanthielLauncher
show "$native" -help
show "$native" --json --action=launch "--install-dir=$install_dir"
show "$native" --json --action=launch "--install-dir=$install_dir" "${loopback[@]}"

echo
echo "== Windows launcher under Wine, same installation"
source ./scripts/wine-env.sh
exe=$windows_build/launcher/CorvanthielLauncher.exe
printf '\n$ x86_64-w64-mingw32-objdump -p %s | grep "DLL Name"\n' "$exe"
x86_64-w64-mingw32-objdump -p "$exe" | grep 'DLL Name'
win_dir=$(winepath -w "$install_dir")
show wine "$exe" -help
show wine "$exe" --json --action=launch "--install-dir=$win_dir"
show wine "$exe" --json --action=launch "--install-dir=$win_dir" "${loopback[@]}"
