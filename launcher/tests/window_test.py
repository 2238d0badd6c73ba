#!/usr/bin/env python3
"""The launcher window, driven from outside under Wine and Xvfb.

Usage: window_test.py --launcher EXE --driver EXE --publish PATH --game PATH
                      [--screenshots DIR] [unittest arguments]

The window is read and operated the way an accessibility client does it:
corvanthiel-ui-driver.exe finds the window by its class, lists its controls
(id, window text = accessible name, visibility, enabled state, rectangle)
and clicks buttons or sends menu commands. The launcher runs against a
loopback release server with a freshly published stand-in game.

Each test class runs on its own Xvfb display with its own copy of the Wine
prefix (hard links for the files, real copies of the registry), so changing
the DPI of one never affects other tests. With --screenshots, the window is
photographed in each state it passes through.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from release_server import PythonServer

LAUNCHER = DRIVER = PUBLISH = GAME = ""
SHOTS = ""



def control_ids():
    """The ids of the window's controls and menu commands, read from the header
    that the window and its layout use (`idBrand = 201,` -> {"idBrand": 201})."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "control_ids.h")
    with open(header, encoding="utf-8") as f:
        ids = dict((m.group(1), int(m.group(2))) for m in re.finditer(r"\b((?:id|menu)[A-Z]\w*) = (\d+),", f.read()))
    if len(ids) < 17:
        raise SystemExit("%s: expected the 11 control and 6 menu ids, found %r" % (header, ids))
    return ids


_IDS = control_ids()
BRAND, EYEBROW, HEADLINE, DETAIL, CODE, PROGRESS, PRIMARY, SECONDARY, STATUS, CHANNEL, SETTINGS = (
    _IDS[n] for n in ("idBrand", "idEyebrow", "idHeadline", "idDetail", "idCode", "idProgress", "idPrimary",
                      "idSecondary", "idStatus", "idChannel", "idSettings"))
MENU_STABLE, MENU_BETA, MENU_CHECK = _IDS["menuStable"], _IDS["menuBeta"], _IDS["menuCheck"]
MENU_SPEED_UNLIMITED, MENU_SPEED_5 = _IDS["menuSpeedUnlimited"], _IDS["menuSpeed5"]
PAUSE_NAME = "Pause and keep verified downloads"


