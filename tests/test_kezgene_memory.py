"""kezgene and kezlink under the tightest address-space limits (ulimit -v),
against the test repository (tests/repo_server.py) on 127.0.0.1 in this
test's own network namespace: from the least limit under which a program
starts to beyond what the download of a small file needs, and against a
server whose error text is as long as a reply's metadata may be. Not in a sanitizer build, whose
shadow memory needs more address space than any limit here."""
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import downloadtest
import limit_steps
import progtest
import repo_server
from downloadtest import ISO, KEZGENE, KEZLINK, RUN_END

KB = 1 << 10
MB = 1 << 20
# How a run that lacked memory ends: before the program could start, after
# its opening lines, or with its closing line after a failed download.
ENDED = re.compile(r"(\nOut of memory\n|\n(Download failure|Out of memory)"
                   r"\nRun end : %s\n)\Z" % ISO)


class MemoryShortage(downloadtest.ProgramTest):
    """Under every address-space limit, from the least under which a
    program starts to beyond what a download of a small file needs, each
    program ends with 0 and the file or with 1 and a text that says why:
    nothing on stderr, no abort. The runs go four at a time, each in a work
    directory of its own."""
    SMALL = os.urandom(3000)
    # The longest error text: with the rest of its metadata, the longest
    # metadata taken.
    ERROR_TEXT = downloadtest.SETTINGS.longest_metadata - len(b"[1&s#errmsg=]")
    HOST = "127.0.0.1"
    RUNS = {"kezgene": (KEZGENE, ["tiny", "-u" + HOST], "kez_tiny.dat"),
            "kezlink": (KEZLINK, ["-b3000", "-u" + HOST], "kez4711bridge3000.dat")}

    @classmethod
    def setUpClass(cls):
        repo = downloadtest.new_repository()
        repo.add_file({"dt": "tiny"}, cls.SMALL)
        repo.add_file({"br": 3000}, cls.SMALL)
        cls.repo = repo
        cls.server = repo_server.RepoServer(repo, cls.HOST)
        cls.server.start()
        cls.pool = concurrent.futures.ThreadPoolExecutor(4)

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown()
        cls.server.stop()

    def setUp(self):
        limit_steps.skip_when_sanitized(self)
        super().setUp()

    def attempt(self, name, kilobytes):
        """(status, stdout, stderr, the file or None) of one run under the
        limit, in a fresh work directory."""
        program, args, made = self.RUNS[name]
        work = tempfile.mkdtemp(dir=self.work)
        shutil.copy(downloadtest.KEY_FILE, os.path.join(work, ".kezkey"))
        done = subprocess.run(["prlimit", "--as=%d" % (kilobytes * KB), program] + args,
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=progtest.HANG_GUARD_SECONDS)
        path = os.path.join(work, made)
        data = None
        if os.path.exists(path):
            with open(path, "rb") as handle:
                data = handle.read()
        shutil.rmtree(work)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr, data

    def lowest(self, name, low, high, holds):
        """The least limit in kB from low to high, 4 kB apart, at which
        holds(run) is true (it holds at high)."""
        return limit_steps.least(low, high, lambda limit: holds(self.attempt(name, limit)), 4)

    def assertEndsCleanly(self, name, kilobytes, run):
        status, out, err, data = run
        where = "%s under %d kB: %s" % (name, kilobytes, out[-400:])
        self.assertEqual(err, b"", where)
        self.assertIn(status, (0, 1), where)
        if status == 0:
            self.assertEqual(data, self.SMALL, where)
        else:
            self.assertIsNone(data, where)
            self.assertRegex(out, ENDED, where)

    def bounds(self, name):
        """(started, done) in kB: below `started` the dynamic loader fails
        before anything of the program runs, and nothing is printed (it says
        why on stderr, or crashes setting up); from `done` on the download
        succeeds."""
        started = self.lowest(name, 1 * KB, 64 * KB, lambda run: run[1] != "")
        return started, self.lowest(name, started, 64 * KB, lambda run: run[0] == 0)

    def test_every_limit_from_loading_to_a_download_ends_cleanly(self):
        # The programs start and read replies alike: each takes every other
        # step of 8 kB, so that together they step through every band.
        for step, (name, (started, done)) in enumerate(
                zip(self.RUNS, self.pool.map(self.bounds, self.RUNS))):
            with self.subTest(name):
                limits = list(range(started + 8 * step, done + 64, 16))
                runs = list(self.pool.map(lambda limit: self.attempt(name, limit), limits))
                for limit, run in zip(limits, runs):
                    self.assertEndsCleanly(name, limit, run)
                self.assertEqual(runs[-1][0], 0)

    def test_a_long_error_text_is_shown_or_the_run_says_it_lacked_memory(self):
        # The two programs take turns along the limits: they read a reply
        # in the same way.
        meta = b"[1&s#errmsg=" + b"e" * self.ERROR_TEXT + b"]"
        body = b"%08d" % len(meta) + meta
        shown = re.compile(r"\nError: e{4096}\.\.\. \(%d bytes left out\)\n\nDownload failure%s"
                           % (self.ERROR_TEXT - 4096, RUN_END.pattern))
        # From about the least a program starts under to well beyond what
        # reading the text takes, finely where memory runs short.
        limits = list(range(12 * KB, 24 * KB, 128)) + list(range(24 * KB, 65 * KB, 4 * KB))
        names = [("kezgene", "kezlink")[i % 2] for i in range(len(limits))]
        self.server.script(*[{"body": body}] * len(limits))
        runs = list(self.pool.map(self.attempt, names, limits))
        for name, limit, run in zip(names, limits, runs):
            self.assertEndsCleanly(name, limit, run)
            if "\nError: " in run[1]:
                self.assertRegex(run[1], shown, limit)
        for run in runs[-2:]:
            self.assertRegex(run[1], shown)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
