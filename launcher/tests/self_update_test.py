#!/usr/bin/env python3
"""The launcher replaces itself from the command line, end to end.

Usage: self_update_test.py --old PATH --new PATH --broken PATH --publish PATH [--runner wine]

--old, --new and --broken are launchers built with the sequences 1, 2 and 3
(versions 1.0.0-test, 2.0.0-test and 3.0.0-broken); the broken one exits
before it can mark its start healthy. Each test copies one of them into an
installation as CorvanthielLauncher.exe, publishes another as the launcher
release with corvanthiel-publish publish-launcher (with a key of the test's own),
and runs the launcher file in the installation.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from launcher_process import configure, native_path
from release_server import PythonServer

OLD = NEW = BROKEN = PUBLISH = ""
CHUNK = 4 * 1024 * 1024
RUNNER = ""
EXE = "CorvanthielLauncher.exe"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="corvanthiel-selfupdate-")
        self.key = os.path.join(self.work, "release.key")
        self.public_key = subprocess.run([PUBLISH, "keygen", "--out", self.key], check=True, capture_output=True,
                                         text=True, timeout=60).stdout.strip()
        with open(self.key) as f:
            # The key file: the 32-byte seed, then the public key, in hexadecimal.
            self.signer = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(f.read().strip()[:64]))
        self.tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(self.tree, "chunks"))
        os.makedirs(os.path.join(self.tree, "launcher"))
        self.server = PythonServer(self.tree)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        self.launcher = os.path.join(self.install, EXE)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def place(self, build):
        shutil.copyfile(build, self.launcher)
        os.chmod(self.launcher, 0o755)

    def publish(self, build, version, sequence):
        """Publishes the file `build` as the launcher release `version`, with the publishing tool."""
        if read(build)[:2] != b"MZ":
            return self.sign_release(build, version, sequence)
        subprocess.run([PUBLISH, "publish-launcher", "--exe", build, "--version", version, "--sequence",
                        str(sequence), "--key", self.key, "--out", self.tree, "--level", "3"],
                       check=True, capture_output=True, timeout=120)

    def sign_release(self, build, version, sequence):
        """The same release as publish-launcher writes, made here: the tool publishes only Windows
        programs, and the native build's launchers are not."""
        data = read(build)
        chunks = []
        for offset in range(0, len(data), CHUNK):
            content = data[offset:offset + CHUNK]
            digest = hashlib.sha256(content).hexdigest()
            raw = os.path.join(self.work, "chunk")
            with open(raw, "wb") as f:
                f.write(content)
            target = os.path.join(self.tree, "chunks", digest)
            subprocess.run(["zstd", "-q", "-f", "-3", raw, "-o", target], check=True)
            chunks.append({"sha256": digest, "size": len(content), "compressed_size": os.path.getsize(target)})
        manifest = {"schema": 1, "version": version, "channel": "launcher", "sequence": sequence,
                    "executable": EXE, "files": [{"path": EXE, "size": len(data),
                                                  "sha256": hashlib.sha256(data).hexdigest(), "chunks": chunks}]}
        payload = json.dumps(manifest, separators=(",", ":")).encode()
        envelope = json.dumps({"payload": base64.b64encode(payload).decode(),
                               "signature": base64.b64encode(self.signer.sign(payload)).decode()}).encode()
        for name in ("latest.json", version + ".json"):
            with open(os.path.join(self.tree, "launcher", name), "wb") as f:
                f.write(envelope)

    def run_launcher(self, *args):
        cmd = ([RUNNER] if RUNNER else []) + [self.launcher, "--install-dir=" + native_path(self.install),
                                              "--allow-loopback-test", "--server=" + self.server.url,
                                              "--public-key=" + self.public_key] + list(args)
        proc = subprocess.run(cmd, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")

    def self_update(self, *extra):
        code, out, err = self.run_launcher("--action=self-update", *extra)
        self.assertEqual(code, 0, out + err)
        return json.loads(out) if "--json" in extra else out

    def state(self):
        with open(os.path.join(self.install, "launcher.json")) as f:
            return json.load(f)

    def test_replaces_itself_and_drops_the_old_file_after_a_healthy_start(self):
        self.place(OLD)
        self.publish(NEW, "2.0.0-test", 2)

        self.assertEqual(self.self_update(), "The launcher was updated to 2.0.0-test.\n")
        self.assertEqual(read(self.launcher), read(NEW))
        self.assertEqual(read(self.launcher + ".previous"), read(OLD))
        swap = self.state()["swap"]
        self.assertEqual((swap["version"], swap["sequence"], swap["starts"], swap["healthy"]),
                         ("2.0.0-test", 2, 0, False))
        self.assertEqual(self.state()["high_water"], 2)
        self.assertFalse(os.path.exists(os.path.join(self.install, "launcher-update", EXE)))

        # The new launcher comes up, reports its own version and marks its start healthy.
        result = self.self_update("--json")
        self.assertEqual((result["status"], result["message"], result["launcher"]),
                         ("current", "The launcher is up to date.", "2.0.0-test"))
        self.assertEqual((self.state()["swap"]["starts"], self.state()["swap"]["healthy"]), (1, True))

        # The next start deletes the previous launcher and settles the swap.
        self.assertEqual(self.self_update(), "The launcher is up to date.\n")
        self.assertFalse(os.path.exists(self.launcher + ".previous"))
        self.assertNotIn("swap", self.state())
        self.assertEqual(self.state()["high_water"], 2)
        self.assertEqual(read(self.launcher), read(NEW))

    def test_a_launcher_that_never_starts_healthy_is_undone(self):
        self.place(NEW)
        self.publish(BROKEN, "3.0.0-broken", 3)
        self.assertEqual(self.self_update(), "The launcher was updated to 3.0.0-broken.\n")
        self.assertEqual(read(self.launcher), read(BROKEN))

        # Its first start ends before it is healthy.
        code, out, err = self.run_launcher("--action=self-update")
        self.assertEqual(code, 3, out + err)
        self.assertEqual(self.state()["swap"]["starts"], 1)

        # The next start puts the previous launcher back and runs the same command with it; the
        # broken release is not taken again.
        result = self.self_update("--json")
        self.assertEqual((result["status"], result["launcher"]), ("current", "2.0.0-test"))
        self.assertEqual(read(self.launcher), read(NEW))
        self.assertNotIn("swap", self.state())
        self.assertEqual(self.state()["high_water"], 3)

        self.assertEqual(self.self_update(), "The launcher is up to date.\n")
        self.assertFalse(os.path.exists(self.launcher + ".rejected"))
        self.assertFalse(os.path.exists(self.launcher + ".previous"))
        self.assertEqual(self.state().get("discard", []), [])

    def test_refused_release_changes_nothing(self):
        self.place(OLD)
        self.publish(NEW, "2.0.0-test", 2)
        envelope = os.path.join(self.tree, "launcher", "latest.json")
        with open(envelope) as f:
            signed = json.load(f)
        signed["signature"] = base64.b64encode(bytes(64)).decode()
        with open(envelope, "w") as f:
            json.dump(signed, f)
        code, out, err = self.run_launcher("--action=self-update", "--json")
        self.assertEqual(code, 1, out + err)
        failure = json.loads(out)
        self.assertEqual(failure["status"], "error")
        self.assertIn("signature", failure["message"])
        self.assertEqual(read(self.launcher), read(OLD))
        self.assertEqual(sorted(os.listdir(self.install)), sorted([EXE, "update.lock"]))


def main():
    global OLD, NEW, BROKEN, PUBLISH, RUNNER
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--broken", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--runner", default="")
    args, rest = parser.parse_known_args()
    OLD, NEW, BROKEN, RUNNER = (os.path.abspath(args.old), os.path.abspath(args.new), os.path.abspath(args.broken),
                                args.runner)
    PUBLISH = os.path.abspath(args.publish)
    configure(OLD, RUNNER)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