def windows_path(path):
    """The path as a Wine program sees it (the Unix root is drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def set_user_dword(reg_file, key, name, value):
    """Sets a REG_DWORD value in a Wine registry file, in the section of the
    key (written with doubled backslashes, as the file spells it)."""
    with open(reg_file, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    header = "[" + key + "]"
    entry = '"%s"=dword:%08x' % (name, value)
    start = next((i for i, line in enumerate(lines) if line.split(" ")[0] == header), None)
    if start is None:
        lines += ["", header, entry]
    else:
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        body = [i for i in range(start + 1, end) if lines[i].startswith('"%s"=' % name)]
        if body:
            lines[body[0]] = entry
        else:
            at = start + 1
            while at < end and lines[at].startswith("#"):
                at += 1
            lines.insert(at, entry)
    with open(reg_file, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))


class Desktop:
    """An Xvfb display of `screen` pixels and a private Wine prefix at a given DPI."""

    def __init__(self, dpi, screen="1920x1080"):
        self.dir = tempfile.mkdtemp(prefix="corvanthiel-window-")
        source = os.environ.get("WINEPREFIX") or os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "wineprefix")
        if not os.path.exists(os.path.join(source, "system.reg")):
            raise unittest.SkipTest("no Wine prefix at " + source + " (source scripts/wine-env.sh)")
        self.prefix = os.path.join(self.dir, "prefix")
        subprocess.run(["cp", "-al", source, self.prefix], check=True)
        for reg in ("system.reg", "user.reg", "userdef.reg"):
            path = os.path.join(self.prefix, reg)
            if os.path.exists(path):
                os.unlink(path)
                shutil.copyfile(os.path.join(source, reg), path)
        shutil.rmtree(os.path.join(self.prefix, "wineserver"), ignore_errors=True)
        # The display's DPI, written into the copy's registry before any Wine
        # server has read it (what "reg add HKCU\\Control Panel\\Desktop
        # /v LogPixels" writes, without starting Wine twice).
        set_user_dword(os.path.join(self.prefix, "user.reg"), r"Control Panel\\Desktop", "LogPixels", dpi)

        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen + "x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()

        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        WINEARCH="win64", DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        subprocess.Popen(["wineserver", "-p30"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).wait()
        # Start Wine's background services now, detached from every pipe: a
        # service started by a later program would inherit that program's
        # output pipe and keep it open, so reading the output would wait
        # until the services end.
        subprocess.run(["wine", "cmd.exe", "/c", "exit", "0"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def wine(self, args, timeout=120):
        return subprocess.run(["wine"] + args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # The window, as the driver sees it.

    def driver(self, *args):
        start = time.monotonic()
        try:
            out = self.wine([DRIVER] + [str(a) for a in args], timeout=20)
        except subprocess.TimeoutExpired:
            sys.stderr.write("driver %r did not answer within 20 s\n" % (args,))
            return 124, ""
        took = time.monotonic() - start
        if took > 5:
            sys.stderr.write("driver %r took %.1f s: %s\n" % (args, took, out.stderr.decode("utf-8", "replace")))
        return out.returncode, out.stdout.decode("utf-8", "replace")

    def dump(self):
        code, out = self.driver("dump")
        if code != 0:
            return None
        w = Window(json.loads(out))
        # A window that did not answer every question reads as still busy.
        if not w.data.get("answered", True):
            w.data["visible"] = False
            w.controls = {}
        return w

    def screenshot(self, name):
        if not SHOTS:
            return
        w = self.dump()
        if w is None:
            return
        x, y, width, height = w.data["window"]
        os.makedirs(SHOTS, exist_ok=True)
        target = os.path.join(SHOTS, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (width, height, x, y), "+repage", target], check=True)


class Window:
    def __init__(self, data):
        self.data = data
        self.controls = {c["id"]: c for c in data["controls"]}

    # A control that is missing (a window still being built or already being
    # destroyed) reads as hidden, disabled and empty.
    def text(self, cid):
        return self.controls.get(cid, {}).get("text", "")

    def visible(self, cid):
        return self.controls.get(cid, {}).get("visible", False)

    def enabled(self, cid):
        return self.controls.get(cid, {}).get("enabled", False)

    def rect(self, cid):
        return tuple(self.controls.get(cid, {}).get("rect", ()))

    def shown_text(self, cid):
        return self.text(cid) if self.visible(cid) else ""

    def __repr__(self):
        return json.dumps({c: (self.visible(c), self.enabled(c), self.text(c)) for c in sorted(self.controls)},
                          indent=1)


class ChunkServer(PythonServer):
    """The test server; `stall` seconds of delay before every chunk answer
    (manifests answer at once), changeable at any time. With `pace`, chunk
    answers leave one at a time, `pace` seconds apart, however many are
    asked for at once: the progress then moves in steps that last."""

    stall = 0.0
    pace = 0.0

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._pace_lock = threading.Lock()
        self._next_answer = 0.0

    def record(self, path, rng):
        super().record(path, rng)
        if not path.startswith("/chunks/"):
            return
        if self.pace:
            with self._pace_lock:
                slot = max(time.monotonic(), self._next_answer) + self.pace
                self._next_answer = slot
            time.sleep(max(0.0, slot - time.monotonic()))
        deadline = time.monotonic() + self.stall
        while time.monotonic() < deadline and self.stall:
            time.sleep(0.05)


class Release:
    """A signing key, a published tree and a loopback server for it."""

    def __init__(self, work):
        self.work = work
        self.key = os.path.join(work, "release.key")
        out = subprocess.run([PUBLISH, "keygen", "--out", self.key], check=True, capture_output=True, text=True)
        self.public_key = out.stdout.strip()
        self.tree = os.path.join(work, "tree")
        os.makedirs(self.tree)
        self.server = ChunkServer(self.tree)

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

    def corrupt_chunks(self):
        """Damages every published chunk in the middle, keeping its size."""
        chunks = os.path.join(self.tree, "chunks")
        for name in os.listdir(chunks):
            path = os.path.join(chunks, name)
            with open(path, "r+b") as f:
                data = bytearray(f.read())
                for i in range(len(data) // 2, min(len(data), len(data) // 2 + 64)):
                    data[i] ^= 0x5A
                f.seek(0)
                f.write(data)

    def flags(self, install):
        return ["--install-dir=" + windows_path(install), "--allow-loopback-test", "--server=" + self.server.url,
                "--public-key=" + self.public_key]

    def stop(self):
        self.server.stop()


class WindowTests:
    """Shared by the two DPI classes: the desktop, launches and waits."""

    dpi = 96

    @classmethod
    def setUpClass(cls):
        for path, what in ((LAUNCHER, "launcher"), (DRIVER, "driver"), (PUBLISH, "publishing tool"), (GAME, "game")):
            if not os.path.exists(path):
                raise unittest.SkipTest(what + " not found: " + path)
        cls.desk = Desktop(cls.dpi)
        cls.k = cls.dpi / 96.0

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="corvanthiel-window-work-")
        self.release = Release(self.work)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        self.record = os.path.join(self.work, "launched.json")
        self.proc = None
        self.errors = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.desk.driver("close")
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.errors:
            self.errors.close()
        self.release.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def px(self, v):
        # Halves away from zero, like the window.
        return int(v * self.k + 0.5)

    def open(self, *extra):
        env = dict(self.desk.env, CORVANTHIEL_TESTGAME_RECORD=windows_path(self.record))
        if self.errors:
            self.errors.close()
        self.errors = open(os.path.join(self.work, "launcher-errors.txt"), "w+b")
        self.proc = subprocess.Popen(["wine", LAUNCHER] + self.release.flags(self.install) + list(extra), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors)
        return self.wait(lambda w: w.data["visible"], "the window to open")

    def cli(self, action):
        out = self.desk.wine([LAUNCHER, "--action=" + action] + self.release.flags(self.install))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def wait(self, predicate, what, timeout=90):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.desk.dump()
            if last is not None and predicate(last):
                return last
            if self.proc and self.proc.poll() is not None and last is None:
                break
            time.sleep(0.1)
        code = self.proc.poll() if self.proc else None
        err = ""
        if code is not None:
            self.errors.seek(0)
            err = self.errors.read().decode("utf-8", "replace")
        self.fail("timed out waiting for %s; last window: %r; launcher exit %r %s" % (what, last, code, err))

    def closes(self, limit):
        """Waits until the process has ended; returns the seconds it took."""
        start = time.monotonic()
        try:
            self.proc.wait(timeout=limit + 30)
        except subprocess.TimeoutExpired:
            self.fail("the launcher did not exit")
        return time.monotonic() - start

    def not_installed_offered(self, version):
        return self.wait(lambda w: w.shown_text(EYEBROW) == "Not installed" and
                         w.text(HEADLINE) == "Corvanthiel " + version and w.enabled(PRIMARY),
                         "the check to offer " + version)

    def running(self):
        return self.wait(lambda w: w.text(PRIMARY) == PAUSE_NAME and w.visible(PROGRESS), "the operation to run")

    def shot(self, name):
        self.desk.screenshot("%s-%d" % (name, self.dpi))


class LayoutChecks:
    def assert_ready_layout(self, w, empty_detail=True):
        px = self.px
        self.assertEqual(w.data["client"], [px(960), px(560)])
        self.assertEqual(w.rect(SETTINGS), (px(888) - px(5), px(475), px(46), px(46)))
        self.assertEqual(w.rect(EYEBROW), (px(40), px(150), px(360), px(16)))
        self.assertEqual(w.rect(HEADLINE)[:3], (px(40), px(150) + px(26), px(360)))
        if empty_detail:
            # The Ready screen has no detail: one body line, and the code line starts at its y.
            self.assertFalse(w.visible(DETAIL), w.text(DETAIL))
            self.assertEqual(w.rect(CODE)[1], w.rect(DETAIL)[1])
        self.assertEqual(w.rect(DETAIL)[1], w.rect(HEADLINE)[1] + w.rect(HEADLINE)[3] + px(12))
        # The pill ends px(5) short of the settings button, both on one row.
        pill = w.rect(CHANNEL)
        self.assertEqual(pill[0] + pill[2], px(888) - px(5) - px(10) + px(5))
        self.assertEqual((pill[1], pill[3]), (px(475), px(46)))
        # The primary button's bar: at least px(300) wide plus its margin.
        self.assertEqual(w.rect(PRIMARY)[:2], (px(28), px(418)))
        self.assertGreaterEqual(w.rect(PRIMARY)[2], px(300) + px(24))
        self.assertEqual(w.rect(PRIMARY)[3], px(88))
        status = w.rect(STATUS)
        self.assertEqual(status[:2], (px(32), px(506)))
        self.assertLessEqual(status[0] + status[2], pill[0])
        self.assertTrue(w.visible(SETTINGS) and w.enabled(SETTINGS))


class StateWalk:
    def test_layout_and_every_state(self):
        """Install with a pause, update, and a failed update: the layout's
        figures at this DPI, and a screenshot of every state."""
        self.release.publish("1.0.0", 1)
        w = self.open()
        self.assertEqual(w.data["client"], {96: [960, 560], 144: [1440, 840]}[self.dpi])
        w = self.not_installed_offered("1.0.0")
        # The exact figures: every unit length is rounded on its own.
        eyebrow_y, headline_y, settings = {96: (150, 176, (883, 475, 46, 46)),
                                           144: (225, 264, (1324, 713, 69, 69))}[self.dpi]
        self.assertEqual(w.rect(EYEBROW)[1], eyebrow_y)
        self.assertEqual(w.rect(HEADLINE)[1], headline_y)
        self.assertEqual(w.rect(SETTINGS), settings)
        self.shot("not-installed")

        self.release.server.stall = 60
        self.desk.driver("click", PRIMARY)
        self.running()
        self.wait(lambda w: w.shown_text(STATUS).startswith("Downloading"), "the download", timeout=60)
        self.shot("installing")
        self.desk.driver("click", PRIMARY)
        self.wait(lambda w: w.shown_text(EYEBROW) == "Paused", "the pause", timeout=60)
        self.shot("paused")
        self.release.server.stall = 0
        self.desk.driver("click", PRIMARY)
        w = self.wait(lambda w: w.shown_text(STATUS).startswith("Up to date"), "the install", timeout=120)
        self.shot("installed")
        # After a resumed install the detail may carry a cleanup note.
        self.assert_ready_layout(w, empty_detail=False)
        self.desk.driver("close")
        self.closes(10)

        # An update, then a failed one.
        self.release.publish("2.0.0", 2, extra=b"more")
        self.open()
        self.wait(lambda w: w.shown_text(EYEBROW) == "Update available", "the update offer")
        self.shot("update-available")
        self.release.server.stall = 60
        self.desk.driver("click", PRIMARY)
        self.wait(lambda w: w.shown_text(STATUS).startswith("Downloading"), "the update download", timeout=60)
        self.shot("updating")
        self.release.server.stall = 0
        self.wait(lambda w: w.shown_text(EYEBROW) == "Updated", "the update", timeout=120)
        self.shot("ready")
        self.desk.driver("close")
        self.closes(10)

        self.release.publish("3.0.0", 3, extra=b"even more")
        self.release.corrupt_chunks()
        self.open()
        self.wait(lambda w: w.shown_text(EYEBROW) == "Update available", "the second update offer")
        self.desk.driver("click", PRIMARY)
        self.wait(lambda w: w.shown_text(EYEBROW) == "Update failed", "the failure", timeout=120)
        self.shot("failure")


class LauncherUpdate:
    def test_a_newer_launcher_is_installed_and_restarted_first(self):
        """A window opened from the installation's launcher file while the
        server offers a newer launcher: it shows the launcher's update at once
        (nothing else can be started), replaces the file, ends and starts the
        new file, which goes on with the usual check."""
        self.release.publish("1.0.0", 1)
        exe = os.path.join(self.install, "CorvanthielLauncher.exe")
        shutil.copyfile(LAUNCHER, exe)
        with open(LAUNCHER, "rb") as f:
            old = f.read()
        # The new launcher: the same program with bytes of its own after the image.
        new = old + b"\0newer launcher for the window test\0"
        newer = os.path.join(self.work, "newer.exe")
        with open(newer, "wb") as f:
            f.write(new)
        subprocess.run([PUBLISH, "publish-launcher", "--exe", newer, "--version", "2.1.0",
                        "--sequence", "7", "--key", self.release.key, "--out", self.release.tree],
                       check=True, capture_output=True)
        self.release.server.stall = 60
        env = dict(self.desk.env, CORVANTHIEL_TESTGAME_RECORD=windows_path(self.record))
        self.errors = open(os.path.join(self.work, "launcher-errors.txt"), "w+b")
        self.proc = subprocess.Popen(["wine", exe] + self.release.flags(self.install), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors)
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Updating the launcher" and w.visible(PROGRESS),
                      "the launcher's update")
        self.assertEqual(w.shown_text(HEADLINE), "Corvanthiel Launcher 2.1.0")
        self.assertFalse(w.visible(PRIMARY), "nothing to start or pause")
        self.assertFalse(w.visible(SECONDARY))
        self.assertFalse(w.enabled(CHANNEL))
        self.assertFalse(w.enabled(SETTINGS))
        self.shot("launcher-update")

        self.release.server.stall = 0
        self.closes(60)
        self.assertEqual(self.proc.returncode, 0)
        with open(exe, "rb") as f:
            self.assertTrue(f.read() == new, "the launcher file was not replaced")
        # The new launcher, started in its place, finds itself up to date and checks the game.
        self.proc = None
        w = self.not_installed_offered("1.0.0")
        self.assertFalse(w.visible(PROGRESS))
        self.desk.driver("close")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            w = self.desk.dump()
            if w is None or not w.data["visible"]:
                break
            time.sleep(0.2)
        else:
            self.fail("the new launcher's window did not close")


def pixel_difference(a, b):
    """Where two images of one size differ: (count, (x0, y0, x1, y1)), or
    (0, None) when they are the same."""
    (width, height, pa), (_, _, pb) = a, b
    row = width * 4
    count, box = 0, None
    for y in range(height):
        ra, rb = pa[y * row:(y + 1) * row], pb[y * row:(y + 1) * row]
        if ra == rb:
            continue
        for x in range(width):
            if ra[x * 4:x * 4 + 3] != rb[x * 4:x * 4 + 3]:
                count += 1
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), y)
    return count, box


class PixelChecks:
    """Starts of a launcher whose screen never changes by itself, and the
    window's pixels as the X server shows them."""

    def open_unconfigured(self):
        # A key that cannot verify anything: nothing can start, so the screen
        # stays as it opened ("Downloads unavailable").
        flags = ["--install-dir=" + windows_path(self.install), "--public-key=not-a-key"]
        self.errors = open(os.path.join(self.work, "launcher-errors.txt"), "w+b")
        self.proc = subprocess.Popen(["wine", LAUNCHER] + flags, env=self.desk.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.errors)

    def wait_for_controls(self):
        self.wait(lambda w: len(w.controls) == 11 and w.shown_text(EYEBROW) == "Downloads unavailable",
                  "the controls")

    def settled_image(self, screen, window, dpi):
        """The window's pixels once its background for `dpi` is drawn and
        kept (its cache file exists) and two looks 0.3 s apart agree."""
        width, height = int(960 * dpi / 96.0 + 0.5), int(560 * dpi / 96.0 + 0.5)
        kept = os.path.join(self.install, "window-%dx%d.background" % (width, height))
        last, deadline = None, time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.3)
            now = screen.image(window) if os.path.exists(kept) else None
            if now is not None and now == last:
                return now
            last = now
        self.fail("the window did not settle with its background (%s)" % kept)


