#!/usr/bin/env python3
"""Checks that THIRD_PARTY_NOTICES.txt names every third-party part of the
linked CorvanthielLauncher.exe, as the linker recorded it in its map file:
every archive it took a member from and every object file it loaded that does
not come from the launcher's own sources, and every font among the program's
resources. A library added to the link without a notice fails here.

Which inputs are the launcher's own is read from the build: an archive or
object of the build tree is the launcher's when every source compiled into it
(compile_commands.json) lies in the source tree outside third_party/.

Usage: notices_test.py --map CorvanthielLauncher.map --build-dir DIR --notices FILE [unittest arguments]
"""

import argparse
import json
import os
import re
import shlex
import sys
import tempfile
import unittest

MAP = ""
BUILD_DIR = ""
NOTICES = ""
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RC = os.path.join(SOURCE, "launcher", "app", "resources", "launcher.rc")


def linked_inputs(map_text, link_dir):
    """The files the link used, from an ld map: archives that gave members
    (the "Archive member included" section) and loaded object files."""
    inputs = set()
    # The section runs up to the next heading ("Discarded input sections",
    # "Memory Configuration", ...); its own lines are paths or indented.
    section = re.search(r"^Archive member included to satisfy reference by file \(symbol\)\n(.*?)(?=^[A-Z][a-z]|\Z)",
                        map_text, re.MULTILINE | re.DOTALL)
    if section:
        for m in re.finditer(r"^(\S[^\n]*?\.a)\([^)\n]*\)$", section.group(1), re.MULTILINE):
            inputs.add(m.group(1))
    for m in re.finditer(r"^LOAD (\S+)$", map_text, re.MULTILINE):
        if not m.group(1).endswith(".a"):
            inputs.add(m.group(1))
    return sorted({os.path.normpath(os.path.join(link_dir, path)) for path in inputs})


def own_sources(build_dir, source_dir):
    """Maps each object file of the build tree to its source, and tells the
    launcher's own sources from vendored ones."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    objects = {}
    for c in commands:
        output = c.get("output")
        if output is None:  # not every entry has the field: take the compiler's -o
            words = shlex.split(c["command"])
            output = words[words.index("-o") + 1] if "-o" in words else words[-1]  # windres: IN OUT
        output = os.path.normpath(os.path.join(c["directory"], output))
        objects[output] = os.path.normpath(os.path.join(c["directory"], c["file"]))
    third_party = os.path.join(source_dir, "third_party") + os.sep

    def own(source):
        return source.startswith(source_dir + os.sep) and not source.startswith(third_party)

    return objects, own


def third_party_inputs(inputs, build_dir, source_dir):
    """The inputs that need a notice: every file from outside the build tree,
    and every archive or object of the build tree built from any source that
    is not the launcher's own. Resource files (.res) are looked at separately."""
    objects, own = own_sources(build_dir, source_dir)
    build_prefix = build_dir + os.sep
    # Delay-import libraries: dlltool makes them from the function lists of
    # MinGW-w64's import libraries (cmake/dependencies.cmake).
    delay_imports = os.path.join(build_dir, "delay-import") + os.sep
    needed = []
    for path in inputs:
        if not path.startswith(build_prefix) or path.startswith(delay_imports):
            needed.append(path)
            continue
        if path.endswith(".res"):
            continue
        if path.endswith(".a"):
            # CMake puts the objects of lib<name>.a under CMakeFiles/<name>.dir/.
            name = os.path.basename(path)[3:-2]
            marker = os.sep + os.path.join("CMakeFiles", name + ".dir") + os.sep
            sources = [s for o, s in objects.items() if marker in o]
        else:
            sources = [objects[path]] if path in objects else []
        if not sources:
            raise AssertionError(f"cannot tell where {path} comes from: no compile command builds it")
        if not all(own(s) for s in sources):
            needed.append(path)
    return needed


def embedded_fonts(rc_text):
    return re.findall(r'^\s*\w+\s+RCDATA\s+"([^"]+\.(?:ttf|otf))"', rc_text, re.MULTILINE)


def names_missing(names, notices_text):
    """The names the notices do not mention as a word of their own."""
    return [n for n in names if not re.search(r"(?<![\w.+-])" + re.escape(n) + r"(?![\w.+-])", notices_text)]


class LinkedLibrariesHaveNotices(unittest.TestCase):
    """The real program against the real notices file."""

    def setUp(self):
        with open(MAP, encoding="utf-8", errors="replace") as f:
            self.map_text = f.read()
        with open(NOTICES, encoding="utf-8") as f:
            self.notices = f.read()
        self.build = os.path.realpath(BUILD_DIR)

    def test_every_linked_third_party_file_is_named(self):
        inputs = linked_inputs(self.map_text, self.build)
        needed = third_party_inputs(inputs, self.build, SOURCE)
        # The system's libraries at least: a map that yields none was not read right.
        self.assertTrue(any(os.path.basename(p) == "libgcrypt.a" for p in needed), needed)
        self.assertTrue(any(os.path.basename(p) == "libstdc++.a" for p in needed), needed)
        missing = names_missing(sorted({os.path.basename(p) for p in needed}), self.notices)
        self.assertEqual(missing, [], "linked into CorvanthielLauncher.exe without a notice in " + NOTICES)

    def test_every_embedded_font_is_named(self):
        with open(RC, encoding="utf-8") as f:
            fonts = embedded_fonts(f.read())
        self.assertGreaterEqual(len(fonts), 3, fonts)
        self.assertEqual(names_missing(fonts, self.notices), [])

    def test_lgpl_libraries_point_to_the_relink_kit(self):
        self.assertIn("relink/", self.notices)
        self.assertIn("GNU LESSER GENERAL PUBLIC LICENSE", self.notices)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION", self.notices)


