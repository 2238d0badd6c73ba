#!/usr/bin/env python3
"""Runs the real launcher executable the way a user or script does.

Usage: cli_test.py --launcher PATH [--runner wine] [unittest arguments]
The launcher may also be named by the environment variable
CORVANTHIEL_LAUNCHER (and the runner by CORVANTHIEL_LAUNCHER_RUNNER).
With the runner "wine" the Windows executable runs under Wine, and paths
handed to it are converted with winepath.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from launcher_process import configure, native_path, run

LAUNCHER = os.environ.get("CORVANTHIEL_LAUNCHER", "")
RUNNER = os.environ.get("CORVANTHIEL_LAUNCHER_RUNNER", "")

# A loopback test server that nothing contacts, so that the release
# configuration passes in a build without built-in settings.
TEST_KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"
LOOPBACK = ["--allow-loopback-test", "--server=http://127.0.0.1:9", "--public-key=" + TEST_KEY]

JSON_KEYS = ["status", "current", "latest", "channel", "message"]






class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvanthiel-cli-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def assert_usage(self, text):
        self.assertIn("Usage of CorvanthielLauncher:", text)
        for flag in ["-action string", "-install-dir string", "-channel string", "-resume-update", "-json",
                     "-allow-loopback-test", "-server string", "-public-key string"]:
            self.assertIn("  " + flag, text)
        self.assertIn("install, update, repair, rollback, cleanup, check, launch or self-update (blank opens launcher)", text)

    def json_line(self, out):
        self.assertTrue(out.endswith("\n"), repr(out))
        self.assertEqual(out.count("\n"), 1, repr(out))
        record = json.loads(out)
        self.assertEqual(list(record.keys())[:5], JSON_KEYS)
        return record

    def test_action_names_are_case_sensitive(self):
        code, out, err = run("--action=Check", "--install-dir=" + native_path(self.dir), *LOOPBACK)
        self.assertEqual(code, 1, err)
        self.assertEqual(out, "")
        self.assertEqual(err.strip(), 'unknown action "Check"')

    def test_a_long_failure_text_is_cut_where_it_is_printed(self):
        # The failure text names the action whole; the line and the record
        # hold its first 4 KiB at most, and say how long it was.
        action = "x" * 20000
        marker = "... (cut: 20017 bytes in all)"
        want = 'unknown action "' + "x" * (4096 - len(marker) - 16) + marker
        code, out, err = run("--json", "--action=" + action, "--install-dir=" + native_path(self.dir), *LOOPBACK)
        self.assertEqual(code, 1)
        self.assertEqual(err, "")
        self.assertEqual(self.json_line(out)["message"], want)
        code, out, err = run("--action=" + action, "--install-dir=" + native_path(self.dir), *LOOPBACK)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, want + "\n")

    def test_undeclared_flag_exits_two_with_usage(self):
        code, out, err = run("--action=check", "--frobnicate")
        self.assertEqual(code, 2)
        self.assertEqual(out, "")
        self.assertTrue(err.startswith("flag provided but not defined: -frobnicate\n"), err)
        self.assert_usage(err)

    def test_malformed_boolean_exits_two(self):
        code, _, err = run("--json=maybe")
        self.assertEqual(code, 2)
        self.assertIn('invalid boolean value "maybe" for -json', err)
        self.assert_usage(err)

    def test_help_exits_zero(self):
        for flag in ["-help", "--help", "-h"]:
            code, _, err = run(flag)
            self.assertEqual(code, 0, flag)
            self.assert_usage(err)

    def test_json_launch_on_an_empty_installation(self):
        # As built (which, without release settings, refuses at once), and
        # with a loopback test configuration that reaches the state check.
        for extra in ([], LOOPBACK):
            code, out, err = run("--json", "--action=launch", "--install-dir=" + native_path(self.dir), *extra)
            self.assertEqual(code, 1)
            self.assertEqual(err, "")
            record = self.json_line(out)
            self.assertEqual(record["status"], "error")
            self.assertEqual(record["current"], "")
            self.assertEqual(record["latest"], "")
            self.assertEqual(record["channel"], "stable")
            self.assertNotIn("freed_bytes", record)
            self.assertNotIn("deferred", record)
            self.assertNotEqual(record["message"], "")
            if extra:
                self.assertIn("current.json", record["message"])

    def test_launch_on_another_channel(self):
        with open(os.path.join(self.dir, "current.json"), "w") as f:
            f.write('{"version":"1.4.2","channel":"stable","directory":"release-1","sequence":3}')
        code, out, err = run("--action=launch", "--channel=beta", "--install-dir=" + native_path(self.dir), *LOOPBACK)
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "selected channel is not installed; choose Update first\n")

    def test_no_action_names_the_action_flag(self):
        if RUNNER == "wine":
            self.skipTest("the Windows build opens its window (tests/window_test.py)")
        code, out, err = run("--install-dir=" + native_path(self.dir))
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertIn("--action=", err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_bad_channel_failure_record(self):
        code, out, err = run("--json", "--channel=Stable", "--action=update", "--install-dir=" + native_path(self.dir))
        self.assertEqual(code, 1)
        self.assertEqual(err, "")
        self.assertEqual(out, '{"status":"error","current":"","latest":"","channel":"Stable",'
                              '"message":"choose stable or beta"}\n')

    def test_default_channel_follows_the_installed_beta(self):
        with open(os.path.join(self.dir, "current.json"), "w") as f:
            f.write('{"version":"2.0.0-beta.1","channel":"beta","directory":"release-1","sequence":3}')
        code, out, _ = run("--json", "--action=nope", "--install-dir=" + native_path(self.dir), *LOOPBACK)
        self.assertEqual(code, 1)
        record = self.json_line(out)
        self.assertEqual(record["channel"], "beta")
        self.assertEqual(record["message"], 'unknown action "nope"')


def main():
    global LAUNCHER, RUNNER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--launcher", default=LAUNCHER)
    parser.add_argument("--runner", default=RUNNER)
    args, rest = parser.parse_known_args()
    LAUNCHER, RUNNER = os.path.abspath(args.launcher) if args.launcher else "", args.runner
    if not LAUNCHER:
        sys.exit("cli_test.py: name the launcher with --launcher or CORVANTHIEL_LAUNCHER")
    configure(LAUNCHER, RUNNER)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
