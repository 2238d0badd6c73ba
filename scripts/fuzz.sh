#!/usr/bin/env bash
# Builds the TrueType reader's libFuzzer target with clang (ASan + UBSan) and
# runs it for a bounded time, seeded with the launcher's three fonts.
# Usage: fuzz.sh [SECONDS]   (default 60). Exits non-zero on any finding.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/fonts" "$out/artifacts"

/usr/bin/python3 scripts/fonts.py third_party/node_modules "$out/fonts"
cp "$out"/fonts/*.ttf "$out/corpus/"

flags=(-std=c++2b -O1 -g -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer)
clang++ "${flags[@]}" launcher/art/fuzz/font_fuzz.cpp launcher/art/font.cpp launcher/art/raster.cpp launcher/art/trig.cpp \
  -o "$out/font_fuzz"

max_len=$(stat -c %s "$out"/corpus/* | sort -n | tail -1)
echo "== fuzzing ParseFont + Text for ${seconds}s" >&2
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/font_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus"
