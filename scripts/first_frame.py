#!/usr/bin/env python3
"""Time from process start to the first painted frame, from outside the process.

Usage: first_frame.py --launcher EXE --minimal EXE [--runs 5] [--dpi 96]

On one Xvfb display with its own copy of the Wine prefix (the window tests'
Desktop), starts the launcher and the minimal window
(corvanthiel-minimal-window.exe, built the same way) in turn, `--runs` times
each, and times each start from just before the `wine` process is created to
the first moment the X server shows a viewable top-level window of at least
320 x 200 pixels whose client area is painted: at least 90 % of a grid of
points across its inside differ from what an unpainted Wine window shows
(black). The X server is asked directly (libX11 through ctypes), every 2 ms.

The launcher runs against an unreachable loopback server, so its start-up
check fails quietly after the frame. Its installation directory is made
fresh for the "cold" runs (nothing cached from an earlier start) and kept
across the "warm" runs (what every later start at the same size finds).

Prints every run and the medians; the ratio is launcher / minimal. With
--idle N, then starts the launcher once more, lets it settle for 5 s after its
first frame and prints the processor time (clock ticks, user + system) its
process uses over the next N seconds of doing nothing.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "launcher", "tests"))
import window_test  # noqa: E402  (the Xvfb display and Wine prefix of the window tests)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class Screen:
    """A connection to one X display that can tell whether a painted window is up."""

    def __init__(self, display):
        lib = ctypes.util.find_library("X11")
        if not lib:
            raise SystemExit("libX11 not found")
        x = self.x = ctypes.CDLL(lib)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        # A window that vanishes between the tree query and the image raises
        # BadMatch or BadWindow; the default handler would end the process.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(n)):
            return []
        out = [children[i] for i in range(n.value)]
        if children:
            self.x.XFree(children)
        return out

    def painted_window(self):
        """A viewable window of at least 320 x 200 whose inside is painted, or None."""
        for w in self.windows():
            a = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.dpy, w, ctypes.byref(a)):
                continue
            if a.map_state != IS_VIEWABLE or a.width < 320 or a.height < 200:
                continue
            if self.painted(w, a.width, a.height):
                return w
        return None

    def painted(self, w, width, height):
        # The inside only: the frame and title bar Wine draws itself are left out.
        x0, y0 = width // 8, height // 4
        iw, ih = width - 2 * x0, height - y0 - height // 8
        img = self.x.XGetImage(self.dpy, w, x0, y0, iw, ih, ALL_PLANES, Z_PIXMAP)
        if not img:
            return False
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                return False
            lit = total = 0
            for gy in range(8):
                row = (gy * (ih - 1)) // 7
                for gx in range(8):
                    col = (gx * (iw - 1)) // 7
                    at = row * im.bytes_per_line + col * 4
                    total += 1
                    if im.data[at] or im.data[at + 1] or im.data[at + 2]:
                        lit += 1
            return lit * 10 >= total * 9
        finally:
            # What XDestroyImage (a macro) does for an image of XGetImage.
            self.x.XFree(im.data)
            self.x.XFree(img)


def time_start(screen, env, argv, close, timeout=30.0):
    """Seconds from just before the process starts to its first painted frame."""
    start = time.monotonic()
    proc = subprocess.Popen(["wine"] + argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - start < timeout:
            if screen.painted_window() is not None:
                return time.monotonic() - start
            if proc.poll() is not None:
                raise RuntimeError("%s ended (status %s) before it showed a window" % (argv[0], proc.returncode))
            time.sleep(0.002)
        raise RuntimeError("%s showed no painted window within %.0f s" % (argv[0], timeout))
    finally:
        if close(proc) != "open":
            # The next start begins on an empty screen.
            deadline = time.monotonic() + 20
            while screen.painted_window() is not None and time.monotonic() < deadline:
                time.sleep(0.05)


def ticks_of(name):
    """User + system clock ticks of the processes whose command line names `name`."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if name.encode() not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            continue
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--driver", help="corvanthiel-ui-driver.exe, to close the launcher as its close box does "
                        "(default: the one beside the launcher). Without it the launcher is killed, which ends "
                        "Wine's desktop process too, and the next start pays for a new one.")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dpi", type=int, default=96)
    parser.add_argument("--idle", type=int, default=0, help="seconds of idle processor time to measure afterwards")
    args = parser.parse_args()
    if not args.driver:
        beside = os.path.join(os.path.dirname(os.path.abspath(args.launcher)), "corvanthiel-ui-driver.exe")
        if os.path.exists(beside):
            args.driver = beside
        else:
            print("first_frame.py: no corvanthiel-ui-driver.exe beside the launcher: the launcher is killed after "
                  "each start, and each following start waits for a new Wine desktop", file=sys.stderr)

    window_test.LAUNCHER = args.launcher
    desk = window_test.Desktop(args.dpi)
    work = tempfile.mkdtemp(prefix="corvanthiel-first-frame-")
    try:
        screen = Screen(desk.display)

        def close_launcher(proc):
            if args.driver:
                desk.wine([args.driver, "close"], timeout=30)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

        def close_minimal(proc):
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

        def launcher_argv(install):
            return [args.launcher, "--install-dir=" + window_test.windows_path(install), "--allow-loopback-test",
                    "--server=http://127.0.0.1:9"]

        # One start of each first: Wine maps the programs and fonts into its
        # caches on the first start on a display.
        warm_install = os.path.join(work, "warm")
        os.makedirs(warm_install)
        time_start(screen, desk.env, launcher_argv(warm_install), close_launcher)
        time_start(screen, desk.env, [args.minimal, "--exit-after-ms", "300"], close_minimal)

        results = {"minimal": [], "launcher cold": [], "launcher warm": []}
        for run in range(args.runs):
            cold = os.path.join(work, "cold-%d" % run)
            os.makedirs(cold)
            for name, argv, close in (
                    ("minimal", [args.minimal, "--exit-after-ms", "300"], close_minimal),
                    ("launcher cold", launcher_argv(cold), close_launcher),
                    ("launcher warm", launcher_argv(warm_install), close_launcher)):
                t = time_start(screen, desk.env, argv, close)
                results[name].append(t)
                print("run %d  %-14s %6.1f ms" % (run + 1, name, t * 1000), flush=True)

        print("dpi %d, median of %d:" % (args.dpi, args.runs))
        base = statistics.median(results["minimal"])
        for name, times in results.items():
            m = statistics.median(times)
            print("  %-14s %6.1f ms  (%s)  %.2fx" % (name, m * 1000, " ".join("%.0f" % (t * 1000) for t in times),
                                                      m / base))
        print("load average: %.2f %.2f %.2f" % os.getloadavg())

        if args.idle:
            name = os.path.basename(args.launcher)
            held = []

            def keep_open(proc):
                held.append(proc)
                return "open"

            time_start(screen, desk.env, launcher_argv(warm_install), keep_open)
            time.sleep(5)
            before = ticks_of(name)
            time.sleep(args.idle)
            used = ticks_of(name) - before
            print("idle: %d clock ticks (of %d a second) in %d s" % (used, os.sysconf("SC_CLK_TCK"), args.idle))
            for proc in held:
                close_launcher(proc)
    finally:
        desk.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
