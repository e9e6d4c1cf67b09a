"""Shared helpers for the tests that run the built programs, and the runner
CTest starts each of them with (run_script)."""
import functools
import os
import re
import runpy
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("KEZ_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
DATA_DIR = os.environ.get("KEZ_TEST_DATA", os.path.join(os.path.dirname(__file__), "data"))

# How long a test waits for a program or a server before it calls it hung.
# Only a guard against a hang, never the check itself: a busy machine, or a
# sanitizer build, may take many times the usual time.
HANG_GUARD_SECONDS = 600
# The same for a test that builds the programs itself (./dev sample): a
# build on two busy cores takes many minutes.
BUILD_HANG_GUARD_SECONDS = 30 * 60

# The exit status of a script none of whose cases ran: each was skipped.
# tests/CMakeLists.txt gives it to CTest as the scripts' SKIP_RETURN_CODE,
# so that such a script is reported Skipped, never Passed.
SKIPPED_STATUS = 77


def program(name):
    """Absolute path of a built program."""
    return os.path.abspath(os.path.join(BIN_DIR, name))


def data(name):
    """Absolute path of a fixture in tests/data."""
    return os.path.abspath(os.path.join(DATA_DIR, name))


@functools.lru_cache(maxsize=None)
def sanitized(path=None):
    """Whether a built program (by default kez_unpack, which is built as
    every other) was built with AddressSanitizer or ThreadSanitizer."""
    with open(path or program("kez_unpack"), "rb") as binary:
        content = binary.read()
    return b"__asan_init" in content or b"__tsan_init" in content


def strace_works():
    """Whether strace is installed and may trace a child here (a container
    may forbid ptrace): the tests that count system calls skip otherwise."""
    try:
        return subprocess.run(["strace", "-f", "-qq", "-e", "trace=none", "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=HANG_GUARD_SECONDS).returncode == 0
    except OSError:
        return False


def tracing_threads(args, trace):
    """args run under strace, which writes to the file trace the threads that
    they start (threads_started counts them). A leak check cannot run under
    strace: in a sanitizer build it is left out of that run."""
    leaks = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return ["strace", "-f", "-qq", "-o", trace, "-e", "trace=clone,clone3", "-e", "signal=none",
            "-E", "ASAN_OPTIONS=" + leaks] + list(args)


def threads_started(trace):
    """The threads that the run traced to the file trace started."""
    with open(trace) as handle:
        return len(re.findall(r"^\d+ +clone3?\(", handle.read(), re.M))


def wait_until(condition, poll_seconds=0.01):
    """Polls condition() until it is true; False once HANG_GUARD_SECONDS have
    passed without it."""
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(poll_seconds)
    return True


def run(args, stdin=b"", cwd=None, timeout=HANG_GUARD_SECONDS, env=None):
    """Runs a program (env: its whole environment, when given); returns
    (exit status, stdout bytes, stderr bytes)."""
    done = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=cwd, timeout=timeout, env=env)
    return done.returncode, done.stdout, done.stderr


class WorkDirTest(unittest.TestCase):
    """A test case with a fresh temporary working directory, self.work."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="keztest")
        self.work = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, content):
        if isinstance(content, str):
            content = content.encode()
        with open(self.path(name), "wb") as handle:
            handle.write(content)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()


class _CountingResult(unittest.TextTestResult):
    """unittest's text result that also counts the cases and subtests that
    passed: a case whose subtests were all skipped passed none."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.passed += 1


class _CountingRunner(unittest.TextTestRunner):
    resultclass = _CountingResult


class _ScriptProgram(unittest.TestProgram):
    """unittest.main for a script run by run_script: it exits with
    SKIPPED_STATUS when nothing failed and nothing passed but something was
    skipped, and with 1 when the script holds no case at all."""

    def __init__(self, *args, exit=True, **kwargs):
        kwargs.setdefault("testRunner", _CountingRunner)
        super().__init__(*args, exit=False, **kwargs)
        if exit:
            sys.exit(script_status(self.result))


def script_status(result):
    """The exit status of a script whose run gave result."""
    if not result.wasSuccessful():
        return 1
    if getattr(result, "passed", 1) > 0:
        return 0
    if result.skipped:
        return SKIPPED_STATUS
    print("no test case ran", file=sys.stderr)
    return 1


def run_script(path, args):
    """Runs the test script at path as its own main module, with args as its
    command line; its unittest.main() exits with script_status."""
    sys.argv = [path] + list(args)
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    unittest.main = _ScriptProgram
    runpy.run_path(path, run_name="__main__")


if __name__ == "__main__":
    # python3 progtest.py SCRIPT [ARGS...]: the one module "progtest" the
    # script imports holds the runner as well.
    import progtest
    progtest.run_script(sys.argv[1], sys.argv[2:])
