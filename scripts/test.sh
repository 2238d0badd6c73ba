#!/usr/bin/env bash
# Sets everything up, then runs every test: the native build's tests, then the
# Windows build's tests under Wine. Exits non-zero when any test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}

./scripts/setup.sh

# The sources keep the tree's style (a few seconds; scripts/format.sh formats).
echo "== formatting" >&2
./scripts/format.sh --check

# Every configuration is a preset of CMakePresets.json (build/<preset>).
echo "== native build and tests" >&2
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

# clang's lock analysis over the libraries (the code the annotations guard;
# the test programs add nothing to it): a lock annotation that the code
# breaks is an error there.
echo "== lock annotations (clang -Wthread-safety)" >&2
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"

# The same tests once more with AddressSanitizer and UndefinedBehaviorSanitizer
# (every finding ends the test), then the engine's tests with ThreadSanitizer.
# Own build trees, no benchmarks. The ASan build drops GCC's
# maybe-uninitialized warning, which misreads the instrumented <regex> code;
# the plain builds keep it.
echo "== native tests under ASan+UBSan" >&2
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== engine, base library and publisher tests under TSan" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# Run whole, each under the same watchdog as every CTest test.
for program in build/tsan/updater/updater_tests build/tsan/base/base_tests build/tsan/tools/publish/publish_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 python3 scripts/watchdog.py --timeout 900 -- "$program"
done

echo "== Windows build and tests under Wine" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
source ./scripts/wine-env.sh
ctest --preset windows
# The release build once (strip, debug link, signing with a throwaway
# certificate, relink kit, leak scan); scripts/release_test.sh without --once
# also builds a second time and compares the bytes.
echo "== release build" >&2
./scripts/release_test.sh --once
# Each fuzz target briefly; run scripts/fuzz.sh with more seconds for longer.
./scripts/fuzz.sh "${FUZZ_SECONDS:-12}"
