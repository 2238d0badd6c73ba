#!/usr/bin/env bash
# Sets everything up, then runs every test: the native build's tests, then the
# Windows build's tests under Wine. Exits non-zero when any test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}

./scripts/setup.sh

echo "== native build and tests" >&2
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== Windows build and tests under Wine" >&2
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build/windows -j "$jobs"
source ./scripts/wine-env.sh
ctest --test-dir build/windows --output-on-failure -j 1
./scripts/fuzz.sh 60
