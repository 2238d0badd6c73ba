#!/usr/bin/env python3
"""The test watchdog (scripts/watchdog.py) on programs that end and one that hangs.

A program that ends keeps its output and its exit status. The hanging probe
(hang_probe.cpp) must be stopped with the name of the test under way and a
backtrace that shows both of its threads where they are, then be gone.
"""

import argparse
import os
import re
import subprocess
import sys
import time
import unittest

WATCHDOG = PROBE = None
RUNNER = []


def watch(seconds, *command):
    done = subprocess.run([sys.executable, WATCHDOG, "--timeout", str(seconds), "--", *command],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=540)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def gone(pid):
    # A killed process may stay a zombie until its parent, gone too, is reaped.
    for _ in range(100):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ")[-1].startswith("Z"):
                    return True
        except OSError:
            return True
        time.sleep(0.1)
    return False


class Watchdog(unittest.TestCase):
    def test_a_program_that_ends_keeps_its_output_and_status(self):
        for status in (0, 3):
            with self.subTest(status=status):
                script = f"print('[ RUN      ] A.B'); print('[       OK ] A.B (0 ms)'); raise SystemExit({status})"
                code, out = watch(60, sys.executable, "-c", script)
                self.assertEqual(code, status)
                self.assertEqual(out, "[ RUN      ] A.B\n[       OK ] A.B (0 ms)\n")

    def test_a_hanging_program_is_stopped_with_its_test_and_threads_named(self):
        code, out = watch(3, *RUNNER, PROBE)
        self.assertEqual(code, 124, out)
        self.assertIn("[ RUN      ] HangProbe.NeverEnds", out, "the output before the hang is passed on")
        self.assertIn("watchdog: the test under way: HangProbe.NeverEnds\n", out)
        # Both threads, each in its own function: the spinning one and the waiting one.
        self.assertIn("hangProbeSpins", out, out)
        self.assertIn("hangProbeWaits", out, out)
        pids = [int(p) for p in re.findall(r"(?:threads of process|Unix process) (\d+)", out)]
        self.assertTrue(pids, out)
        for pid in pids:
            self.assertTrue(gone(pid), f"process {pid} still runs")
        self.assertTrue(out.rstrip().endswith("watchdog: killed"), out[-2000:])


def main():
    global WATCHDOG, PROBE, RUNNER
    parser = argparse.ArgumentParser()
    parser.add_argument("--watchdog", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--runner", default="")
    args, rest = parser.parse_known_args()
    WATCHDOG, PROBE = os.path.abspath(args.watchdog), os.path.abspath(args.probe)
    RUNNER = [args.runner] if args.runner else []
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
