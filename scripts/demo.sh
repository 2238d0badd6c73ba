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
cmake --preset native -B "$native_build" >/dev/null
cmake --build "$native_build" -j "$jobs" --target CorvanthielLauncher corvanthiel-publish corvanthiel-testgame

echo "== building the Windows launcher ($windows_build)" >&2
cmake --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build" -j "$jobs" --target CorvanthielLauncher corvanthiel-testgame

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
echo "== a signed release of the stand-in game, published with corvanthiel-publish and served by nginx"
publish=$native_build/tools/publish/corvanthiel-publish
game_exe=$windows_build/testsupport/testgame/corvanthiel-testgame.exe
native_game=$native_build/testsupport/testgame/corvanthiel-testgame

# publish_release <version> <sequence> <game executable> <tree>
publish_release() {
  local game="$work/game-$1-$(basename "$4")"
  mkdir -p "$game/data"
  cp "$3" "$game/Corvanthiel.exe"
  python3 -c 'import sys; sys.stdout.buffer.write(("level data %s\n" % sys.argv[1]).encode() * 400000)' "$1" \
    > "$game/data/level1.pak"
  head -c 300000 /dev/urandom > "$game/data/textures.bin"
  show "$publish" publish --game "$game" --version "$1" --channel stable --sequence "$2" \
    --key "$work/release.key" --out "$4" --level 3
}

show "$publish" keygen --out "$work/release.key"
key=$(cut -c65-128 "$work/release.key")  # the key file holds the seed, then the public key
publish_release 1.0.0 1 "$native_game" "$work/tree-native"
publish_release 1.0.0 1 "$game_exe" "$work/tree-windows"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; location / { root $work; } }
}
CONF
nginx -q -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break; sleep 0.05; done
echo "nginx serving $work on http://127.0.0.1:$port"

native_install=$(mktemp -d /tmp/corvanthiel-demo-install.XXXXXX)
windows_install=$(mktemp -d /tmp/corvanthiel-demo-install.XXXXXX)
trap 'cleanup; rm -rf "$native_install" "$windows_install"' EXIT
native_args=("--install-dir=$native_install" --allow-loopback-test "--server=http://127.0.0.1:$port/tree-native" "--public-key=$key")
windows_args=("--install-dir=$(winepath -w "$windows_install")" --allow-loopback-test "--server=http://127.0.0.1:$port/tree-windows" "--public-key=$key")

echo
echo "== native launcher"
show "$native" --action=install "${native_args[@]}"
show "$native" --action=check "${native_args[@]}"
publish_release 1.1.0 2 "$native_game" "$work/tree-native"
show "$native" --action=check "${native_args[@]}"
show "$native" --action=update "${native_args[@]}"
show "$native" --json --action=launch "${native_args[@]}"

echo
echo "== Windows launcher under Wine"
show wine "$exe" --action=install "${windows_args[@]}"
show wine "$exe" --action=check "${windows_args[@]}"
publish_release 1.1.0 2 "$game_exe" "$work/tree-windows"
show wine "$exe" --action=check "${windows_args[@]}"
show wine "$exe" --action=update "${windows_args[@]}"
show wine "$exe" --json --action=launch "${windows_args[@]}"
# The stand-in games run on their own; let them start before their
# installation directories are removed.
sleep 2
