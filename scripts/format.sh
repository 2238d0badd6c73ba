#!/usr/bin/env bash
# Formats every C++ file of the tree with .clang-format (clang-format 16);
# third_party is never touched. With --check it changes nothing and exits
# non-zero, naming the files, when any file is not formatted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
command -v clang-format-16 >/dev/null || { echo "format.sh: clang-format-16 missing: run scripts/setup.sh" >&2; exit 1; }
mapfile -t files < <(git ls-files base updater launcher testsupport tools bench | grep -E '\.(cpp|h|inc)$')
if [ "${1:-}" = "--check" ]; then
  clang-format-16 --dry-run --Werror "${files[@]}"
else
  clang-format-16 -i "${files[@]}"
fi
