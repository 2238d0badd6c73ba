#!/usr/bin/env python3
"""The `check` action from the command line against a published release.

Usage: check_cli_test.py --launcher PATH --publish PATH [--runner wine]

Publishes a small game with the release publishing tool, serves the tree on
loopback with a plain static HTTP server, and runs the launcher's check the
way a user or script would.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from launcher_process import configure, native, native_path, run, sanitized
from release_server import PythonServer

# The largest envelope a release check reads.
MAX_ENVELOPE = 32 * 1024 * 1024


def hostile_envelope(shape):
    """An envelope of exactly MAX_ENVELOPE bytes, built to cost a JSON decoder the most."""
    head = b'{"payload":"","signature":"",'
    if shape == "one long number":
        return b"1" * MAX_ENVELOPE
    if shape == "a string that never ends":
        return b'{"payload":"' + b"a" * (MAX_ENVELOPE - 12)
    if shape == "nested arrays":
        n = (MAX_ENVELOPE - len(head) - 5) // 2
        body = head + b'"x":' + b"[" * n + b"]" * n
    elif shape == "many keys":
        parts, size, i = [head], len(head), 0
        while size < MAX_ENVELOPE - 40:
            member = b'"k%d":0,' % i
            parts.append(member)
            size += len(member)
            i += 1
        parts.append(b'"end":0')
        body = b"".join(parts)
    else:
        raise ValueError(shape)
    return body + b" " * (MAX_ENVELOPE - len(body) - 1) + b"}"

PUBLISH = ""






class CheckFromTheCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PUBLISH):
            raise unittest.SkipTest("publishing tool not found: " + PUBLISH)
        cls.work = tempfile.mkdtemp(prefix="corvanthiel-check-")
        game = os.path.join(cls.work, "game")
        os.makedirs(os.path.join(game, "data"))
        with open(os.path.join(game, "Corvanthiel.exe"), "wb") as f:
            f.write(b"MZ" + os.urandom(5000))
        with open(os.path.join(game, "data", "pak0"), "wb") as f:
            f.write(b"level data " * 1000)
        key = os.path.join(cls.work, "release.key")
        out = subprocess.run([PUBLISH, "keygen", "--out", key], check=True, capture_output=True, text=True)
        cls.public_key = out.stdout.strip()
        cls.tree = os.path.join(cls.work, "tree")
        subprocess.run([PUBLISH, "publish", "--game", game, "--version", "1.4.0", "--channel", "stable",
                        "--sequence", "3", "--key", key, "--out", cls.tree, "--level", "3"],
                       check=True, capture_output=True)
        cls.server = PythonServer(cls.tree)
        cls.url = cls.server.url

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.install = tempfile.mkdtemp(prefix="corvanthiel-install-", dir=self.work)

    def check(self, *extra):
        return run("--action=check", "--install-dir=" + native_path(self.install), "--allow-loopback-test",
                   "--server=" + self.url + "/", "--public-key=" + self.public_key, *extra)

    def install_state(self, version, channel, sequence):
        with open(os.path.join(self.tree, "stable", "latest.json"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        state = {"version": version, "channel": channel, "executable": "", "directory": "release-1",
                 "sequence": sequence, "high_water": {"stable": 3}, "high_water_hash": {"stable": digest}}
        with open(os.path.join(self.install, "current.json"), "w") as f:
            json.dump(state, f)

    def test_empty_installation_is_offered_the_release(self):
        code, out, err = self.check()
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Update available: restart to update.\n")
        code, out, err = self.check("--json")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(json.loads(out), {"status": "available", "current": "", "latest": "1.4.0",
                                           "channel": "stable",
                                           "message": "Update available: restart to update."})

    def test_installed_release_is_current(self):
        self.install_state("1.4.0", "stable", 3)
        code, out, err = self.check()
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Corvanthiel is up to date.\n")
        code, out, _ = self.check("--json")
        record = json.loads(out)
        self.assertEqual((record["status"], record["current"], record["latest"]), ("current", "1.4.0", "1.4.0"))

    def test_same_version_with_another_sequence_is_available(self):
        # Version, channel and sequence must all match the installed ones.
        self.install_state("1.4.0", "stable", 2)
        code, out, err = self.check()
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Update available: restart to update.\n")

    def test_unpublished_channel_fails_with_the_status(self):
        code, out, err = self.check("--channel=beta", "--json")
        self.assertEqual(code, 1)
        record = json.loads(out)
        self.assertEqual(record["status"], "error")
        self.assertEqual(record["channel"], "beta")
        self.assertEqual(record["message"], "manifest HTTP 404")


class HostileEnvelopeUnderAMemoryLimit(unittest.TestCase):
    """A server's latest.json built to exhaust memory or time is refused with the failure record."""

    @classmethod
    def setUpClass(cls):
        if not native():
            raise unittest.SkipTest("the memory limit applies to the native launcher")
        if sanitized():
            raise unittest.SkipTest("a sanitizer's reserved address space leaves no room for a limit")
        cls.work = tempfile.mkdtemp(prefix="corvanthiel-hostile-")
        cls.server = PythonServer(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_refused_with_exit_one_and_the_record(self):
        key = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"
        install = tempfile.mkdtemp(prefix="corvanthiel-install-", dir=self.work)
        # A token that is most of the envelope is cited by its start and length.
        for shape, message in (("nested arrays", "json: nesting deeper than 32 levels"),
                               ("many keys", "release signature is invalid"),
                               ("one long number",
                                'json: a number of more than 4096 characters: "%s"... (33554432 bytes)' % ("1" * 64)),
                               ("a string that never ends",
                                "json: parse error at line 1, column 33554433: syntax error while parsing value - "
                                'invalid string: missing closing quote; last read: "\\"%s"... (33554421 bytes)'
                                % ("a" * 63))):
            with self.subTest(shape=shape):
                os.makedirs(os.path.join(self.work, "stable"), exist_ok=True)
                with open(os.path.join(self.work, "stable", "latest.json"), "wb") as f:
                    f.write(hostile_envelope(shape))
                # 512 MiB of address space: room for the launcher and a few
                # copies of the envelope, not for a tree of the document.
                code, out, err = run("--action=check", "--json", "--install-dir=" + install,
                                     "--allow-loopback-test", "--server=" + self.server.url + "/",
                                     "--public-key=" + key, address_space=512 * 1024 * 1024)
                self.assertEqual(code, 1, err[:200])
                self.assertEqual(json.loads(out), {"status": "error", "current": "", "latest": "",
                                                   "channel": "stable", "message": message})
                # The line printed without --json is the same text.
                code, out, err = run("--action=check", "--install-dir=" + install, "--allow-loopback-test",
                                     "--server=" + self.server.url + "/", "--public-key=" + key,
                                     address_space=512 * 1024 * 1024)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(err, message + "\n")


def main():
    global PUBLISH
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--runner", default="")
    args, rest = parser.parse_known_args()
    PUBLISH = args.publish
    configure(os.path.abspath(args.launcher), args.runner)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
