"""Shared helpers for the tests that run the built programs."""
import os
import subprocess
import tempfile
import unittest

BIN_DIR = os.environ.get("KEZ_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
DATA_DIR = os.environ.get("KEZ_TEST_DATA", os.path.join(os.path.dirname(__file__), "data"))


def program(name):
    """Absolute path of a built program."""
    return os.path.abspath(os.path.join(BIN_DIR, name))


def data(name):
    """Absolute path of a fixture in tests/data."""
    return os.path.abspath(os.path.join(DATA_DIR, name))


def run(args, stdin=b"", cwd=None, timeout=600, env=None):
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
