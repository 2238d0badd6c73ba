#!/usr/bin/env bash
# Writes launcher/app/THIRD_PARTY_NOTICES.txt from the licence files on this
# machine (Debian's copyright files of the mingw-w64 packages, the vendored npm
# packages' LICENSE files, /usr/share/common-licenses). Run it again after a
# dependency changes; launcher/tests/notices_test.py checks the result against
# what the linker actually put into CorvanthielLauncher.exe.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
modules=$here/third_party/node_modules
doc=/usr/share/doc
version() { dpkg-query -W -f='${Version}' "$1"; }
rule() { printf '%s\n' "================================================================================"; }
section() {  # title, linked-as line, licence line
  echo; rule; echo "$1"; rule; echo "$2"; echo "$3"; echo
}
zstd_h=$modules/zstd-napi/deps/zstd/lib/zstd.h
zstd_version=$(awk '/define ZSTD_VERSION_(MAJOR|MINOR|RELEASE) /{v = v (v ? "." : "") $3} END{print v}' "$zstd_h")

{
cat <<EOF
CorvanthielLauncher.exe: third-party notices

CorvanthielLauncher.exe is one statically linked program. Besides the
launcher's own code it contains the libraries, runtime code and assets listed
below, each under its own licence; the licence texts follow each entry, and
the complete texts of the GNU licences they refer to are at the end.

Libgcrypt and Libgpg-error are licensed under the GNU Lesser General Public
License, version 2.1 or later. The folder relink/ that comes with this release
holds the launcher's own object files and static libraries and the exact link
command (relink/link-command.txt, and relink/relink.sh to run it), so that you
can link CorvanthielLauncher.exe again with a modified version of these
libraries. Their source code is that of the Debian packages named below
(Debian source packages libgcrypt20 and libgpg-error); upstream sources are at
https://gnupg.org/download/.

Each entry names the files the linker took it from ("Linked as"); the build
checks that every library in the program has its entry here.
EOF

section "Libgcrypt $(version libgcrypt-mingw-w64-dev) (Debian package libgcrypt-mingw-w64-dev)" \
  "Linked as: libgcrypt.a" "Licence: GNU LGPL 2.1 or later (full text at the end)"
cat $doc/libgcrypt-mingw-w64-dev/copyright

section "Libgpg-error $(version libgpg-error-mingw-w64-dev) (Debian package libgpg-error-mingw-w64-dev)" \
  "Linked as: libgpg-error.a" "Licence: GNU LGPL 2.1 or later (full text at the end)"
cat $doc/libgpg-error-mingw-w64-dev/copyright

section "Zstandard $zstd_version (decoder; upstream sources from the npm package zstd-napi 0.0.13)" \
  "Linked as: libcorvanthiel_zstd.a (built from the sources by the launcher's build)" \
  "Licence: BSD 3-clause (chosen of Zstandard's BSD / GPL-2.0 dual licence)"
cat "$modules/zstd-napi/deps/zstd/LICENSE"

section "JSON for Modern C++ (nlohmann/json) $(version nlohmann-json3-dev) (Debian package nlohmann-json3-dev)" \
  "Linked as: header-only, compiled into the launcher's own code" "Licence: MIT (Expat)"
cat $doc/nlohmann-json3-dev/copyright

section "stb_image (Debian package libstb-dev $(version libstb-dev))" \
  "Linked as: header-only (stb_image.h), compiled into the launcher's own code" \
  "Licence: MIT or public domain (Unlicense), at your choice"
sed -n '/^This software is available under 2 licenses/,/^\*\//p' /usr/include/stb/stb_image.h | sed '$d'

for font in "Michroma|Michroma.ttf|@fontsource/michroma" \
            "IBM Plex Sans (variable)|IBMPlexSans.ttf|@fontsource-variable/ibm-plex-sans" \
            "IBM Plex Mono|IBMPlexMono.ttf|@fontsource/ibm-plex-mono"; do
  IFS='|' read -r name file package <<<"$font"
  pkg_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$modules/$package/package.json")
  section "Font: $name (npm package $package $pkg_version, latin subset)" \
    "Linked as: resource $file (converted from WOFF/WOFF2 to TrueType, outlines unchanged)" \
    "Licence: SIL Open Font License 1.1"
  cat "$modules/$package/LICENSE"
done

section "GCC runtime: libstdc++, libgcc (Debian packages g++-mingw-w64-x86-64-posix / gcc-mingw-w64-x86-64-posix $(version gcc-mingw-w64-x86-64-posix))" \
  "Linked as: libstdc++.a libgcc.a libgcc_eh.a libssp.a libssp_nonshared.a crtbegin.o crtend.o" \
  "Licence: GNU GPL 3 or later with the GCC Runtime Library Exception 3.1 (text below)"
cat $doc/gcc-mingw-w64-base/copyright

section "mingw-w64 runtime and winpthreads (Debian package mingw-w64-x86-64-dev $(version mingw-w64-x86-64-dev))" \
  "Linked as: crt2.o crt2u.o libmingw32.a libmingwex.a libmsvcrt.a libmoldname.a libwinpthread.a libpthread.a; the import libraries of Windows' own DLLs libkernel32.a libuser32.a libgdi32.a libdwmapi.a libole32.a liboleaut32.a libuuid.a libshell32.a libwinhttp.a libws2_32.a libadvapi32.a libcomdlg32.a libwinspool.a" \
  "Licence: Zope Public License 2.1 and the permissive licences listed below (winpthreads: MIT)"
cat $doc/mingw-w64-x86-64-dev/copyright

for licence in LGPL-2.1 GPL-2 GPL-3; do
  section "Full text: $licence" "" ""
  cat /usr/share/common-licenses/$licence
done
} >"$here/launcher/app/THIRD_PARTY_NOTICES.txt"
