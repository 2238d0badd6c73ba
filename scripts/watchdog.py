#!/usr/bin/env python3
"""Runs one test program and ends it when it runs too long.

    watchdog.py --timeout SECONDS -- COMMAND [ARGS...]

The program's output is passed on as it comes, so a log shows every test
that started even when the program never ends. When the time is up, the
watchdog names the test under way (GoogleTest's or unittest's), prints a
backtrace of every thread of every process the program started (gdb for
native processes, winedbg for Windows processes under Wine), then kills
them all and exits with status 124. Otherwise it exits with the program's
own status.

Set the test runner's own limit above SECONDS, so that this report comes
first.
"""

import argparse
import bisect
import os
import re
import shutil
import signal
import tempfile
import subprocess
import sys
import threading
import time

RUN = re.compile(r"^\[ RUN      \] (\S+)")
ENDED = re.compile(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)")
UNITTEST = re.compile(r"^test\w* \([\w.]+\)")  # "test_x (module.Case.test_x) ... " as unittest starts it
DUMP_SECONDS = 120  # for each debugger run
DUMP_BUDGET_SECONDS = 240  # for all of them; the test runner's limit leaves room for this


def say(text):
    sys.stdout.write("watchdog: " + text + "\n")
    sys.stdout.flush()


class Follower:
    """Passes the program's output on as it comes and remembers the tests under way."""

    def __init__(self, stream):
        self.stream = stream
        self.running = []  # GoogleTest tests begun and not ended, in start order
        self.partial = b""  # the line being written; unittest names a test there before running it
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.pump, daemon=True)
        self.thread.start()

    def pump(self):
        out = sys.stdout.buffer
        fd = self.stream.fileno()
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            out.write(data)
            out.flush()
            with self.lock:
                *lines, self.partial = (self.partial + data).split(b"\n")
                for raw in lines:
                    self.follow(raw.decode("utf-8", "replace").rstrip("\r"))

    def follow(self, line):
        if m := RUN.match(line):
            self.running.append(m.group(1))
        elif (m := ENDED.match(line)) and m.group(1) in self.running:
            self.running.remove(m.group(1))

    def under_way(self):
        with self.lock:
            found = list(self.running)
            line = self.partial.decode("utf-8", "replace").strip()
            if UNITTEST.match(line):
                found.append(line)
            return found


