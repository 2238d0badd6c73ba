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
cmake --build "$native_build" -j "$jobs" --target CorvanthielLauncher corvanthiel-publish

echo "== building the Windows launcher ($windows_build)" >&2
cmake -S . -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows_build" -j "$jobs" --target CorvanthielLauncher

install_dir=$(mktemp -d /tmp/corvanthiel-demo.XXXXXX)
work=$(mktemp -d /tmp/corvanthiel-demo-release.XXXXXX)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$install_dir" "$work"
}
trap cleanup EXIT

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
show wine "$exe" --action=Check "--install-dir=$win_dir" "${loopback[@]}"

echo
echo "== a signed release published with corvanthiel-publish, served on loopback"
publish=$native_build/tools/publish/corvanthiel-publish
mkdir -p "$work/game/data"
head -c 300000 /dev/urandom > "$work/game/Corvanthiel.exe"
yes "Corvanthiel level data" | head -c 6000000 > "$work/game/data/level1.pak"
show "$publish" keygen --out "$work/release.key"
key=$(cut -c65-128 "$work/release.key")  # the key file holds the seed, then the public key
show "$publish" publish --game "$work/game" --version 1.0.0 --channel stable --sequence 1 \
  --key "$work/release.key" --out "$work/tree" --level 3
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/tree" "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break; sleep 0.1; done
release=(--allow-loopback-test "--server=http://127.0.0.1:$port" "--public-key=$key")
show "$native" --action=check "--install-dir=$install_dir" "${release[@]}"
show "$native" --json --action=check "--install-dir=$install_dir" "${release[@]}"
show wine "$exe" --json --action=check "--install-dir=$win_dir" "${release[@]}"
show wine "$exe" --json --action=check --channel=beta "--install-dir=$win_dir" "${release[@]}"
