#!/usr/bin/env python3
"""Photographs the launcher window in its main states under Wine and Xvfb.

Usage: screenshots.py --launcher EXE --driver EXE --publish PATH --game PATH --out DIR [--dpi 96 --dpi 144]

For each DPI, on its own Xvfb display with its own copy of the Wine prefix,
the window runs against a loopback release server whose answers can be slowed
down, and is photographed (DIR/<dpi>-<state>.png) when it shows:

  not-installed   after the start-up check found a release
  indeterminate   an install waiting for the release's manifest
  determinate     the install's download, part way
  paused          after Pause during the download
  ready           after the install finished
  failure         an update whose chunk fails verification

With --meter, instead: the progress meter alone (DIR/<dpi>-meter-<p>.png)
at 10, 30, 50, 70 and 90 % of an install whose chunks the server lets through
one at a time, and the whole window (DIR/<dpi>-long-detail.png) when the
start-up check fails with an error of about 2 KB (a server address that long).

Prints each file's path. Nothing is asserted: the pictures are for people.
"""

import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import window_test

LAUNCHER = DRIVER = PUBLISH = GAME = OUT = ""
PROGRESS, PRIMARY, SETTINGS, EYEBROW = window_test.PROGRESS, window_test.PRIMARY, window_test.SETTINGS, window_test.EYEBROW
MENU_SPEED_1 = window_test._IDS["menuSpeed1"]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Server:
    """A static server that can hold latest.json back and send chunks slowly."""

    def __init__(self, root):
        self.root = root
        self.json_delay = 0.0
        self.rate = 0  # bytes per second per answer; 0 = full speed
        self.gate = None  # how many chunk answers may start; None = all
        self.started = 0
        self.finished = 0
        self.served = 0  # bytes of chunk answers sent in full
        self.cv = threading.Condition()
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=owner.root, **kw)

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.endswith("latest.json") and owner.json_delay:
                    time.sleep(owner.json_delay)
                if "/chunks/" in self.path:
                    with owner.cv:
                        # Held (at most two minutes) until the gate lets it through.
                        owner.cv.wait_for(lambda: owner.gate is None or owner.started < owner.gate, timeout=120)
                        owner.started += 1
                path = self.translate_path(self.path)
                if not os.path.isfile(path):
                    self.send_error(404)
                    return
                start = 0
                rng = self.headers.get("Range", "")
                size = os.path.getsize(path)
                if rng.startswith("bytes="):
                    start = int(rng[len("bytes="):].rstrip("-"))
                    self.send_response(206)
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size - start))
                self.end_headers()
                with open(path, "rb") as f:
                    f.seek(start)
                    try:
                        while True:
                            rate = owner.rate
                            block = f.read(rate // 10 if rate else 1 << 20)
                            if not block:
                                break
                            self.wfile.write(block)
                            if rate:
                                time.sleep(0.1)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    else:
                        if "/chunks/" in self.path:
                            with owner.cv:
                                owner.finished += 1
                                owner.served += size - start
                                owner.cv.notify_all()

        class Quiet(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]

    def let_through(self, n):
        with self.cv:
            self.gate = n
            self.cv.notify_all()

    def stop(self):
        self.let_through(None)
        self.httpd.shutdown()
        self.httpd.server_close()


class Desktop(window_test.Desktop):
    """The window tests' Xvfb display and private Wine prefix at one DPI, with
    the launcher started in it and a camera."""

    def __init__(self, dpi):
        super().__init__(dpi)
        self.launcher = None

    def start(self, *args):
        self.launcher = subprocess.Popen(["wine", LAUNCHER] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.driver("close")
        if self.launcher:
            try:
                self.launcher.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.launcher.kill()
                self.launcher.wait()
            self.launcher = None

    def stop(self):
        self.close()
        super().stop()

    def driver(self, *args):
        try:
            out = self.wine([DRIVER] + [str(a) for a in args], timeout=60)
        except subprocess.TimeoutExpired:
            return 124, ""  # a slow first start of Wine on this display; asked again
        return out.returncode, out.stdout.decode("utf-8", "replace")

    def dump(self):
        code, out = self.driver("dump")
        if code != 0 or not out.strip():
            return None
        data = json.loads(out)
        data["by_id"] = {c["id"]: c for c in data["controls"]}
        return data

    def wait_for(self, what, test, timeout=90):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.dump()
            if last and test(last):
                return last
            time.sleep(0.2)
        raise RuntimeError("window never showed %s; last seen: %s" % (what, json.dumps(last)[:2000]))

    def keys(self, *names):
        subprocess.run(["xdotool", "key"] + list(names), env=self.env, check=True, timeout=30)

    def shot(self, name, control=None, extra_right=0, extra_bottom=0):
        w = self.dump()
        # The client area: the title bar is the system's. A popup menu's
        # submenu may open beyond its right and bottom edges: that many pixels more.
        (x, y), (width, height) = w["origin"], w["client"]
        if control is not None:
            cx, cy, width, height = w["by_id"][control]["rect"]
            x, y = x + cx, y + cy
        width += extra_right
        height += extra_bottom
        os.makedirs(OUT, exist_ok=True)
        target = os.path.join(OUT, name + ".png")
        # The mouse pointer stays out of the picture (Xvfb draws none anyway).
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (width, height, x, y), "+repage", target], check=True)
        print(target, flush=True)


