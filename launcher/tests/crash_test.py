#!/usr/bin/env python3
"""Crash consistency and exclusion of the command line's install and update.

Usage: crash_test.py --launcher PATH --publish PATH --game PATH

The launcher is killed (SIGKILL) at several points of an install and of an
update. After every kill current.json is absent or names a complete version
whose files match its signed manifest, and the next run completes without
downloading again a chunk that was already verified. Two concurrent
operations on one installation: the second fails at once.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from launcher_process import configure, native_path, run
from release_server import PythonServer

LAUNCHER = ""
PUBLISH = ""
GAME = ""


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class CrashConsistency(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="corvanthiel-crash-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.key = os.path.join(self.work, "release.key")
        out = subprocess.run([PUBLISH, "keygen", "--out", self.key], check=True, capture_output=True, text=True)
        self.public_key = out.stdout.strip()
        self.tree = os.path.join(self.work, "tree")
        os.makedirs(self.tree)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        # Every answer waits a little, so that kills land in the middle of the work.
        self.server = PythonServer(self.tree, delay=0.05)
        self.addCleanup(self.server.stop)

    def publish(self, version, sequence, seed):
        game = os.path.join(self.work, "game-" + version)
        os.makedirs(game, exist_ok=True)
        shutil.copyfile(GAME, os.path.join(game, "Corvanthiel.exe"))
        for i in range(12):
            with open(os.path.join(game, "asset-%02d.bin" % i), "wb") as f:
                f.write(hashlib.sha256(b"%s-%d" % (seed, i)).digest() * 40000)  # 1.28 MB each
        subprocess.run([PUBLISH, "publish", "--game", game, "--version", version, "--channel", "stable",
                        "--sequence", str(sequence), "--key", self.key, "--out", self.tree, "--level", "1"],
                       check=True, capture_output=True)

    def args(self, action):
        return ["--action=" + action, "--install-dir=" + native_path(self.install), "--allow-loopback-test",
                "--server=" + self.server.url, "--public-key=" + self.public_key]

    def start(self, action):
        return subprocess.Popen([LAUNCHER] + self.args(action), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def assert_consistent(self):
        path = os.path.join(self.install, "current.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            state = json.load(f)
        with open(os.path.join(self.install, "manifests", state["directory"] + ".json")) as f:
            envelope = json.load(f)
        manifest = json.loads(base64.b64decode(envelope["payload"]))
        self.assertEqual(manifest["version"], state["version"])
        root = os.path.join(self.install, "versions", state["directory"])
        for entry in manifest["files"]:
            self.assertEqual(file_digest(os.path.join(root, entry["path"])), entry["sha256"], entry["path"])
        return state["version"]

    def kill_after(self, action, requests):
        before = len(self.server.chunk_requests())
        proc = self.start(action)
        deadline = time.time() + 60
        while len(self.server.chunk_requests()) < before + requests and proc.poll() is None:
            self.assertLess(time.time(), deadline, "no progress")
            time.sleep(0.01)
        proc.send_signal(signal.SIGKILL)
        proc.wait()

    def complete(self, action):
        code, out, err = run(*self.args(action))
        self.assertEqual(code, 0, out + err)

    def test_killed_install_and_update_leave_a_complete_version_and_resume(self):
        self.publish("1.0.0", 1, b"one")
        for n in (1, 4, 8):
            self.kill_after("install", n)
            self.assertIsNone(self.assert_consistent())
        verified = {p for p, _ in self.server.chunk_requests()
                    if os.path.exists(os.path.join(self.install, "cache", os.path.basename(p)))}
        self.server.requests.clear()
        self.complete("install")
        self.assertEqual(self.assert_consistent(), "1.0.0")
        again = {p for p, _ in self.server.chunk_requests()}
        self.assertFalse(verified & again, "verified chunks were downloaded again")

        self.publish("2.0.0", 2, b"two")
        for n in (2, 6):
            self.kill_after("update", n)
            self.assertEqual(self.assert_consistent(), "1.0.0")
        self.complete("update")
        self.assertEqual(self.assert_consistent(), "2.0.0")

    def test_a_second_operation_fails_at_once(self):
        self.publish("1.0.0", 1, b"one")
        first = self.start("install")
        try:
            deadline = time.time() + 60
            while not self.server.chunk_requests():
                self.assertLess(time.time(), deadline)
                time.sleep(0.01)
            code, out, err = run(*self.args("update"))
            self.assertEqual(code, 1)
            self.assertTrue(err.startswith("another update is active: "), err)
        finally:
            first.wait(timeout=120)
        self.assertEqual(first.returncode, 0)


def main():
    global LAUNCHER, PUBLISH, GAME
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--game", required=True)
    args, rest = parser.parse_known_args()
    LAUNCHER, PUBLISH, GAME = os.path.abspath(args.launcher), args.publish, args.game
    configure(LAUNCHER)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
