#!/usr/bin/env bash
# Photographs the launcher window in each of its states (not installed,
# installing, paused, installed, update available, updating, ready, failure)
# at 96 and 144 DPI, under Wine and Xvfb, into a folder (default
# build/screenshots). Builds what it needs first.
#
#   ./scripts/screenshots.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=$(realpath -m "${1:-build/screenshots}")
jobs=${JOBS:-2}

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs" --target corvanthiel-publish
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build/windows -j "$jobs" --target CorvanthielLauncher corvanthiel-ui-driver corvanthiel-testgame
source ./scripts/wine-env.sh

mkdir -p "$out"
python3 launcher/tests/window_test.py \
  --launcher build/windows/launcher/CorvanthielLauncher.exe \
  --driver build/windows/launcher/corvanthiel-ui-driver.exe \
  --publish build/native/tools/publish/corvanthiel-publish \
  --game build/windows/testsupport/testgame/corvanthiel-testgame.exe \
  --screenshots "$out" \
  At96Dpi.test_layout_and_every_state At144Dpi.test_layout_and_every_state
echo "screenshots in $out" >&2
