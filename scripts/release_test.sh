#!/usr/bin/env bash
# Tests scripts/release.sh end to end.
#
# Usage: scripts/release_test.sh [--once]
#
# Default: two release builds of this tree, in two build directories of
# different names and without ccache, must give the same unsigned stripped
# CorvanthielLauncher.exe byte for byte (and the same debug file). The first is
# signed with a throwaway certificate made here: osslsigncode verifies it, and
# removing its signature gives back the second build's unsigned bytes.
#
# --once: one build only (ccache allowed), for the everyday test run: instead of
# the byte comparison, the image and its debug file are searched for the build
# and source paths and for today's date as __DATE__ writes it, and the PE time
# stamp must be the last commit's time.
#
# Both: the unsigned build fails verification, the relink kit links the same
# program again, SHA256SUMS matches, the notices file is shipped, and the
# signed exe starts under Wine and answers a command-line action.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
once=no
[ "${1:-}" != --once ] || once=yes
triple=x86_64-w64-mingw32

work=$(mktemp -d /tmp/corvanthiel-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "release_test: FAIL: $*" >&2; exit 1; }
pass() { echo "release_test: ok: $*" >&2; }
# osslsigncode remove-signature leaves the zero bytes that signing added to
# align the signature to 8 bytes, and writes the PE CheckSum, which the
# linker left at zero: apart from those the bytes must be the unsigned ones.
same_without_signature() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
removed, unsigned = (open(p, "rb").read() for p in sys.argv[1:3])
pe = struct.unpack_from("<I", unsigned, 0x3C)[0]
checksum = pe + 24 + 64  # the optional header's CheckSum field
padding = removed[len(unsigned):]
ok = (len(padding) < 8 and padding.strip(b"\0") == b"" and len(removed) % 8 == 0 and
      removed[:checksum] == unsigned[:checksum] and
      removed[checksum + 4:len(unsigned)] == unsigned[checksum + 4:])
sys.exit(0 if ok else 1)
PY
}

# A throwaway code-signing certificate, valid for two days.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvanthiel release test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

first=$work/a
second=$work/second-build-dir
if [ $once = yes ]; then
  first=$here/build/release-test
else
  export CCACHE_DISABLE=1
fi

CORVANTHIEL_SIGN_CERT=$work/cert.pem CORVANTHIEL_SIGN_KEY=$work/key.pem \
  "$here/scripts/release.sh" --build-dir "$first" >"$work/first.log" 2>&1 ||
  { cat "$work/first.log" >&2; fail "signed release build"; }
grep -q "signed with" "$work/first.log" || fail "the signed build does not say it is signed"
signed=$first/out/CorvanthielLauncher.exe
unsigned=$first/stage/CorvanthielLauncher.exe

# The signature: verified against the throwaway root; an unsigned image fails.
osslsigncode verify -in "$signed" -CAfile "$work/cert.pem" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "osslsigncode verify of the signed exe"; }
pass "osslsigncode verify passes on the signed exe"
if osslsigncode verify -in "$unsigned" -CAfile "$work/cert.pem" >/dev/null 2>&1; then
  fail "osslsigncode verify passes on an unsigned exe"
fi
osslsigncode remove-signature -in "$signed" -out "$work/removed.exe" >/dev/null
same_without_signature "$work/removed.exe" "$unsigned" || fail "removing the signature does not give the unsigned bytes back"
pass "removing the signature gives the unsigned bytes back"

# The stripped image links to its debug file by name.
# (Whole outputs are read into variables: with pipefail, grep -q ending a
# pipe early would fail the writer.)
$triple-objcopy --dump-section .gnu_debuglink="$work/debuglink" "$unsigned" "$work/scratch.exe" ||
  fail "no .gnu_debuglink section"
link_name=$(tr '\0' '\n' <"$work/debuglink" | head -n 1)
[ "$link_name" = CorvanthielLauncher.exe.debug ] || fail "the debug link names \"$link_name\""
sections=$($triple-objdump -h "$unsigned")
if grep -q '\.debug_' <<<"$sections"; then fail "debug sections left in the stripped exe"; fi
sections=$($triple-objdump -h "$first/out/CorvanthielLauncher.exe.debug")
grep -q '\.debug_info' <<<"$sections" || fail "the debug file holds no .debug_info"
pass "debug information split off and linked"

(cd "$first/out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
cmp "$first/out/THIRD_PARTY_NOTICES.txt" "$here/launcher/app/THIRD_PARTY_NOTICES.txt" || fail "notices not shipped"

# The relink kit links the same program as the build did.
OUT="$work/relinked.exe" "$first/out/relink/relink.sh" || fail "relink.sh"
cmp "$work/relinked.exe" "$first/launcher/CorvanthielLauncher.exe" || fail "the relinked exe differs from the build's"
pass "the relink kit links the same bytes"

if [ $once = yes ]; then
  # PE header: the COFF header's TimeDateStamp, 8 bytes into the PE signature;
  # release.sh sets it to the time of the last commit.
  stamp=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); pe=struct.unpack_from("<I",d,0x3c)[0]; print(struct.unpack_from("<I",d,pe+8)[0])' "$unsigned")
  commit_time=$(git -C "$here" log -1 --format=%ct)
  [ "$stamp" = "$commit_time" ] || fail "PE time stamp $stamp, not the last commit's time $commit_time"
  today=$(LC_ALL=C date '+%b %e %Y')
  for file in "$unsigned" "$first/out/CorvanthielLauncher.exe.debug"; do
    for leak in "$here" "$first" "$today"; do
      if grep -aqF "$leak" "$file"; then fail "$(basename "$file") contains \"$leak\""; fi
    done
  done
  pass "no build path, source path or build date in the image or its debug file"
else
  "$here/scripts/release.sh" --build-dir "$second" >"$work/second.log" 2>&1 ||
    { cat "$work/second.log" >&2; fail "unsigned release build"; }
  grep -q "UNSIGNED" "$work/second.log" || fail "the unsigned build does not say it is unsigned"
  cmp "$second/out/CorvanthielLauncher.exe" "$unsigned" ||
    fail "two builds in different directories differ (cmp -l them to see where)"
  cmp "$second/out/CorvanthielLauncher.exe.debug" "$first/out/CorvanthielLauncher.exe.debug" ||
    fail "the debug files of two builds differ"
  same_without_signature "$work/removed.exe" "$second/out/CorvanthielLauncher.exe" ||
    fail "the first build without its signature differs from the second build"
  pass "two builds in different directories give the same bytes"
fi

# The signed exe starts: a launcher built without release settings refuses the
# check with a JSON failure record and exit status 1.
source "$here/scripts/wine-env.sh"
status=0
timeout 120 wine "$signed" --action=check --json >"$work/check.json" 2>"$work/check.err" </dev/null || status=$?
[ $status = 1 ] || { cat "$work/check.json" "$work/check.err" >&2; fail "check exited with $status, not 1"; }
python3 - "$work/check.json" <<'EOF' || fail "check did not print a JSON failure record"
import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8").read().splitlines() if l.strip()]
record = json.loads(lines[-1])
assert record["status"] == "error", record
assert record["message"], record
print("release_test: check said:", record["message"], file=sys.stderr)
EOF
pass "the signed exe runs under Wine"
echo "release_test: all passed" >&2
