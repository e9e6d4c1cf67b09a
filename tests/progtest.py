"""Shared helpers for the tests that run the built programs."""
import os
import subprocess
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("KEZ_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
DATA_DIR = os.environ.get("KEZ_TEST_DATA", os.path.join(os.path.dirname(__file__), "data"))

# How long a test waits for a program or a server before it calls it hung.
# Only a guard against a hang, never the check itself: a busy machine, or a
# sanitizer build, may take many times the usual time.
HANG_GUARD_SECONDS = 600


def program(name):
    """Absolute path of a built program."""
    return os.path.abspath(os.path.join(BIN_DIR, name))


def data(name):
    """Absolute path of a fixture in tests/data."""
    return os.path.abspath(os.path.join(DATA_DIR, name))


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