SAMPLE_MAP = """Archive member included to satisfy reference by file (symbol)

/usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib/libmingw32.a(lib64_libmingw32_a-crtexewin.o)
                              /usr/x86_64-w64-mingw32/lib/crt2.o (WinMain)
launcher/liblauncher_cli.a(entry.cpp.obj)
                              launcher/CMakeFiles/L.dir/app/main_windows.cpp.obj (Entry)
libcorvanthiel_zstd.a(zstd_common.c.obj)
                              launcher/liblauncher_cli.a(entry.cpp.obj) (ZSTD_isError)
/usr/x86_64-w64-mingw32/lib/libgcrypt.a(libgcrypt_la-visibility.o)
                              launcher/liblauncher_cli.a(entry.cpp.obj) (gcry_check_version)

Discarded input sections

LOAD /usr/x86_64-w64-mingw32/lib/crt2.o
LOAD launcher/CMakeFiles/L.dir/app/main_windows.cpp.obj
LOAD launcher/CMakeFiles/L.dir/app/resources/launcher.rc.res
LOAD /usr/x86_64-w64-mingw32/lib/libkernel32.a
LOAD /usr/x86_64-w64-mingw32/lib/libgcrypt.a
"""


class CheckerCases(unittest.TestCase):
    """The checker itself, on a made-up build: it must catch what it is for."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.build = os.path.join(self.tmp.name, "build")
        self.source = os.path.join(self.tmp.name, "src")
        os.makedirs(self.build)
        entries = [
            ("launcher/CMakeFiles/L.dir/app/main_windows.cpp.obj", "launcher/app/main_windows.cpp"),
            ("launcher/CMakeFiles/launcher_cli.dir/cli/entry.cpp.obj", "launcher/cli/entry.cpp"),
            ("CMakeFiles/corvanthiel_zstd.dir/x/common/zstd_common.c.obj",
             "third_party/node_modules/zstd-napi/deps/zstd/lib/common/zstd_common.c"),
        ]
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            # The zstd entry, as CMake writes some, has no "output" field.
            json.dump([{"directory": self.build, "file": os.path.join(self.source, s),
                        "command": f"gcc -c -o {o} {os.path.join(self.source, s)}"} |
                       ({} if "zstd" in o else {"output": o}) for o, s in entries], f)

    def needed(self, map_text):
        inputs = linked_inputs(map_text, self.build)
        return sorted(os.path.basename(p) for p in third_party_inputs(inputs, self.build, self.source))

    def test_third_party_inputs_of_a_sample_map(self):
        # Own archives and objects drop out; the vendored zstd archive, the
        # system's archives and crt2.o stay; an archive that gave no member
        # (libkernel32.a here) is not linked code.
        self.assertEqual(self.needed(SAMPLE_MAP),
                         ["crt2.o", "libcorvanthiel_zstd.a", "libgcrypt.a", "libmingw32.a"])

    def test_names_missing(self):
        notices = "Linked as: libgcrypt.a crt2.o libstdc++.a\nLinked as: resource Michroma.ttf\n"
        cases = [
            (["libgcrypt.a", "crt2.o", "libstdc++.a", "Michroma.ttf"], []),
            (["libgcrypt.a", "libzstd.a"], ["libzstd.a"]),
            # A name inside a longer one does not count.
            (["gcrypt.a", "libstdc.a", "rt2.o"], ["gcrypt.a", "libstdc.a", "rt2.o"]),
        ]
        for names, missing in cases:
            with self.subTest(names=names):
                self.assertEqual(names_missing(names, notices), missing)

    def test_an_object_no_compile_command_builds_is_an_error(self):
        text = SAMPLE_MAP.replace("launcher/CMakeFiles/L.dir/app/main_windows.cpp.obj",
                                  "launcher/CMakeFiles/L.dir/app/unknown.cpp.obj")
        with self.assertRaisesRegex(AssertionError, "unknown.cpp.obj"):
            self.needed(text)

    def test_embedded_fonts(self):
        rc = 'IDI_APP ICON "corvanthiel.ico"\nIDR_FONT_A RCDATA "A.ttf"\nIDR_PHOTO RCDATA "b.jpg"\n  IDR_B RCDATA "B.otf"\n'
        self.assertEqual(embedded_fonts(rc), ["A.ttf", "B.otf"])


def main():
    global MAP, BUILD_DIR, NOTICES
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--map", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--notices", required=True)
    args, rest = parser.parse_known_args()
    MAP, BUILD_DIR, NOTICES = args.map, args.build_dir, args.notices
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
