#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test the
# launcher: Debian packages first, then the npm packages the build vendors
# (zstd sources for the Windows build, the UI fonts). Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgcrypt20-dev libzstd-dev nlohmann-json3-dev libcurl4-openssl-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev osslsigncode openssl
  wine wine64 xvfb xauth xdotool imagemagick nginx-light
  python3 python3-fonttools python3-brotli
  zlib1g-dev clang libclang-rt-14-dev
  clang-16 libclang-rt-16-dev clang-tidy-16 clang-format-16
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Vendored npm packages, pinned by package-lock.json.
if [ -f "$here/third_party/package.json" ]; then
  if [ ! -d "$here/third_party/node_modules" ] || \
     [ "$here/third_party/package-lock.json" -nt "$here/third_party/node_modules" ]; then
    (cd "$here/third_party" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    touch "$here/third_party/node_modules"
  fi
fi
