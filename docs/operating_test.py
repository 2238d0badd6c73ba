#!/usr/bin/env python3
"""Runs every command of docs/operating.md, in order, as an operator would.

Usage: operating_test.py --launcher PATH --publish PATH --game PATH

The guide's shell blocks run one after another in one scratch directory
(holding a game build in game/, with the publishing tool and the native
launcher on the PATH); its nginx block is served as it stands, with the root
made absolute and the port replaced by a free one. Each block must succeed,
and what the guide says the commands show is checked against their output.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(HERE, "operating.md")
ARGS = None
DOC_PORT = "8080"


def blocks(text):
    """The fenced blocks of a Markdown text as (language, body), in order."""
    return [(m.group(1), m.group(2)) for m in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx in the foreground running the guide's server block."""

    def __init__(self, server_block, root, port):
        self.dir = tempfile.mkdtemp(prefix="corvanthiel-guide-nginx-")
        block = server_block.replace("root webroot;", "root %s;" % root).replace(":" + DOC_PORT, ":%d" % port)
        if block == server_block:
            raise AssertionError("the guide's nginx block no longer has the root and port the test replaces")
        temp = "\n".join("  %s_temp_path %s/%s;" % (k, self.dir, k)
                         for k in ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"])
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents { worker_connections 64; }\n"
                    "http {\n  access_log off;\n  default_type application/octet-stream;\n%s\n%s\n}\n"
                    % (self.dir, self.dir, temp, block))
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([binary, "-q", "-e", os.path.join(self.dir, "error.log"), "-p", self.dir,
                                      "-c", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    with open(os.path.join(self.dir, "error.log")) as log:
                        raise RuntimeError("nginx refused the guide's configuration:\n" + log.read())
                time.sleep(0.025)
        raise RuntimeError("nginx did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class OperatingGuideTest(unittest.TestCase):
    def test_every_command_of_the_guide(self):
        with open(GUIDE) as f:
            fenced = blocks(f.read())
        shell = [body for lang, body in fenced if lang == "sh"]
        servers = [body for lang, body in fenced if lang == "nginx"]
        self.assertGreaterEqual(len(shell), 8)
        self.assertEqual(len(servers), 1)

        scratch = tempfile.mkdtemp(prefix="corvanthiel-guide-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        os.makedirs(os.path.join(scratch, "game", "data"))
        shutil.copy(ARGS.game, os.path.join(scratch, "game", "Corvanthiel.exe"))
        with open(os.path.join(scratch, "game", "data", "intro.txt"), "w") as f:
            f.write("the night street\n" * 1000)
        # The launcher release the guide publishes: a stand-in for the release
        # build's .exe (what matters here is that it is a Windows program).
        with open(os.path.join(scratch, "CorvanthielLauncher.exe"), "wb") as f:
            f.write(b"MZ" + os.urandom(300000))
        bin_dir = os.path.join(scratch, ".bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(ARGS.publish), os.path.join(bin_dir, "corvanthiel-publish"))
        os.symlink(os.path.abspath(ARGS.launcher), os.path.join(bin_dir, "CorvanthielLauncher"))
        record = os.path.join(scratch, "game-record.txt")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], CORVANTHIEL_TESTGAME_RECORD=record)

        port = free_port()
        server = Nginx(servers[0], os.path.join(scratch, "webroot"), port)
        self.addCleanup(server.stop)

        outputs = []
        for body in shell:
            script = body.replace("127.0.0.1:" + DOC_PORT, "127.0.0.1:%d" % port)
            r = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=scratch, env=env,
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, "block failed:\n%s\nstdout:\n%s\nstderr:\n%s"
                             % (body, r.stdout, r.stderr))
            outputs.append((body, r.stdout, r.stderr))

        def run_of(command):
            found = [(out, err) for body, out, err in outputs if command in body]
            self.assertEqual(len(found), 1, command)
            return found[0]

        def output_of(command):
            return run_of(command)[0]

        # What the guide says the commands show.
        self.assertRegex(output_of("keygen --out studio.key"), r"^[0-9a-f]{64}\n$")
        listing = output_of("ls release release/stable")
        self.assertIn("latest.json", listing)
        self.assertNotIn(".publish.lock", os.listdir(os.path.join(scratch, "release")))
        headers = output_of("curl -sI").lower()
        self.assertIn("cache-control: no-cache", headers)
        self.assertIn("cache-control: public, max-age=31536000, immutable", headers)
        install, check = output_of("--action=install").splitlines()
        self.assertIn("1.0.2", install)
        checked = json.loads(check)
        self.assertEqual((checked["status"], checked["current"], checked["latest"]), ("current", "1.0.2", "1.0.2"))
        self.assertIn("versions", output_of("ls player player/versions"))
        jump_out, jump_err = run_of("--sequence 2000002")
        self.assertEqual(jump_out, "refused: sequence jump\n")
        self.assertIn("sequence 2000002 is more than 1000000 above 2", jump_err)
        self.assertIn("--allow-sequence-jump", jump_err)
        refused_out, refused_err = run_of("--sequence 9")
        self.assertEqual(refused_out, "refused: 1.0.0 is another build\n")
        self.assertIn("already published on the stable channel with other content", refused_err)
        # An insertion in the middle of a 20 MB file: the plan shows a
        # download of the chunks around it, not of the rest of the file; the
        # plan with fixed cuts (against a release cut by content) shows more.
        def download(out, which):
            line = [l for l in out.splitlines() if l.startswith("players download:")][which]
            return line, int(re.search(r"chunks, (\d+) compressed bytes", line).group(1))

        inserted_line, inserted = download(output_of("head -c 100000 /dev/urandom;"), -1)  # the plan, after the publish
        self.assertIn("from 1.1.0 (sequence 4)", inserted_line)
        self.assertGreater(inserted, 100000)
        self.assertLess(inserted, 10000000, inserted_line)
        fixed_out = output_of("--chunking fixed")
        self.assertIn("plan (nothing written): 1.1.1 on stable with sequence 5, fixed chunking", fixed_out)
        self.assertGreater(download(fixed_out, 0)[1], inserted)  # the plan, before the publish
        self.assertRegex(fixed_out, r"(?m)^published 1\.1\.1 on stable with sequence 5")

        # Key rotation: the launcher walks the statement and takes the release
        # signed with the next key; the old key can no longer publish.
        rotated = output_of("--next-key studio-2.key")
        self.assertIn("wrote key rotation statement 1", rotated)
        updates = [out for body, out, err in outputs if "--action=update" in body]
        self.assertEqual(len(updates), 3)
        for update, version in zip(updates, ["1.0.3", "1.0.4", "1.0.5"]):
            self.assertIn(version, update)
        retired_out, retired_err = run_of("--sequence 7 --key studio.key")
        self.assertEqual(retired_out.splitlines()[-1], "refused: retired key")
        self.assertIn("retired", retired_err)
        with open(os.path.join(scratch, "player", "trust.json")) as f:
            trust = json.load(f)
        self.assertEqual(trust["rotation"], 2)
        with open(os.path.join(scratch, "studio-3.pub")) as f:
            self.assertEqual(trust["keys"][-1], f.read().strip())
        with open(os.path.join(scratch, "player", "current.json")) as f:
            installed = json.load(f)
        self.assertEqual((installed["version"], installed["high_water"]["stable"]), ("1.0.5", 7))

        # The launcher's own release: reported by check, taken by self-update.
        self.assertIn("A new launcher is available: 1.1.0.", output_of("publish-launcher"))
        swapped = output_of("--action=self-update")
        self.assertIn("The launcher was updated to 1.1.0.", swapped)
        self.assertIn("CorvanthielLauncher.previous", swapped)
        with open(os.path.join(scratch, "player", "CorvanthielLauncher"), "rb") as f, \
                open(os.path.join(scratch, "CorvanthielLauncher.exe"), "rb") as exe:
            self.assertEqual(f.read(), exe.read())

        with open(record) as f:
            started = f.read()
        for argument in ["--corvanthiel-launcher=", "--corvanthiel-version=1.0.2", "--corvanthiel-channel=stable"]:
            self.assertIn(argument, started)
        # The uploads put exactly the releases' version files on the server.
        self.assertEqual(sorted(os.listdir(os.path.join(scratch, "webroot", "stable"))), ["1.0.2.json", "1.0.3.json", "1.0.4.json", "1.0.5.json", "latest.json"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--game", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
