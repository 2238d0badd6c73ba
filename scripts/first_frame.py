#!/usr/bin/env python3
"""Time from process start to the first painted frame, from outside the process.

Usage: first_frame.py --launcher EXE --minimal EXE [--runs 5] [--dpi 96]
                      [--idle N] [--dpi-change DPI]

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

Prints every run and the medians; the ratio is launcher / minimal. At a
--dpi other than 96 the minimal window is also started at the launcher's
size for that DPI (`--client WxH`, per-monitor aware), and the launcher's
ratio to that one is printed too. With
--idle N, then starts the launcher once more, lets it settle for 5 s after its
first frame and prints the processor time (clock ticks, user + system) its
process uses over the next N seconds of doing nothing.

With --dpi-change DPI, then starts the launcher on a display of 3840 x 2160
(room for the window at twice 96 dpi), and `--runs` times sends it, through
the driver, what a move to a monitor of DPI sends (WM_DPICHANGED), and back
to --dpi; prints the milliseconds from the message to the end of the repaint
it causes (the driver's RDW_UPDATENOW), medians of each direction. A second
apart, so that the exact background of each size is in between.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "launcher", "tests"))
import window_test  # noqa: E402  (the Xvfb display and Wine prefix of the window tests)
from x_screen import Screen  # noqa: E402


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


def close_through(desk, driver, proc):
    """Closes a launcher as its close box does (with the driver; a program
    without one ends by itself) and waits for its end."""
    if driver:
        desk.wine([driver, "close"], timeout=30)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def dpi_changes(args, work):
    """Medians of the window's answer to DPI changes, to args.dpi_change and back."""
    desk = window_test.Desktop(args.dpi, screen="3840x2160")
    try:
        screen = Screen(desk.display)
        install = os.path.join(work, "dpi-change")
        os.makedirs(install)
        proc = subprocess.Popen(["wine", args.launcher, "--install-dir=" + window_test.windows_path(install),
                                 "--allow-loopback-test", "--server=http://127.0.0.1:9"], env=desk.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while screen.painted_window() is None:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("the launcher showed no painted window")
            time.sleep(0.01)
        time.sleep(2)  # the first task's check has failed, the background is drawn
        times = {args.dpi_change: [], args.dpi: []}
        for _ in range(args.runs):
            for dpi in (args.dpi_change, args.dpi):
                out = desk.wine([args.driver, "dpi", str(dpi)], timeout=60)
                if out.returncode != 0:
                    raise RuntimeError("the driver's dpi %d failed: %r" % (dpi, out))
                times[dpi].append(float(out.stdout.decode().split(":")[1].strip(" }\r\n")))
                time.sleep(1)
        close_through(desk, args.driver, proc)
        for start, to in ((args.dpi, args.dpi_change), (args.dpi_change, args.dpi)):
            print("dpi change %d -> %d: median %.1f ms  (%s)" % (start, to, statistics.median(times[to]),
                                                                 " ".join("%.1f" % t for t in times[to])))
    finally:
        desk.stop()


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
    parser.add_argument("--dpi-change", type=int, default=0, help="then time DPI changes to this DPI and back")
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
            close_through(desk, args.driver, proc)

        def close_minimal(proc):
            close_through(desk, None, proc)

        def launcher_argv(install):
            return [args.launcher, "--install-dir=" + window_test.windows_path(install), "--allow-loopback-test",
                    "--server=http://127.0.0.1:9"]

        # One start of each first: Wine maps the programs and fonts into its
        # caches on the first start on a display.
        warm_install = os.path.join(work, "warm")
        os.makedirs(warm_install)
        time_start(screen, desk.env, launcher_argv(warm_install), close_launcher)
        time_start(screen, desk.env, [args.minimal, "--exit-after-ms", "300"], close_minimal)

        # At another DPI than 96 the minimal window also runs at the
        # launcher's size for that DPI ("minimal sized"), per-monitor aware.
        sized = "%dx%d" % (int(960 * args.dpi / 96.0 + 0.5), int(560 * args.dpi / 96.0 + 0.5))
        programs = [("minimal", [args.minimal, "--exit-after-ms", "300"], close_minimal)]
        if args.dpi != 96:
            programs.append(("minimal sized", [args.minimal, "--exit-after-ms", "300", "--client", sized],
                             close_minimal))
        results = {name: [] for name, _, _ in programs}
        results.update({"launcher cold": [], "launcher warm": []})
        for run in range(args.runs):
            cold = os.path.join(work, "cold-%d" % run)
            os.makedirs(cold)
            for name, argv, close in programs + [
                    ("launcher cold", launcher_argv(cold), close_launcher),
                    ("launcher warm", launcher_argv(warm_install), close_launcher)]:
                t = time_start(screen, desk.env, argv, close)
                results[name].append(t)
                print("run %d  %-14s %6.1f ms" % (run + 1, name, t * 1000), flush=True)

        print("dpi %d, median of %d:" % (args.dpi, args.runs))
        base = statistics.median(results["minimal"])
        same = statistics.median(results["minimal sized"]) if "minimal sized" in results else None
        for name, times in results.items():
            m = statistics.median(times)
            against = "  %.2fx the sized one" % (m / same) if same and name.startswith("launcher") else ""
            print("  %-14s %6.1f ms  (%s)  %.2fx%s" % (name, m * 1000, " ".join("%.0f" % (t * 1000) for t in times),
                                                        m / base, against))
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
        if args.dpi_change:
            if not args.driver:
                raise SystemExit("first_frame.py: --dpi-change needs the driver")
            dpi_changes(args, work)
    finally:
        desk.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