class FirstFrame(PixelChecks):
    def test_the_first_frame_already_shows_the_controls(self):
        """The window paints its controls itself in its first frame and
        creates them just after it. A start that finds its background in the
        cache shows, in its very first frame, exactly the pixels of the
        finished window, controls and focus ring included."""
        import x_screen  # libX11 through ctypes
        screen = x_screen.Screen(self.desk.display)
        images = []
        for start in ("first start", "second start"):
            self.open_unconfigured()
            deadline = time.monotonic() + 60
            first = None
            while first is None and time.monotonic() < deadline and self.proc.poll() is None:
                window = screen.painted_window()
                first = screen.image(window) if window is not None else None
                if first is None:
                    time.sleep(0.002)
            self.assertIsNotNone(first, "%s: no painted window" % start)
            self.wait_for_controls()
            # The first start keeps the background it draws for the second.
            images.append((first, self.settled_image(screen, window, self.dpi)))
            self.desk.driver("close")
            self.closes(30)
            self.proc = None
            self.errors.close()
            self.errors = None

        (cold_first, cold_later), (first, later) = images
        self.assertEqual(first[:2], (self.px(960), self.px(560)))
        self.assertEqual(later, cold_later, "the two starts ended on different screens")
        count, box = pixel_difference(first, later)
        self.assertEqual(count, 0, "the second start's first frame differs from its window in %d pixels within "
                         "%r" % (count, box))
        # The first start had no background to read back: its first frame has
        # the controls on the flat ground, and the photo comes after it.
        self.assertNotEqual(cold_first, cold_later)