def children_of():
    """Maps each process id to the ids of its children, from /proc."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rfind(")") + 2 :].split()
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def descendants(root):
    tree = children_of()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(tree.get(pid, []))
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def is_wine(pid):
    return "wine" in os.path.basename(executable(pid))


def run_debugger(args):
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=DUMP_SECONDS)
        sys.stdout.write(done.stdout.decode("utf-8", "replace"))
    except subprocess.TimeoutExpired as e:
        sys.stdout.write((e.output or b"").decode("utf-8", "replace"))
        say(f"{args[0]} did not finish within {DUMP_SECONDS} s")
    except OSError as e:
        say(f"{args[0]} could not run: {e}")
    sys.stdout.flush()


def windows_threads():
    """Thread ids of every Windows process, by process id, with each process's image path.

    winedbg's "info thread" lists each process ("00000040 (D) Z:\\...\\x.exe")
    followed by its threads ("\t000003c4    0")."""
    found = {}
    if not shutil.which("winedbg"):
        return found
    try:
        listing = subprocess.run(["winedbg", "--command", "info thread"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=DUMP_SECONDS)
    except (subprocess.TimeoutExpired, OSError):
        return found
    current = None
    for line in listing.stdout.decode("utf-8", "replace").splitlines():
        if m := re.match(r"^([0-9a-fA-F]{8}) (?:\(D\) )?(.+)$", line):
            current = int(m.group(1), 16)
            found[current] = (m.group(2).strip(), [])
        elif (m := re.match(r"^\s+([0-9a-fA-F]{8})\s", line)) and current is not None:
            found[current][1].append(int(m.group(1), 16))
    return found


class Symbols:
    """Names the functions of a Windows image from its COFF symbol table."""

    def __init__(self, image):
        self.addresses, self.names = [], []
        nm = shutil.which("x86_64-w64-mingw32-nm")
        if not nm or not os.path.exists(image):
            return
        try:
            listing = subprocess.run([nm, "-C", "-n", "--defined-only", image], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=DUMP_SECONDS)
        except (subprocess.TimeoutExpired, OSError):
            return
        for line in listing.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "TtWw":
                self.addresses.append(int(parts[0], 16))
                self.names.append(parts[2])

    def name(self, address):
        i = bisect.bisect_right(self.addresses, address) - 1
        if i < 0:
            return None
        return f"{self.names[i]}+{address - self.addresses[i]:#x}"


FRAME = re.compile(r"^(\s*=?>?\s*\d+ )0x([0-9a-fA-F]+) in (\S+) \(\+0x[0-9a-fA-F]+\)(.*)$")


def unix_image(windows_path):
    """The Unix path of a Z:\\ path, the drive Wine maps to /."""
    if re.match(r"^[zZ]:\\", windows_path):
        return windows_path[2:].replace("\\", "/")
    return ""


def windows_image_base(path):
    return os.path.basename(path.replace("\\", "/")).lower()


def dump_wine(pids, ends):
    """Every thread of the Windows processes among `pids`, named where the image has symbols."""
    images = {}  # image name -> its Unix path, for the symbols
    for pid in pids:
        args = command_line(pid)
        if not args:
            continue
        say(f"Windows process (Unix process {pid}): {' '.join(args)}")
        path = unix_image(args[0]) or args[0]
        if not os.path.isabs(path):
            try:
                path = os.path.join(os.readlink(f"/proc/{pid}/cwd"), path)
            except OSError:
                pass
        images[windows_image_base(args[0])] = path
    listed = windows_threads()
    for winpid, (image, threads) in sorted(listed.items()):
        if windows_image_base(image) not in images:
            continue
        if time.monotonic() > ends:
            say(f"no time left to show Windows process {winpid:#x}: {image}")
            continue
        say(f"threads of Windows process {winpid:#x}: {image}")
        # One backtrace per thread: winedbg's "bt all" also walks every
        # other process of the prefix and can stall on one of them.
        script = "".join(f"bt {tid:#x}\n" for tid in threads) + "detach\n"
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(script)
        try:
            done = subprocess.run(["winedbg", "--file", f.name, str(winpid)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=DUMP_SECONDS)
            text = done.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            text = (e.output or b"").decode("utf-8", "replace")
            say(f"winedbg did not finish within {DUMP_SECONDS} s")
        finally:
            os.unlink(f.name)
        symbols = Symbols(images[windows_image_base(image)])
        module = os.path.splitext(windows_image_base(image))[0]
        pending = list(threads)
        for line in text.splitlines():
            if line.startswith("Backtrace:") and pending:
                line = f"Backtrace of thread {pending.pop(0):#x}:"
            f = FRAME.match(line)
            if f and f.group(3).lower() == module and (name := symbols.name(int(f.group(2), 16))):
                line = f"{f.group(1)}0x{f.group(2)} {name} in {f.group(3)}{f.group(4)}"
            sys.stdout.write(line + "\n")
        sys.stdout.flush()


def dump_threads(root):
    pids = descendants(root)
    wine = [p for p in pids if is_wine(p)]
    ends = time.monotonic() + DUMP_BUDGET_SECONDS
    for pid in pids:
        if pid in wine:
            continue
        if time.monotonic() > ends:
            say(f"no time left to show process {pid}: {' '.join(command_line(pid))}")
            continue
        say(f"threads of process {pid}: {' '.join(command_line(pid))}")
        if shutil.which("gdb"):
            run_debugger(["gdb", "-batch", "-nx", "-p", str(pid), "-ex", "info threads", "-ex", "thread apply all bt"])
        else:
            say("gdb is not installed")
    if wine:
        dump_wine(wine, ends)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    command = opts.command[1:] if opts.command[:1] == ["--"] else opts.command
    if not command:
        parser.error("no command")

    started = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    follower = Follower(child.stdout)

    def forward(signum, _frame):
        os.killpg(child.pid, signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        status = child.wait(timeout=opts.timeout)
        follower.thread.join(timeout=10)
        return status if status >= 0 else 128 - status
    except subprocess.TimeoutExpired:
        pass

    say(f"{' '.join(command)} still running after {time.monotonic() - started:.0f} s")
    running = follower.under_way()
    say("the test under way: " + (", ".join(running) if running else "none (between tests, or not a GoogleTest program)"))
    dump_threads(child.pid)
    pids = descendants(child.pid)
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for pid in pids:  # anything that left the group
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    child.wait()
    follower.thread.join(timeout=10)
    say("killed")
    return 124


if __name__ == "__main__":
    sys.exit(main())
