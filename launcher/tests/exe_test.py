#!/usr/bin/env python3
"""Checks the built CorvanthielLauncher.exe as a file: it imports only
Windows' own DLLs (it must run from a bare directory), and it carries its
application manifest, version record, application icon (the first icon group,
the one Explorer shows, with the checked-in icon's nine images) and the
window's backdrop photo.

Usage: exe_test.py --exe PATH [--objdump x86_64-w64-mingw32-objdump] [unittest arguments]
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

EXE = ""
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs that every Windows 10 installation has in System32.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "secur32.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "windowscodecs.dll",
    "winhttp.dll", "ws2_32.dll", "userenv.dll",
}
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
IDR_BACKDROP = 304  # window/resource_ids.h
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICO = os.path.join(SOURCE, "app", "resources", "corvanthiel.ico")
BACKDROP = os.path.join(SOURCE, "app", "assets", "backdrop.jpg")


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout


def imported_dlls(path):
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", headers(path), re.MULTILINE)]


class PE:
    """Just enough of the PE32+ format to reach the resource tree."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)[0], struct.unpack_from(
            "<H", data, pe + 20)[0]
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        # Data directory 2 (resources) of a PE32+ optional header.
        self.resource_rva, _ = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, raw_size), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def resources(self):
        """{(type, id): bytes} for numbered types and names."""
        base = self.offset(self.resource_rva)
        found = {}

        def walk(offset, path):
            named, ids = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                key = path + [None if name & 0x80000000 else name]
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(rva)
                    found[(key[0], key[1])] = self.data[start:start + size]

        walk(0, [])
        return found


def ico_images(data):
    """[(width, height, bit count, image bytes)] of a .ico file (ICONDIR)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def icon_group(block):
    """[(width, height, bit count, byte size, icon id)] of a GRPICONDIR resource."""
    reserved, kind, count = struct.unpack_from("<HHH", block, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon group")
    entries = []
    for i in range(count):
        w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", block, 6 + 14 * i)
        entries.append((w or 256, h or 256, bits, size, icon_id))
    return entries


def version_strings(block):
    """The StringFileInfo values and the fixed file info of a VS_VERSIONINFO."""
    strings, fixed = {}, None

    def parse(pos, end, depth):
        nonlocal fixed
        while pos + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, pos)
            if length == 0:
                break
            key_end = pos + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[pos + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0:
                fixed = struct.unpack_from("<13I", block, value)
                children = (value + value_length + 3) & ~3
            elif kind == 1 and depth == 3:
                text = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
                strings[key] = text
                children = pos + length
            else:
                children = (value + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
            if depth < 3:
                parse(children, pos + length, depth + 1)
            pos = (pos + length + 3) & ~3

    parse(0, len(block), 0)
    return strings, fixed


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.resources = PE(f.read()).resources()

    def test_imports_only_windows_dlls(self):
        dlls = imported_dlls(EXE)
        self.assertIn("kernel32.dll", [d.lower() for d in dlls])
        foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-crt-")]
        self.assertEqual(foreign, [], "imports DLLs that Windows does not ship")

    def test_gui_subsystem(self):
        # A GUI program: started from Explorer it opens no console window.
        match = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", headers(EXE), re.MULTILINE)
        self.assertIsNotNone(match)
        self.assertEqual(int(match.group(1), 16), 2)

    def test_application_manifest(self):
        self.assertIn((RT_MANIFEST, 1), self.resources)
        root = ET.fromstring(self.resources[(RT_MANIFEST, 1)])
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        self.assertEqual(root.find(v1 + "description").text, "Corvanthiel launcher")
        controls = [e for e in root.iter(v1 + "assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(len(controls), 1)
        self.assertEqual(controls[0].get("version"), "6.0.0.0")
        self.assertEqual(controls[0].get("publicKeyToken"), "6595b64144ccf1df")
        level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                      [e.get("Id") for e in root.iter(compat + "supportedOS")])
        settings = {e.tag.split("}")[1]: e.text.strip() for e in root.iter() if e.tag.endswith(("}dpiAware", "}dpiAwareness"))}
        self.assertEqual(settings.get("dpiAwareness"), "PerMonitorV2, PerMonitor")
        self.assertEqual(settings.get("dpiAware"), "true/pm")

    def test_application_icon(self):
        groups = sorted(key[1] for key in self.resources if key[0] == RT_GROUP_ICON)
        self.assertTrue(groups, "no icon group")
        # Explorer shows the first group: named groups would come before
        # numbered ones, and among numbers the lowest comes first.
        self.assertNotIn(None, groups)
        entries = icon_group(self.resources[(RT_GROUP_ICON, groups[0])])
        self.assertEqual(sorted(e[0] for e in entries), ICON_SIZES)
        with open(ICO, "rb") as f:
            expected = {(w, h): (bits, image) for w, h, bits, image in ico_images(f.read())}
        for w, h, bits, size, icon_id in entries:
            self.assertEqual(w, h)
            self.assertIn((RT_ICON, icon_id), self.resources, "icon image %d missing" % icon_id)
            image = self.resources[(RT_ICON, icon_id)]
            self.assertEqual(len(image), size)
            # The checked-in icon's image of that size, byte for byte.
            self.assertEqual(bits, expected[(w, h)][0])
            self.assertEqual(image, expected[(w, h)][1], "image %dx%d differs from corvanthiel.ico" % (w, h))

    def test_backdrop_photo(self):
        self.assertIn((RT_RCDATA, IDR_BACKDROP), self.resources)
        photo = self.resources[(RT_RCDATA, IDR_BACKDROP)]
        with open(BACKDROP, "rb") as f:
            self.assertEqual(photo, f.read())
        self.assertEqual(photo[:3], b"\xff\xd8\xff")  # a JPEG

    def test_version_record(self):
        self.assertIn((RT_VERSION, 1), self.resources)
        strings, fixed = version_strings(self.resources[(RT_VERSION, 1)])
        self.assertEqual(fixed[0], 0xFEEF04BD)
        self.assertEqual(fixed[2:6], (0, 0, 0, 0))  # file and product version 0.0.0.0
        self.assertEqual(strings.get("ProductName"), "Corvanthiel")
        self.assertEqual(strings.get("FileDescription"), "Corvanthiel launcher")
        self.assertEqual(strings.get("OriginalFilename"), "CorvanthielLauncher.exe")
        self.assertEqual(strings.get("FileVersion"), "0.0.0.0")
        self.assertEqual(strings.get("ProductVersion"), "0.0.0.0")


def main():
    global EXE, OBJDUMP
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--objdump", default=OBJDUMP)
    args, rest = parser.parse_known_args()
    EXE, OBJDUMP = args.exe, args.objdump
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
