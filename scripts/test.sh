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

# The same tests once more with AddressSanitizer and UndefinedBehaviorSanitizer
# (every finding ends the test), then the engine's tests with ThreadSanitizer.
# Own build trees, no benchmarks.
sanitize() {
  local dir=$1 flags=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTHIEL_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
}
echo "== native tests under ASan+UBSan" >&2
# GCC's maybe-uninitialized analysis misreads the instrumented <regex> code;
# the plain builds keep that warning.
sanitize build/asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== engine and base library tests under TSan" >&2
sanitize build/tsan "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build/tsan -j "$jobs" --target updater_tests base_tests
# Run whole, each under the same watchdog as every CTest test.
for program in build/tsan/updater/updater_tests build/tsan/base/base_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 python3 scripts/watchdog.py --timeout 900 -- "$program"
done

echo "== Windows build and tests under Wine" >&2
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build/windows -j "$jobs"
source ./scripts/wine-env.sh
ctest --test-dir build/windows --output-on-failure -j 1
# The release build once (strip, debug link, signing with a throwaway
# certificate, relink kit, leak scan); scripts/release_test.sh without --once
# also builds a second time and compares the bytes.
echo "== release build" >&2
./scripts/release_test.sh --once
# Each fuzz target briefly; run scripts/fuzz.sh with more seconds for longer.
./scripts/fuzz.sh "${FUZZ_SECONDS:-12}"
