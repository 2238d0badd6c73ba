#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over every source the
# clang preset compiles (libraries, test programs, tools; third_party never).
# Every finding is an error: exits non-zero when there is any.
# Usage: tidy.sh [REGEX]   (only the sources whose path matches, e.g. 'updater/install')
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}
for tool in clang-tidy-16 run-clang-tidy-16; do
  command -v "$tool" >/dev/null || { echo "tidy.sh: $tool missing: run scripts/setup.sh" >&2; exit 1; }
done
# The clang preset's configuration writes the compilation database
# (build/clang/compile_commands.json); nothing needs to be built for it.
cmake --preset clang >/dev/null
files=${1:-"$here/(base|updater|launcher|testsupport|tools|bench)/"}
run-clang-tidy-16 -clang-tidy-binary "$(command -v clang-tidy-16)" -quiet -p build/clang -j "$jobs" "$files" 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=|^clang-tidy-16 .* -quiet ' || true; }
