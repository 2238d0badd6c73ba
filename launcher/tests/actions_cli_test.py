#!/usr/bin/env python3
"""Every action from the command line, end to end, against a published release.

Usage: actions_cli_test.py --launcher PATH --publish PATH --game PATH [--runner wine]

--game is the stand-in game executable (it records its arguments and working
directory); it is published as Corvanthiel.exe. Each scenario runs once
against a small threaded static server and once against real nginx.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from launcher_process import configure, native_path, run
from release_server import Nginx, PythonServer

PUBLISH = ""
GAME = ""


class Actions:
    server_class = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvanthiel-actions-")
        cls.key = os.path.join(cls.work, "release.key")
        out = subprocess.run([PUBLISH, "keygen", "--out", cls.key], check=True, capture_output=True, text=True)
        cls.public_key = out.stdout.strip()
        cls.tree = os.path.join(cls.work, "tree")
        os.makedirs(cls.tree)
        cls.server = cls.server_class(cls.tree)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def publish(self, version, sequence, extra=b""):
        game = os.path.join(self.work, "game-" + version)
        os.makedirs(os.path.join(game, "data"), exist_ok=True)
        shutil.copyfile(GAME, os.path.join(game, "Corvanthiel.exe"))
        with open(os.path.join(game, "data", "level.pak"), "wb") as f:
            f.write(b"".join(b"level %d " % i for i in range(700000)) + extra)  # > 4 MiB: several chunks
        with open(os.path.join(game, "data", "notes.txt"), "wb") as f:
            f.write(b"version " + version.encode())
        subprocess.run([PUBLISH, "publish", "--game", game, "--version", version, "--channel", "stable",
                        "--sequence", str(sequence), "--key", self.key, "--out", self.tree, "--level", "3"],
                       check=True, capture_output=True)

    def act(self, action, *extra):
        return run("--action=" + action, "--install-dir=" + native_path(self.install), "--allow-loopback-test",
                   "--server=" + self.server.url, "--public-key=" + self.public_key, *extra)

    def ok(self, action, *extra):
        code, out, err = self.act(action, *extra)
        self.assertEqual(code, 0, "%s: %s%s" % (action, out, err))
        return out

    def state(self):
        with open(os.path.join(self.install, "current.json")) as f:
            return json.load(f)

    def test_every_action(self):
        self.install = tempfile.mkdtemp(prefix="corvanthiel-install-", dir=self.work)
        record = os.path.join(self.work, "launched.json")
        os.environ["CORVANTHIEL_TESTGAME_RECORD"] = native_path(record)
        self.publish("1.0.0", 1)

        self.assertEqual(self.ok("check"), "Update available: restart to update.\n")
        self.assertTrue(self.ok("install").startswith("Corvanthiel 1.0.0 is ready."))
        first = self.state()
        self.assertEqual((first["version"], first["channel"], first["sequence"]), ("1.0.0", "stable", 1))
        self.assertEqual(self.ok("check"), "Corvanthiel is up to date.\n")

        self.assertEqual(self.ok("launch"), "Corvanthiel launched.\n")
        for _ in range(400):
            if os.path.exists(record):
                break
            time.sleep(0.05)
        with open(record) as f:
            started = json.load(f)
        self.assertEqual(started["args"][0], "--")
        self.assertTrue(started["args"][1].startswith("--corvanthiel-launcher="))
        self.assertEqual(started["args"][2:], ["--corvanthiel-version=1.0.0", "--corvanthiel-channel=stable"])
        self.assertTrue(started["cwd"].rstrip("\\/").endswith(first["directory"]), started["cwd"])

        self.publish("2.0.0", 2, extra=b"more")
        self.assertEqual(self.ok("check"), "Update available: restart to update.\n")
        self.assertTrue(self.ok("update").startswith("Corvanthiel 2.0.0 is ready."))
        self.assertEqual(self.state()["previous"], "1.0.0")
        self.assertTrue(self.ok("install").startswith("Corvanthiel 2.0.0 is ready."))  # same as update

        # A damaged game file is rebuilt by repair; the intact ones are taken
        # over as they are, not written again.
        damaged = os.path.join(self.install, "versions", self.state()["directory"], "data", "notes.txt")
        with open(damaged, "wb") as f:
            f.write(b"garbage")
        intact = os.stat(os.path.join(self.install, "versions", self.state()["directory"], "data", "level.pak"))
        self.assertTrue(self.ok("repair").startswith("Corvanthiel 2.0.0 is ready."))
        repaired = os.path.join(self.install, "versions", self.state()["directory"])
        with open(os.path.join(repaired, "data", "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2.0.0")
        kept = os.stat(os.path.join(repaired, "data", "level.pak"))
        self.assertEqual((kept.st_dev, kept.st_ino, kept.st_nlink), (intact.st_dev, intact.st_ino, 1))

        code, out, err = self.act("rollback", "--json")
        self.assertEqual(code, 0, out + err)
        record_json = json.loads(out)
        self.assertEqual((record_json["status"], record_json["current"], record_json["channel"]),
                         ("ready", "1.0.0", "stable"))
        self.assertTrue(self.ok("cleanup"))

        code, out, err = self.act("launch", "--channel=beta")
        self.assertEqual(code, 1)
        self.assertEqual(err.strip(), "selected channel is not installed; choose Update first")


class AgainstTheTestServer(Actions, unittest.TestCase):
    server_class = PythonServer


class AgainstNginx(Actions, unittest.TestCase):
    server_class = Nginx


def main():
    global PUBLISH, GAME
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--runner", default="")
    args, rest = parser.parse_known_args()
    PUBLISH, GAME = args.publish, args.game
    configure(os.path.abspath(args.launcher), args.runner)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
