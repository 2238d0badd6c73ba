#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, every finding fatal)
# and runs each for a bounded time from its committed seed corpus:
#   font      ParseFont, Text, rasterisation (seeded with the launcher's fonts)
#   envelope  Verify of a release envelope with a fixed public key
#   manifest  the signed payload past the signature: strict decoding, Validate
#   state     current.json through Status
#   flags     the command-line flag parser
#   quote     base::Quote
# Usage: fuzz.sh [SECONDS] [TARGET...]   (default 60 seconds per target, all
# targets). New inputs go to build/fuzz/corpus/<target>; the committed seeds
# stay as they are. Exits non-zero on any finding; the input that found it is
# kept in build/fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(font envelope manifest state flags quote)
out=build/fuzz
mkdir -p "$out/obj" "$out/fonts" "$out/artifacts"

# std::expected (the engine's Result) needs clang 16 with libstdc++ 12.
# libstdc++ 12 offers it only when __cpp_concepts says 202002, which clang 16
# does not announce although it implements what <expected> needs (P0848,
# conditionally trivial special members).
cxx=$(command -v clang++-16 || true)
[ -n "$cxx" ] || { echo "fuzz.sh: clang++-16 missing: run scripts/setup.sh" >&2; exit 1; }
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(ccache); fi

# The fuzz preset of CMakePresets.json builds the whole tree and its tests with
# these flags, to reproduce a finding in a test program; keep the two alike.
flags=(-std=c++2b -O1 -g -I. -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
       -D__cpp_concepts=202002L -Wno-macro-redefined)

# Compiles one source into the object directory (instrumented for coverage),
# again only when it or a header changed.
objectOf() { echo "$out/obj/${1//\//_}.o"; }
compile() {
  local src=$1 obj
  obj=$(objectOf "$1")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find base updater launcher -name '*.h' -newer "$obj" -print -quit)" ]; then
    "${launcher[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
}

sources_of() {
  case $1 in
    font) echo launcher/art/font.cpp launcher/art/raster.cpp launcher/art/bands.cpp launcher/art/trig.cpp ;;
    envelope | manifest | state) echo updater/manifest.cpp updater/state.cpp base/json.cpp \
      base/file.cpp base/io.cpp base/crypto.cpp base/encoding.cpp base/error.cpp base/text.cpp base/path.cpp ;;
    flags) echo launcher/actions/options.cpp base/error.cpp base/text.cpp ;;
    quote) echo base/error.cpp base/text.cpp ;;
  esac
}
main_of() {
  case $1 in
    font) echo launcher/art/fuzz/font_fuzz.cpp ;;
    envelope | manifest | state) echo "updater/fuzz/$1_fuzz.cpp" ;;
    flags) echo launcher/actions/fuzz/flags_fuzz.cpp ;;
    quote) echo base/fuzz/quote_fuzz.cpp ;;
    *) echo "fuzz.sh: unknown target $1" >&2; exit 2 ;;
  esac
}
seeds_of() {
  case $1 in
    font) echo "$out/fonts" ;;
    envelope | manifest | state) echo "updater/fuzz/corpus/$1" ;;
    flags) echo launcher/actions/fuzz/corpus/flags ;;
    quote) echo base/fuzz/corpus/quote ;;
  esac
}

if [[ " ${targets[*]} " == *" font "* ]]; then
  /usr/bin/python3 scripts/fonts.py third_party/node_modules "$out/fonts"
fi

for t in "${targets[@]}"; do
  main=$(main_of "$t")
  objs=()
  for src in $(sources_of "$t"); do
    compile "$src"
    objs+=("$(objectOf "$src")")
  done
  libs=()
  case $t in envelope | manifest | state) libs=(-lgcrypt -lgpg-error) ;; esac
  echo "== building $t" >&2
  "${launcher[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer "$main" "${objs[@]}" "${libs[@]}" -o "$out/${t}_fuzz"
done

for t in "${targets[@]}"; do
  seeds=$(seeds_of "$t")
  mkdir -p "$out/corpus/$t"
  extra=()
  # The fonts are the largest inputs worth trying; other targets use libFuzzer's default.
  [ "$t" = font ] && extra=(-max_len="$(stat -c %s "$seeds"/* | sort -n | tail -1)")
  echo "== fuzzing $t for ${seconds}s" >&2
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer || true) \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$out/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$seeds"
done