class DpiChange(PixelChecks):
    other_dpi = 144

    def test_a_move_to_a_monitor_of_another_dpi_lays_the_window_out_again(self):
        """WM_DPICHANGED, as a move to a monitor of another DPI sends it, and
        back: the client area and the controls take the new DPI's sizes at
        once, and the way back ends on exactly the pixels it started from."""
        import x_screen  # libX11 through ctypes
        screen = x_screen.Screen(self.desk.display)
        self.open_unconfigured()
        self.wait_for_controls()
        window = screen.painted_window()
        self.assertIsNotNone(window)
        before = self.settled_image(screen, window, self.dpi)

        def laid_out_at(dpi):
            def px(v):
                return int(v * dpi / 96.0 + 0.5)
            w = self.desk.dump()
            self.assertEqual(w.data["client"], [px(960), px(560)])
            self.assertEqual(w.rect(EYEBROW), (px(40), px(150), px(360), px(16)))
            self.assertEqual(w.rect(HEADLINE)[:3], (px(40), px(150) + px(26), px(360)))
            pill = w.rect(CHANNEL)
            self.assertEqual((pill[1], pill[3]), (px(475), px(46)))
            self.assertEqual(w.data["focus"], CHANNEL)

        code, out = self.desk.driver("dpi", self.other_dpi)
        self.assertEqual(code, 0, out)
        self.assertIn('"ms":', out)
        laid_out_at(self.other_dpi)
        changed = self.settled_image(screen, window, self.other_dpi)
        k = self.other_dpi / 96.0
        self.assertEqual(changed[:2], (int(960 * k + 0.5), int(560 * k + 0.5)))
        self.desk.screenshot("dpi-change-%d-to-%d" % (self.dpi, self.other_dpi))

        code, out = self.desk.driver("dpi", self.dpi)
        self.assertEqual(code, 0, out)
        laid_out_at(self.dpi)
        after = self.settled_image(screen, window, self.dpi)
        count, box = pixel_difference(before, after)
        self.assertEqual(count, 0, "after the way back the window differs in %d pixels within %r" % (count, box))


