"""Runs the launcher executable under test, natively or under Wine.

The test scripts call configure() once with the executable and the runner
("wine" for the Windows build, empty for the native one).
"""

import subprocess

_launcher = ""
_runner = ""


def configure(launcher, runner=""):
    global _launcher, _runner
    _launcher, _runner = launcher, runner


def native_path(path):
    """The path as the launcher under test sees it (a Windows path under Wine)."""
    if _runner == "wine":
        out = subprocess.run(["winepath", "-w", path], check=True, capture_output=True, text=True)
        return out.stdout.strip()
    return path


def native():
    """True when the launcher under test runs directly, not under an emulator."""
    return not _runner


def sanitized():
    """True when the launcher under test carries AddressSanitizer or
    ThreadSanitizer, which reserve terabytes of address space up front."""
    with open(_launcher, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


def run(*args, address_space=None):
    """Runs the launcher; returns its exit status, standard output and error.

    address_space: a limit in bytes on the launcher's virtual memory (native
    runs only), so that an allocation beyond it fails.
    """
    cmd = ([_runner] if _runner else []) + [_launcher] + list(args)
    limit = None
    if address_space is not None:
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    proc = subprocess.run(cmd, capture_output=True, timeout=120, preexec_fn=limit)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")
