#!/usr/bin/env python3
"""The command line on a terminal, and interrupted by the user.

Usage: terminal_test.py --launcher PATH --publish PATH [--runner wine]

An install with its error stream on a pseudo-terminal shows one status line
rewritten in place; with the error stream on a pipe it prints the plain
progress lines. SIGINT in the middle of an install (natively SIGINT itself;
under Wine, which turns SIGINT into the console's Ctrl-C event) cancels it:
exit status 130, a message saying that running it again resumes it, nothing
switched, and the next run resumes without downloading verified chunks again.
The release server answers slowly, so the install takes a few seconds.
"""

import argparse
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from launcher_process import configure, native_path
from release_server import PythonServer

LAUNCHER = ""
RUNNER = ""
PUBLISH = ""

COLUMNS = 72
DIGEST = re.compile(r"[0-9a-f]{64}")
PLAIN_LINE = re.compile(r"(install|download|verify|cleanup|complete) [^\r\n]*: [0-9]+\.[0-9] / [0-9]+\.[0-9] MB")


def as_written(shown):
    """The terminal output as the launcher wrote it. Under Wine the .exe writes
    to a Windows console, which Wine draws on the terminal with escape
    sequences of its own (cursor shown and hidden, moved right over blank
    cells, rest of the line erased, "\r\n" line ends, and no carriage return
    before the first line): those are taken out again."""
    if RUNNER != "wine":
        return shown
    shown = re.sub(r"\x1b\[\?25[hl]|\x1b\[[0-9]*C|\x1b\[K", "", shown).replace("\r\n", "\n")
    return shown if not shown or shown.startswith(("\r", "\n")) else "\r" + shown


class Terminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvanthiel-terminal-")
        cls.key = os.path.join(cls.work, "release.key")
        out = subprocess.run([PUBLISH, "keygen", "--out", cls.key], check=True, capture_output=True, text=True)
        cls.public_key = out.stdout.strip()
        cls.tree = os.path.join(cls.work, "tree")
        os.makedirs(cls.tree)
        game = os.path.join(cls.work, "game")
        os.makedirs(os.path.join(game, "data"))
        with open(os.path.join(game, "Corvanthiel.exe"), "wb") as f:
            f.write(b"stand-in game")
        # Sixteen incompressible chunks in two files.
        for name in ("data/level.pak", "data/music.pak"):
            with open(os.path.join(game, name), "wb") as f:
                for i in range(8):
                    f.write(hashlib.sha512(b"%s %d" % (name.encode(), i)).digest() * 4 +
                            os.urandom(4 * 1024 * 1024 - 256))
        subprocess.run([PUBLISH, "publish", "--game", game, "--version", "1.0.0", "--channel", "stable",
                        "--sequence", "1", "--key", cls.key, "--out", cls.tree, "--level", "1"],
                       check=True, capture_output=True)
        cls.server = PythonServer(cls.tree, delay=0.4)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.install = tempfile.mkdtemp(prefix="install-", dir=self.work)

    def command(self, *extra):
        runner = [RUNNER] if RUNNER else []
        return runner + [LAUNCHER, "--action=install", "--install-dir=" + native_path(self.install),
                         "--allow-loopback-test", "--server=" + self.server.url,
                         "--public-key=" + self.public_key] + list(extra)

    def start_on_terminal(self, *extra):
        """Starts the launcher with its error stream on a pseudo-terminal of
        COLUMNS columns; returns the process and the terminal's master side."""
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.ONLCR  # the bytes as written, without "\n" -> "\r\n"
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        proc = subprocess.Popen(self.command(*extra), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=slave)
        os.close(slave)
        return proc, master

    @staticmethod
    def read_all(proc, master, on_data=None):
        """Everything the process writes to the terminal until it exits."""
        data = b""
        while True:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the last writer has gone
                    chunk = b""
                if not chunk and proc.poll() is not None:
                    break
                data += chunk
            elif proc.poll() is not None:
                break
            if on_data:
                on_data(data)
        os.close(master)
        return data.decode("utf-8")

    def cached_chunks(self):
        cache = os.path.join(self.install, "cache")
        return {n for n in os.listdir(cache) if DIGEST.fullmatch(n)} if os.path.isdir(cache) else set()

    def test_one_status_line_on_a_terminal(self):
        proc, master = self.start_on_terminal()
        shown = as_written(self.read_all(proc, master))
        out = proc.stdout.read().decode("utf-8")
        proc.stdout.close()
        proc.wait(timeout=120)
        self.assertEqual(proc.returncode, 0, shown + out)
        self.assertEqual(out, "Corvanthiel 1.0.0 is ready.\n")
        # Native: "\r" + line + "erase to the end of the line". The console of
        # the .exe: "\r" + line padded with spaces to the width.
        self.assertTrue(shown.startswith("\r"), repr(shown[:80]))
        self.assertTrue(shown.endswith("\n"), repr(shown[-80:]))
        self.assertEqual(shown.count("\n"), 1, "one line, ended once")
        self.assertIsNone(PLAIN_LINE.search(shown), "plain progress lines on a terminal")
        lines = [re.sub(r"\x1b\[K$", "", l).rstrip(" ") for l in shown.rstrip("\n").split("\r")[1:]]
        self.assertGreater(len(lines), 3)
        for line in lines:
            self.assertLess(len(line), COLUMNS, repr(line))
            self.assertIsNone(DIGEST.search(line), "a chunk digest shown: " + line)
        downloading = [l for l in lines if l.startswith('Downloading  "data/')]
        self.assertTrue(downloading, lines)
        # Phase, file, percentage, rate and time left.
        self.assertTrue([l for l in downloading
                         if re.fullmatch(r'Downloading  "data/(level|music)\.pak"  [0-9]{1,2}%  '
                                         r"[0-9.<]+ [KM]B/s  [0-9]+:[0-9]{2} left", l)], downloading)
        percents = [int(m.group(1)) for l in lines for m in [re.search(r"  ([0-9]+)%", l)] if m]
        self.assertEqual(percents, sorted(percents), "the percentage went down")
        self.assertEqual(lines[-1], 'Done  "data/music.pak"  100%')

    def test_plain_lines_when_not_a_terminal(self):
        proc = subprocess.run(self.command(), capture_output=True, timeout=120)
        err = proc.stderr.decode("utf-8")
        self.assertEqual(proc.returncode, 0, err)
        self.assertNotIn("\r", err)
        lines = err.splitlines()
        self.assertGreater(len(lines), 3)
        for line in lines:
            self.assertIsNotNone(PLAIN_LINE.fullmatch(line), line)
        self.assertTrue(lines[-1].startswith("complete "), lines[-1])

    def interrupt(self, *extra, after_chunks):
        """Starts an install on a terminal and interrupts it once the server
        has answered `after_chunks` more chunk requests; returns the exit
        status, the terminal output and standard output."""
        before = len(self.server.chunk_requests())
        proc, master = self.start_on_terminal(*extra)
        sent = []

        def watch(_):
            if not sent and len(self.server.chunk_requests()) >= before + after_chunks:
                proc.send_signal(signal.SIGINT)
                sent.append(time.time())

        shown = as_written(self.read_all(proc, master, watch))
        out = proc.stdout.read().decode("utf-8")
        proc.stdout.close()
        proc.wait(timeout=120)
        self.assertTrue(sent, "the install ended before it could be interrupted: " + shown)
        return proc.returncode, shown, out

    def test_interrupt_cancels_and_the_next_run_resumes(self):
        # Eight requests at a time: the ninth is sent once a chunk is verified.
        code, shown, out = self.interrupt(after_chunks=10)
        self.assertEqual(code, 130, shown + out)
        self.assertEqual(out, "")
        self.assertTrue(shown.endswith("\nThe install was cancelled. Run the same command again to resume it.\n"),
                        repr(shown[-200:]))
        self.assertFalse(os.path.exists(os.path.join(self.install, "current.json")))
        kept = self.cached_chunks()
        self.assertTrue(kept, "no verified chunk kept")

        # With json the record says the same; still resumable.
        code, shown, out = self.interrupt("--json", after_chunks=2)
        self.assertEqual(code, 130, shown + out)
        self.assertEqual(json.loads(out), {
            "status": "error", "current": "", "latest": "", "channel": "stable",
            "message": "The install was cancelled. Run the same command again to resume it."})
        self.assertEqual(shown, "")
        self.assertFalse(os.path.exists(os.path.join(self.install, "current.json")))
        kept = self.cached_chunks()

        self.server.requests.clear()
        proc = subprocess.run(self.command(), capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b"Corvanthiel 1.0.0 is ready.\n")
        again = {os.path.basename(p) for p, _ in self.server.chunk_requests()}
        self.assertFalse(kept & again, "verified chunks were downloaded again")
        with open(os.path.join(self.install, "current.json")) as f:
            self.assertEqual(json.load(f)["version"], "1.0.0")


def main():
    global LAUNCHER, RUNNER, PUBLISH
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--runner", default="")
    args, rest = parser.parse_known_args()
    LAUNCHER, RUNNER, PUBLISH = os.path.abspath(args.launcher), args.runner, args.publish
    configure(LAUNCHER, RUNNER)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
