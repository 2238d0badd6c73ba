#!/usr/bin/env python3
"""The release path every player takes: a launcher built with a built-in
https:// server and key, against nginx with TLS on loopback.

Usage: https_cli_test.py --launcher PATH --publish PATH --key PATH --port N
                         [--runner wine --trust-root PATH]

--launcher is a launcher built with https://localhost:N as its release server
and the public key of --key (the test key pair). The test makes its own
certificate authority and trusts it the way each platform's users would:
natively through SSL_CERT_FILE or SSL_CERT_DIR (OpenSSL's variables), under
Wine by adding it to the Root store of the test prefix with --trust-root,
removing it again at the end. No command-line override is used.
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

from launcher_process import configure, native_path, run
from release_server import Nginx
from tls_fixture import TestCA

PUBLISH = ""
KEY = ""
PORT = 0
RUNNER = ""
TRUST_ROOT = ""

# What each build says when it refuses a server. Wine's WinHTTP reports every
# refused certificate as one error (12157, no SECURE_FAILURE callback), so the
# Windows build's texts cannot tell the three reasons apart there.
WINE_REFUSED_CERTIFICATE = "TLS failure: the secure channel could not be established (error 12157)"
REFUSALS = {
    "untrusted": {"": "SSL certificate problem: unable to get local issuer certificate",
                  "wine": WINE_REFUSED_CERTIFICATE},
    "other host": {"": "SSL: no alternative certificate subject name matches target host name 'localhost'",
                   "wine": WINE_REFUSED_CERTIFICATE},
    "expired": {"": "SSL certificate problem: certificate has expired",
                "wine": WINE_REFUSED_CERTIFICATE},
    "redirect to http": {"": "refused a redirect from HTTPS to a non-HTTPS address",
                         "wine": "refused a redirect from HTTPS to a non-HTTPS address"},
}


def snapshot(root):
    """Every file and directory under root with its content digest and times."""
    entries = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            digest = ""
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, root)] = (digest, st.st_size, st.st_mtime_ns)
    return entries


class OverHttps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvanthiel-https-")
        cls.tree = os.path.join(cls.work, "tree")
        os.makedirs(cls.tree)
        certs = os.path.join(cls.work, "certs")
        cls.ca = TestCA(certs, "corvanthiel-test-ca")
        stranger = TestCA(certs, "unknown-ca")
        cls.certs = {
            "good": cls.ca.issue("good", ["localhost"]),
            "other host": cls.ca.issue("other-host", ["other.example"]),
            "expired": cls.ca.issue("expired", ["localhost"], start="20200101000000Z", end="20200201000000Z"),
            "untrusted": stranger.issue("untrusted", ["localhost"]),
        }
        cls.env = dict(os.environ)
        if RUNNER == "wine":
            subprocess.run([RUNNER, TRUST_ROOT, "add", native_path(cls.ca.der)], check=True, capture_output=True)
        else:
            cls.env["SSL_CERT_FILE"] = cls.ca.cert
            cls.env.pop("SSL_CERT_DIR", None)
        cls.server = None
        cls.sequence = 0

    @classmethod
    def tearDownClass(cls):
        cls.stop_server()
        if RUNNER == "wine":
            subprocess.run([RUNNER, TRUST_ROOT, "remove", native_path(cls.ca.der)], check=True, capture_output=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def stop_server(cls):
        if cls.server:
            cls.server.stop()
            cls.server = None

    @classmethod
    def serve(cls, cert, locations="", plain=False):
        cls.stop_server()
        cls.server = Nginx(cls.tree, port=PORT, tls=cls.certs[cert], locations=locations, plain=plain)
        return cls.server

    def publish(self, version):
        type(self).sequence += 1
        game = os.path.join(self.work, "game-" + version)
        os.makedirs(os.path.join(game, "data"), exist_ok=True)
        with open(os.path.join(game, "Corvanthiel.exe"), "wb") as f:
            f.write(b"stand-in game " + version.encode())
        with open(os.path.join(game, "data", "level.pak"), "wb") as f:
            f.write(b"".join(b"level %d " % i for i in range(20000)) + version.encode())
        subprocess.run([PUBLISH, "publish", "--game", game, "--version", version, "--channel", "stable",
                        "--sequence", str(self.sequence), "--key", KEY, "--out", self.tree, "--level", "1"],
                       check=True, capture_output=True)

    def act(self, action, install, env=None):
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(env or self.env)
        try:
            args = ("--action=" + action, "--install-dir=" + native_path(install), "--json")
            code, out, err = run(*args)
            if RUNNER == "wine" and not out and not err:
                # Once in many CI runs an update under Wine ended with
                # neither output nor a crash report, which the launcher's
                # actions never do (every failure writes its record). The
                # silent run is shown in the log and the command is run once
                # more; a second silent end fails the test.
                print("\n%s ended silently with status %s under Wine; running it again" % (action, code),
                      file=sys.stderr)
                code, out, err = run(*args)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            record = json.loads(out)
        except ValueError:
            self.fail("%s: no JSON record (exit status %s): %r %r" % (action, code, out, err))
        return code, record

    def ok(self, action, install, env=None):
        code, record = self.act(action, install, env)
        self.assertEqual(code, 0, "%s: %s" % (action, record))
        return record

    def test_install_check_update(self):
        install = tempfile.mkdtemp(prefix="install-", dir=self.work)
        self.publish("1.0.0")
        # Chunks come through a redirect that stays on HTTPS.
        self.serve("good", locations="location /chunks/ { return 302 /moved$request_uri; } "
                                     "location /moved/ { alias %s/; }" % self.tree)
        self.assertEqual(self.ok("check", install)["status"], "available")
        record = self.ok("install", install)
        self.assertEqual((record["status"], record["current"]), ("ready", "1.0.0"))
        self.assertEqual(self.ok("check", install)["status"], "current")
        self.publish("2.0.0")
        self.assertEqual(self.ok("check", install)["status"], "available")
        record = self.ok("update", install)
        self.assertEqual((record["status"], record["current"]), ("ready", "2.0.0"))

    def test_certificate_directory_from_the_environment(self):
        if RUNNER == "wine":
            self.skipTest("OpenSSL's variables are the native build's")
        # SSL_CERT_DIR alone: a hashed directory holding only the authority.
        certs = os.path.join(self.work, "trusted-dir")
        os.makedirs(certs, exist_ok=True)
        shutil.copyfile(self.ca.cert, os.path.join(certs, "ca.pem"))
        subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
        env = dict(self.env)
        env.pop("SSL_CERT_FILE", None)
        env["SSL_CERT_DIR"] = certs
        install = tempfile.mkdtemp(prefix="install-", dir=self.work)
        self.publish("1.1.0")
        self.serve("good")
        self.assertEqual(self.ok("check", install, env)["status"], "available")
        # Without either variable only the system's store counts, which does
        # not hold the test authority.
        env.pop("SSL_CERT_DIR")
        code, record = self.act("check", install, env)
        self.assertEqual(code, 1, record)
        self.assertIn(REFUSALS["untrusted"][RUNNER], record["message"])

    def test_refusals_change_nothing(self):
        install = tempfile.mkdtemp(prefix="install-", dir=self.work)
        self.publish("3.0.0")
        self.serve("good")
        self.assertEqual(self.ok("install", install)["current"], "3.0.0")
        self.publish("4.0.0")
        before = snapshot(install)
        cases = [
            ("untrusted", "untrusted", "", False),
            ("other host", "other host", "", False),
            ("expired", "expired", "", False),
            ("redirect to http", "good", "location /stable/ { return 302 @PLAIN_URL@$request_uri; }", True),
        ]
        for name, cert, locations, plain in cases:
            with self.subTest(name):
                self.serve(cert, locations=locations, plain=plain)
                for action in ["check", "update"]:
                    code, record = self.act(action, install)
                    self.assertEqual(code, 1, "%s: %s" % (action, record))
                    self.assertEqual(record["status"], "error", record)
                    self.assertIn(REFUSALS[name][RUNNER], record["message"])
                    self.assertIn("https://localhost:%d/stable/latest.json" % PORT, record["message"])
                self.assertEqual(snapshot(install), before)
        # The same installation updates once the server is sound again.
        self.serve("good")
        self.assertEqual(self.ok("update", install)["current"], "4.0.0")


def main():
    global PUBLISH, KEY, PORT, RUNNER, TRUST_ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--trust-root", default="")
    args, rest = parser.parse_known_args()
    PUBLISH, KEY, PORT, RUNNER, TRUST_ROOT = args.publish, args.key, args.port, args.runner, args.trust_root
    if RUNNER == "wine" and not TRUST_ROOT:
        parser.error("--trust-root is needed under Wine")
    configure(os.path.abspath(args.launcher), RUNNER)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