class At96Dpi(WindowTests, LayoutChecks, StateWalk, LauncherUpdate, FirstFrame, DpiChange, unittest.TestCase):
    dpi = 96

    def test_install_then_play_starts_the_game_and_closes(self):
        self.release.publish("1.0.0", 1)
        w = self.open()
        self.assertEqual(w.data["title"], "Corvanthiel")
        self.assertEqual(w.data["client"], [960, 560])
        w = self.not_installed_offered("1.0.0")
        self.assertEqual(w.text(PRIMARY), "Install Corvanthiel")
        self.assertEqual(w.shown_text(CODE), windows_path(self.install))
        self.assertFalse(w.visible(PROGRESS))
        self.assertEqual(w.data["focus"], PRIMARY)

        self.release.server.pace = 1.5  # chunks one by one, so the progress can be watched
        self.assertEqual(self.desk.driver("click", PRIMARY)[0], 0)
        seen = set()
        w = self.wait(lambda w: (seen.add((w.shown_text(PROGRESS), w.shown_text(STATUS), w.shown_text(DETAIL))) or
                                 w.shown_text(EYEBROW) == "Installed"), "the install to finish", timeout=180)
        progress = {p for p, _, _ in seen if p}
        self.assertGreaterEqual(len({s for s in seen if s[0]}), 2, seen)
        self.assertTrue(any(p.startswith(("Verifying. ", "Downloading. ", "Installing. ")) for p in progress), progress)
        self.assertEqual(w.text(HEADLINE), "Corvanthiel 1.0.0")
        self.assertEqual(w.text(PRIMARY), "Play")
        self.assertTrue(w.enabled(PRIMARY))
        self.assertEqual(w.shown_text(STATUS), "Up to date · 1.0.0")
        self.assertFalse(w.visible(PROGRESS))
        self.assertEqual(w.data["focus"], PRIMARY)

        self.assertEqual(self.desk.driver("click", PRIMARY)[0], 0)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.05)
        started_at = time.monotonic()
        with open(self.record) as f:
            started = json.loads(f.readline())
        with open(os.path.join(self.install, "current.json")) as f:
            state = json.load(f)
        self.assertEqual(started["args"][0], "--")
        self.assertTrue(started["args"][1].startswith("--corvanthiel-launcher="), started)
        self.assertEqual(started["args"][2:], ["--corvanthiel-version=1.0.0", "--corvanthiel-channel=stable"])
        self.assertTrue(started["cwd"].rstrip("\\/").endswith(state["directory"]), started["cwd"])
        # The window closes by itself shortly after the game started.
        while self.desk.dump() is not None and time.monotonic() - started_at < 10:
            time.sleep(0.1)
        self.assertLess(time.monotonic() - started_at, 5, "the window stayed open after the launch")
        self.closes(10)
        self.assertEqual(self.proc.returncode, 0)

    def test_pause_then_resume_completes(self):
        self.release.publish("1.0.0", 1)
        self.open()
        self.not_installed_offered("1.0.0")
        self.release.server.stall = 60
        self.desk.driver("click", PRIMARY)
        self.running()
        self.desk.driver("click", PRIMARY)  # Pause
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Paused", "the install to pause", timeout=60)
        self.assertEqual(w.text(PRIMARY), "Resume install")
        self.assertTrue(w.enabled(PRIMARY))
        self.assertEqual(w.shown_text(DETAIL),
                         "Verified downloads are kept on this PC, so resuming continues where the download stopped.")
        self.assertFalse(w.visible(CODE))
        self.assertFalse(os.path.exists(os.path.join(self.install, "current.json")))

        self.release.server.stall = 0
        self.desk.driver("click", PRIMARY)
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Installed", "the resumed install to finish", timeout=120)
        self.assertEqual(w.text(PRIMARY), "Play")

    def test_escape_pauses_and_enter_resumes(self):
        self.release.publish("1.0.0", 1)
        self.open()
        self.not_installed_offered("1.0.0")
        self.release.server.stall = 60
        self.desk.driver("command", 1)  # Enter: the focused primary
        self.running()
        self.desk.driver("command", 2)  # Escape
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Paused", "Escape to pause", timeout=60)
        self.release.server.stall = 0
        self.desk.driver("command", 1)
        self.wait(lambda w: w.shown_text(EYEBROW) == "Installed", "Enter to resume", timeout=120)

    def test_channel_switch_starts_a_quiet_check(self):
        self.release.publish("1.0.0", 1)
        self.cli("install")
        self.open()
        w = self.wait(lambda w: w.shown_text(STATUS).startswith("Up to date"), "the start-up check")
        self.assertEqual(w.text(CHANNEL), "Release channel: Stable")
        self.assertFalse([r for r in self.release.server.requests if r[0].startswith("/beta/")])

        self.desk.driver("command", MENU_BETA)
        w = self.wait(lambda w: w.text(HEADLINE) == "No Beta release yet", "the beta check")
        self.assertTrue([r for r in self.release.server.requests if r[0] == "/beta/latest.json"])
        self.assertEqual(w.text(CHANNEL), "Release channel: Beta")
        self.assertEqual(w.shown_text(EYEBROW), "Beta channel")
        self.assertEqual(w.shown_text(DETAIL),
                         "Nothing is published on the Beta channel. Stable 1.0.0 stays installed.")
        self.assertFalse(w.enabled(PRIMARY))
        self.assertEqual(w.text(SECONDARY), "Play Stable 1.0.0")
        self.assertFalse(w.visible(CODE), "a quiet check does not show its error")

        # Back to Stable: the installed channel, a fresh check, Ready again.
        self.desk.driver("command", MENU_STABLE)
        self.wait(lambda w: w.shown_text(STATUS).startswith("Up to date") and w.text(PRIMARY) == "Play", "stable again")

    def test_a_manual_check_from_the_settings_menu(self):
        self.release.publish("1.0.0", 1)
        self.cli("install")
        self.open()
        self.wait(lambda w: w.shown_text(STATUS).startswith("Up to date"), "the start-up check")
        self.release.publish("1.1.0", 2, extra=b"more")
        self.desk.driver("command", MENU_CHECK)
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Update available", "the manual check")
        self.assertEqual(w.text(HEADLINE), "Corvanthiel 1.1.0")
        self.assertEqual(w.text(PRIMARY), "Update to 1.1.0")
        self.assertEqual(w.text(SECONDARY), "Play 1.0.0")

    def test_the_download_speed_chosen_in_the_settings_menu_is_kept_in_the_installation(self):
        self.release.publish("1.0.0", 1)
        settings = os.path.join(self.install, "settings.json")
        self.open()
        self.not_installed_offered("1.0.0")
        self.desk.driver("command", MENU_SPEED_5)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not os.path.exists(settings):
            time.sleep(0.1)
        with open(settings, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"download_speed": 5000000})
        # The install runs under the limit: the meter's rate names it.
        self.desk.driver("click", PRIMARY)
        self.wait(lambda w: w.text(EYEBROW).endswith("limit 5.0 MB/s") or w.text(PRIMARY) == "Play",
                  "the limited install")
        self.desk.driver("command", MENU_SPEED_UNLIMITED)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(settings, encoding="utf-8") as f:
                if json.load(f) == {"download_speed": 0}:
                    break
            time.sleep(0.1)
        with open(settings, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"download_speed": 0})

    def test_a_corrupt_chunk_shows_the_failure_description(self):
        self.release.publish("1.0.0", 1)
        self.release.corrupt_chunks()
        self.open()
        self.not_installed_offered("1.0.0")
        self.desk.driver("click", PRIMARY)
        w = self.wait(lambda w: w.shown_text(EYEBROW) == "Install failed", "the install to fail", timeout=120)
        self.assertEqual(w.text(HEADLINE), "The download didn't pass verification")
        self.assertIn(w.shown_text(DETAIL), {
            "Corvanthiel refused it. If this repeats, the published release may be damaged.",
            "Verified downloads are kept. Retrying reuses them and replaces damaged parts.",
        })
        self.assertTrue(w.shown_text(CODE), "the technical line shows what failed")
        self.assertEqual(w.text(PRIMARY), "Try install again")
        self.assertTrue(w.enabled(PRIMARY))
        self.assertFalse(os.path.exists(os.path.join(self.install, "current.json")))

    def test_closing_during_a_stalled_download_ends_the_process(self):
        self.release.publish("1.0.0", 1)
        self.open()
        self.not_installed_offered("1.0.0")
        self.release.server.stall = 120  # the download stalls
        self.desk.driver("click", PRIMARY)
        self.running()
        self.assertEqual(self.desk.driver("close")[0], 0)
        took = self.closes(2)
        # About 2 s of waiting for the download, plus Wine's own process exit.
        self.assertLess(took, 6, "the launcher took %.1f s to exit" % took)
        self.assertEqual(self.proc.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.install, "current.json")))

    def test_layout_of_the_ready_screen(self):
        self.release.publish("1.0.0", 1)
        self.cli("install")
        self.open()
        w = self.wait(lambda w: w.shown_text(STATUS).startswith("Up to date"), "the start-up check")
        self.assert_ready_layout(w)




class At144Dpi(WindowTests, LayoutChecks, StateWalk, LauncherUpdate, FirstFrame, DpiChange, unittest.TestCase):
    dpi = 144
    other_dpi = 96


def main():
    global LAUNCHER, DRIVER, PUBLISH, GAME, SHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--screenshots", default="")
    args, rest = parser.parse_known_args()
    LAUNCHER, DRIVER = os.path.abspath(args.launcher), os.path.abspath(args.driver)
    PUBLISH, GAME = os.path.abspath(args.publish), os.path.abspath(args.game)
    SHOTS = os.path.abspath(args.screenshots) if args.screenshots else ""
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
