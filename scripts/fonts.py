#!/usr/bin/python3
"""Converts the launcher's web fonts (WOFF/WOFF2 from the vendored npm
packages) to plain TrueType files.

Usage: fonts.py NODE_MODULES OUT_DIR

The output is reproducible: the head table's modification time is kept from
the source instead of being set to the time of conversion.
"""
import os
import sys

from fontTools.ttLib import TTFont

FONTS = [
    ("@fontsource/michroma/files/michroma-latin-400-normal.woff", "Michroma.ttf"),
    ("@fontsource-variable/ibm-plex-sans/files/ibm-plex-sans-latin-wght-normal.woff2", "IBMPlexSans.ttf"),
    ("@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff", "IBMPlexMono.ttf"),
]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: fonts.py NODE_MODULES OUT_DIR")
    modules, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for src, name in FONTS:
        f = TTFont(os.path.join(modules, src), recalcTimestamp=False)
        f.flavor = None
        dst = os.path.join(out, name)
        tmp = dst + ".tmp"
        f.save(tmp)
        os.replace(tmp, dst)


if __name__ == "__main__":
    main()
