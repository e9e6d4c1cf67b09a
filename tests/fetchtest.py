"""Shared helpers for the tests of the fetch library: its test driver
(fetch/testing/fetch_probe.cc) and a working directory with the test key."""
import os
import shutil

import progtest

PROBE = os.path.abspath(os.path.join(progtest.BIN_DIR, "..", "tests", "fetch_probe"))
KEY_FILE = progtest.data("sample.key")
TN = 1500000000


def probe(*args, cwd=None, timeout=progtest.HANG_GUARD_SECONDS):
    """Runs the driver; returns (exit status, stdout as text)."""
    status, out, err = progtest.run([PROBE] + [str(arg) for arg in args], cwd=cwd, timeout=timeout)
    if err:
        raise AssertionError("fetch_probe wrote to stderr: %r" % err)
    return status, out.decode("latin-1")


class ProbeTest(progtest.WorkDirTest):
    """A work directory holding the test key file as .kezkey."""

    def setUp(self):
        super().setUp()
        shutil.copy(KEY_FILE, self.path(".kezkey"))

    def probe(self, *args, timeout=progtest.HANG_GUARD_SECONDS):
        return probe(*args, cwd=self.work, timeout=timeout)
