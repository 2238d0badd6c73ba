#!/usr/bin/env bash
# Builds the release CorvanthielLauncher.exe: a Release cross-build in its own
# build tree, the debug information split off into CorvanthielLauncher.exe.debug
# (found again through the .gnu_debuglink section), then an Authenticode
# signature over the stripped image. The build is reproducible: two builds of
# the same tree, in any two directories, give the same unsigned bytes.
#
# Usage: scripts/release.sh [--build-dir DIR] [--out DIR]
#   --build-dir  the CMake build tree (default build/release)
#   --out        where the release goes (default <build dir>/out)
#
# Environment:
#   CORVANTHIEL_RELEASE_SERVER, CORVANTHIEL_RELEASE_PUBLIC_KEY
#       the built-in release server and public key (empty when unset: such a
#       launcher refuses every operation)
#   CORVANTHIEL_RELEASE_KEY_ROTATION   that key's rotation number (default 0)
#   CORVANTHIEL_LAUNCHER_SEQUENCE, CORVANTHIEL_LAUNCHER_VERSION
#       the launcher's own release sequence and version (defaults 0 and
#       0.0.0); a published launcher must carry a sequence above the last one
#   CORVANTHIEL_SIGN_CERT, CORVANTHIEL_SIGN_KEY
#       PEM (or DER) files of the code-signing certificate (with its chain)
#       and its private key; without both the build stays unsigned
#   CORVANTHIEL_SIGN_PASS_FILE   file holding the key's password (optional)
#   CORVANTHIEL_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp server (optional)
#   CCACHE_DISABLE=1   compile without ccache even where it is installed
#
# The out dir receives CorvanthielLauncher.exe, CorvanthielLauncher.exe.debug,
# THIRD_PARTY_NOTICES.txt, SHA256SUMS and relink/ (the launcher's own objects
# and archives with the exact link command, so that the program can be linked
# again against modified versions of the libraries it contains).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/release
out=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
out=${out:-$build/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
case $out/ in
  "$build"/out/* | "$build"/out/) ;;
  "$build"/*) echo "release: the out dir must not be inside the build tree (except $build/out)" >&2; exit 2 ;;
esac

triple=x86_64-w64-mingw32
for tool in cmake ninja python3 $triple-g++-posix $triple-objcopy osslsigncode; do
  command -v "$tool" >/dev/null || { echo "release: $tool missing: run scripts/setup.sh" >&2; exit 1; }
done
sign_cert=${CORVANTHIEL_SIGN_CERT:-}
sign_key=${CORVANTHIEL_SIGN_KEY:-}
if [ -n "$sign_cert$sign_key" ] && { [ -z "$sign_cert" ] || [ -z "$sign_key" ]; }; then
  echo "release: CORVANTHIEL_SIGN_CERT and CORVANTHIEL_SIGN_KEY go together (one is unset)" >&2
  exit 2
fi
for f in "$sign_cert" "$sign_key" "${CORVANTHIEL_SIGN_PASS_FILE:-}"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "release: cannot read $f" >&2; exit 2; }
done

# Paths of this machine must not reach the image: the source tree becomes
# "corvanthiel" and the build tree "corvanthiel-build" in file names the
# compiler records (__FILE__, debug information). GCC tries the last map
# first, so the build tree, which may lie inside the source tree, comes last.
maps="-ffile-prefix-map=$here=corvanthiel -ffile-prefix-map=$build=corvanthiel-build"
flags="-g $maps"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # A base dir makes ccache hand the compiler relative source paths, which
  # then stand in the debug information instead of the mapped absolute ones:
  # the image would depend on ccache's settings.
  export CCACHE_BASEDIR=
fi

start=$(date +%s)
echo "== configuring $build" >&2
# SOURCE_DATE_EPOCH pins any time stamp a tool would otherwise take from the
# clock: objcopy writes the PE header's TimeDateStamp (which the linker left
# at zero) from it, and without it from the current time.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)}
# The windows preset (the mingw-w64 toolchain, Release, Ninja) in its own tree,
# without tests, with the release's flags.
cmake -S "$here" --preset windows -B "$build" \
  -DCORVANTHIEL_TESTS=OFF -DCORVANTHIEL_BENCHMARKS=OFF "${launcher[@]}" \
  -DCORVANTHIEL_RELEASE_SERVER="${CORVANTHIEL_RELEASE_SERVER:-}" \
  -DCORVANTHIEL_RELEASE_PUBLIC_KEY="${CORVANTHIEL_RELEASE_PUBLIC_KEY:-}" \
  -DCORVANTHIEL_RELEASE_KEY_ROTATION="${CORVANTHIEL_RELEASE_KEY_ROTATION:-0}" \
  -DCORVANTHIEL_LAUNCHER_SEQUENCE="${CORVANTHIEL_LAUNCHER_SEQUENCE:-0}" \
  -DCORVANTHIEL_LAUNCHER_VERSION="${CORVANTHIEL_LAUNCHER_VERSION:-0.0.0}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_ASM_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" \
  >/dev/null

echo "== building CorvanthielLauncher.exe" >&2
nice -n 10 cmake --build "$build" -j "${JOBS:-2}" --target CorvanthielLauncher
exe=$build/launcher/CorvanthielLauncher.exe
map=$build/launcher/CorvanthielLauncher.map

# Every library inside the image needs its notice: checked against the
# linker's own record of the archives it took members from.
python3 "$here/launcher/tests/notices_test.py" --map "$map" --build-dir "$build" \
  --notices "$here/launcher/app/THIRD_PARTY_NOTICES.txt" >&2

echo "== splitting off the debug information" >&2
stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage"
cp "$exe" "$stage/CorvanthielLauncher.unstripped.exe"
(
  cd "$stage"
  $triple-objcopy --only-keep-debug CorvanthielLauncher.unstripped.exe CorvanthielLauncher.exe.debug
  # The link names the debug file by its base name and its CRC-32, so the
  # exe stays the same wherever the two are kept.
  $triple-objcopy --strip-all --add-gnu-debuglink=CorvanthielLauncher.exe.debug \
    CorvanthielLauncher.unstripped.exe CorvanthielLauncher.exe
)
unsigned=$stage/CorvanthielLauncher.exe

rm -rf "$out/CorvanthielLauncher.exe" "$out/CorvanthielLauncher.exe.debug" "$out/relink"
cp "$stage/CorvanthielLauncher.exe.debug" "$out/"
cp "$here/launcher/app/THIRD_PARTY_NOTICES.txt" "$out/"

if [ -n "$sign_cert" ]; then
  echo "== signing" >&2
  sign=(osslsigncode sign -certs "$sign_cert" -key "$sign_key" -h sha256
        -n "Corvanthiel launcher" -in "$unsigned" -out "$out/CorvanthielLauncher.exe")
  [ -z "${CORVANTHIEL_SIGN_PASS_FILE:-}" ] || sign+=(-readpass "$CORVANTHIEL_SIGN_PASS_FILE")
  [ -z "${CORVANTHIEL_SIGN_TIMESTAMP_URL:-}" ] || sign+=(-ts "$CORVANTHIEL_SIGN_TIMESTAMP_URL")
  "${sign[@]}" >/dev/null
  signed=yes
else
  cp "$unsigned" "$out/CorvanthielLauncher.exe"
  signed=no
fi

# The relink kit: the launcher's own archives and objects exactly as linked,
# and the link command run from the kit's folder.
echo "== writing the relink kit" >&2
kit=$out/relink
mkdir -p "$kit"
python3 "$here/scripts/relink_kit.py" --build-dir "$build" --target launcher/CorvanthielLauncher.exe --kit "$kit"

(cd "$out" && sha256sum CorvanthielLauncher.exe CorvanthielLauncher.exe.debug THIRD_PARTY_NOTICES.txt >SHA256SUMS)

seconds=$(($(date +%s) - start))
size() { stat -c %s "$1"; }
cat >&2 <<EOF
== done in ${seconds}s: $out
   CorvanthielLauncher.exe        $(size "$out/CorvanthielLauncher.exe") bytes (unstripped $(size "$exe"))
   CorvanthielLauncher.exe.debug  $(size "$out/CorvanthielLauncher.exe.debug") bytes
   release server: ${CORVANTHIEL_RELEASE_SERVER:-(none: the launcher refuses every operation)}
EOF
if [ "$signed" = yes ]; then
  echo "   signed with $sign_cert" >&2
else
  echo "   UNSIGNED: set CORVANTHIEL_SIGN_CERT and CORVANTHIEL_SIGN_KEY to sign" >&2
fi