def shown(cid, text=None):
    def test(w):
        c = w["by_id"].get(cid)
        return c is not None and c["visible"] and (text is None or text in c["text"])
    return test


def downloading(w):
    # The meter's accessible name has the amounts once the total is known.
    c = w["by_id"].get(PROGRESS)
    return c is not None and c["visible"] and "Downloading" in c["text"] and "downloaded" in c["text"]


def publish(work, tree, key, version, sequence, parts):
    """A release of `parts` files of 512 KiB, 1 MiB, 1.5 MiB, ...: chunks of
    different sizes, so that at a limited rate they arrive one after another."""
    game = os.path.join(work, "game-" + version)
    os.makedirs(os.path.join(game, "data"), exist_ok=True)
    shutil.copyfile(GAME, os.path.join(game, "Corvanthiel.exe"))
    for i in range(1, parts + 1):
        with open(os.path.join(game, "data", "part-%d.pak" % i), "wb") as f:
            f.write(os.urandom(i << 19))  # incompressible: the download takes a while
    subprocess.run([PUBLISH, "publish", "--game", game, "--version", version, "--channel", "stable",
                    "--sequence", str(sequence), "--key", key, "--out", tree, "--level", "1"],
                   check=True, capture_output=True)


def run_dpi(dpi):
    work = tempfile.mkdtemp(prefix="corvanthiel-shots-work-")
    key = os.path.join(work, "release.key")
    public_key = subprocess.run([PUBLISH, "keygen", "--out", key], check=True, capture_output=True,
                                text=True).stdout.strip()
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    publish(work, tree, key, "1.4.2", 1, 8)
    server = Server(tree)
    desk = Desktop(dpi)
    install = os.path.join(work, "install")
    os.makedirs(install)
    args = ["--install-dir=" + windows_path(install), "--allow-loopback-test", "--server=" + server.url,
            "--public-key=" + public_key]
    name = lambda state: "%d-%s" % (dpi, state)
    try:
        desk.start(*args)
        desk.wait_for("the install offer", shown(PRIMARY, "Install"))
        time.sleep(0.5)
        desk.shot(name("not-installed"))

        # Every download from here on is limited to 1 MB/s.
        desk.driver("command", MENU_SPEED_1)

        server.json_delay = 6
        server.rate = 96 << 10  # the smallest part takes 5 s, the largest 43 s
        desk.driver("click", PRIMARY)
        desk.wait_for("an indeterminate meter", lambda w: shown(PROGRESS)(w) and not downloading(w))
        time.sleep(1.0)  # a few animation frames
        desk.shot(name("indeterminate"))
        server.json_delay = 0

        desk.wait_for("the download under way", downloading, timeout=120)
        time.sleep(8)  # some of the parts have arrived
        desk.wait_for("the download still under way", downloading, timeout=5)
        desk.shot(name("determinate"))

        desk.wait_for("the Pause command", shown(PRIMARY, "Pause"), timeout=5)
        desk.driver("click", PRIMARY)
        desk.wait_for("the paused install", shown(PRIMARY, "Resume"))
        time.sleep(0.5)
        desk.shot(name("paused"))

        server.rate = 0
        desk.driver("click", PRIMARY)  # Resume
        # The server no longer slows it: the launcher's 1 MB/s limit does.
        desk.wait_for("the limited download", lambda w: downloading(w) and
                      w["by_id"][EYEBROW]["text"].endswith("limit 1.0 MB/s"), timeout=120)
        time.sleep(4)
        desk.wait_for("the limited download still under way", downloading, timeout=5)
        desk.shot(name("limited"))
        desk.wait_for("the installed game", shown(PRIMARY, "Play"), timeout=180)
        time.sleep(0.5)
        desk.shot(name("ready"))

        # The settings menu with its "Download speed" submenu open: the click
        # returns while the menu's own loop runs; the last row opens the submenu.
        desk.driver("click", SETTINGS)
        time.sleep(1.0)
        desk.keys("Up", "Right")
        time.sleep(1.0)
        desk.shot(name("settings-menu"), extra_right=dpi * 200 // 96, extra_bottom=dpi * 80 // 96)
        desk.keys("Escape", "Escape")
        time.sleep(0.5)
        desk.close()

        # A new release whose chunks are damaged on the server.
        chunks = os.path.join(tree, "chunks")
        before = set(os.listdir(chunks))
        publish(work, tree, key, "1.5.0", 2, 2)
        for entry in set(os.listdir(chunks)) - before:
            path = os.path.join(chunks, entry)
            with open(path, "r+b") as f:
                f.seek(os.path.getsize(path) // 2)
                f.write(b"\0" * 64)
        desk.start(*args)
        desk.wait_for("the update offer", shown(PRIMARY, "Update"))
        desk.driver("click", PRIMARY)
        desk.wait_for("the failed update", shown(PRIMARY, "again"), timeout=120)
        time.sleep(0.5)
        desk.shot(name("failure"))
    finally:
        desk.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def run_meter(dpi):
    work = tempfile.mkdtemp(prefix="corvanthiel-shots-work-")
    key = os.path.join(work, "release.key")
    public_key = subprocess.run([PUBLISH, "keygen", "--out", key], check=True, capture_output=True,
                                text=True).stdout.strip()
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    # 100 parts of 64 KiB: a chunk is about 1 % of the download. The game's
    # program is a small stand-in (it is never started here).
    game = os.path.join(work, "game")
    os.makedirs(os.path.join(game, "data"))
    with open(os.path.join(game, "Corvanthiel.exe"), "wb") as f:
        f.write(b"MZ" + os.urandom(16 << 10))
    for i in range(100):
        with open(os.path.join(game, "data", "part-%03d.pak" % i), "wb") as f:
            f.write(os.urandom(64 << 10))
    subprocess.run([PUBLISH, "publish", "--game", game, "--version", "1.4.2", "--channel", "stable",
                    "--sequence", "1", "--key", key, "--out", tree, "--level", "1"], check=True, capture_output=True)
    server = Server(tree)
    desk = Desktop(dpi)
    install = os.path.join(work, "install")
    os.makedirs(install)
    name = lambda state: "%d-%s" % (dpi, state)
    try:
        desk.start("--install-dir=" + windows_path(install), "--allow-loopback-test", "--server=" + server.url,
                   "--public-key=" + public_key)
        desk.wait_for("the install offer", shown(PRIMARY, "Install"))
        chunks = os.path.join(tree, "chunks")
        total = sum(os.path.getsize(os.path.join(chunks, n)) for n in os.listdir(chunks))
        server.let_through(0)
        desk.driver("click", PRIMARY)
        allowed = 0
        for target in (10, 30, 50, 70, 90):
            # Chunks one at a time until the verified part reaches the target
            # (the meter shows the verified share of the chunks' bytes).
            deadline = time.monotonic() + 120
            with server.cv:
                while server.served * 100 < target * total:
                    if time.monotonic() > deadline:
                        raise RuntimeError("the download never reached %d %% (%d of %d bytes)" %
                                           (target, server.served, total))
                    if server.finished >= allowed:
                        allowed += 1
                        server.gate = allowed
                        server.cv.notify_all()
                    server.cv.wait(timeout=1)
            desk.wait_for("the meter past %d %%" % target, downloading, timeout=30)
            time.sleep(1.5)  # the next progress snapshot reaches the window
            desk.shot(name("meter-%d" % target), control=PROGRESS)
        server.let_through(None)
        desk.close()

        # The start-up check against an address of about 2 KB that nothing answers.
        far = "http://127.0.0.1:9/" + "/".join("release-mirror-%04d" % i for i in range(105))
        desk.start("--install-dir=" + windows_path(install + "-far"), "--allow-loopback-test", "--server=" + far,
                   "--public-key=" + public_key)
        desk.wait_for("the failed check", lambda w: shown(PRIMARY, "Install")(w) and any(
            c["visible"] and "release-mirror" in c["text"] for c in w["controls"]), timeout=120)
        time.sleep(0.5)
        desk.shot(name("long-detail"))
    finally:
        desk.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    global LAUNCHER, DRIVER, PUBLISH, GAME, OUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--dpi", type=int, action="append")
    parser.add_argument("--meter", action="store_true", help="the meter's fractions and a long failure text")
    args = parser.parse_args()
    LAUNCHER, DRIVER, PUBLISH, GAME, OUT = args.launcher, args.driver, args.publish, args.game, args.out
    for dpi in args.dpi or [96, 144]:
        if args.meter:
            run_meter(dpi)
        else:
            run_dpi(dpi)


if __name__ == "__main__":
    main()
