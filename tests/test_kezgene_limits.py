"""kezgene and kezlink under the limits a shared server sets and the faults a
disk can have, against the test repository (tests/repo_server.py) on
127.0.0.1 and 127.0.0.2 in this test's own network namespace: a file size
limit (ulimit -f), an address-space limit (ulimit -v) from the least under
which a program can be loaded at all to beyond what a download needs, also
against a server whose error text is 30 MB long, and a flush of the file or
of its directory that fails (injected with strace)."""
import concurrent.futures
import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

import downloadtest
import progtest
import repo_server
from downloadtest import ISO, KEZGENE, KEZLINK, RUN_END

DATA = os.urandom(3_000_000)
TEMPORARY = r"kez1_\d+_\d+\.tmp_bulk"
KB = 1 << 10
MB = 1 << 20
# How a run that lacked memory ends: before the program could start, after
# its opening lines, or with its closing line after a failed download.
ENDED = re.compile(r"(\nOut of memory\n|\n(Download failure|Out of memory)"
                           r"\nRun end : %s\n)\Z" % ISO)


def file_size_limit(size):
    """A preexec function: writes past size bytes fail with EFBIG, or end
    the process by SIGXFSZ unless it ignores that."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class Limits(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        repo = downloadtest.new_repository()
        repo.add_file({"dt": "affy"}, DATA, parts=3)
        repo.add_file({"br": 2000}, DATA, parts=3)
        cls.repo = repo

    def run_limited(self, program, *args, preexec=None, prefix=()):
        """(exit status, output, stderr) of a program run under a limit or
        under strace (prefix)."""
        done = subprocess.run(list(prefix) + [program] + list(args), cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec,
                              env=downloadtest.TRACED_ENV, timeout=progtest.HANG_GUARD_SECONDS)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr

    def test_a_write_past_the_file_size_limit_is_reported(self):
        # The limit falls inside the second part: the part stops short, the
        # programs say so and end with 1 instead of being killed unannounced.
        runs = [(KEZGENE, ["affy", "-u127.0.0.1"]), (KEZLINK, ["-b2000", "-u127.0.0.1"])]
        with repo_server.RepoServer(self.repo, "127.0.0.1"):
            for program, args in runs:
                with self.subTest(os.path.basename(program)):
                    status, out, err = self.run_limited(program, *args,
                                                        preexec=file_size_limit(1_500_000))
                    self.assertEqual((status, err), (1, b""), out)
                    self.assertRegex(out, re.compile(
                        r"\n1000000 bytes written\n.*\n500000 bytes written"
                        r"\nError, not all data written - DISCARD FILE %s"
                        r"\nDownload failure%s" % (TEMPORARY, RUN_END.pattern), re.S))
                    self.assertEqual(self.files(), self.temporaries())
                    for name in self.temporaries():
                        os.remove(self.path(name))

    def test_under_an_address_space_limit_a_written_file_is_checked_or_the_run_says_why(self):
        # From limits too small to unpack a part to ones that leave room for
        # everything: a file whose every part was written in full is never
        # reported as having the wrong size or MD5.
        if downloadtest.sanitized(KEZGENE):
            self.skipTest("a sanitizer build needs more address space than any limit allows")
        with repo_server.RepoServer(self.repo, "127.0.0.1"):
            for megabytes in range(12, 42, 2):
                with self.subTest(megabytes=megabytes):
                    limit = ["prlimit", "--as=%d" % (megabytes << 20)]
                    status, out, err = self.run_limited(KEZGENE, "affy", "-u127.0.0.1",
                                                        prefix=limit)
                    self.assertEqual(err, b"")
                    self.assertNotIn("incorrect size/MD5", out)
                    if out.count("\n1000000 bytes written") == 3:
                        self.assertEqual(status, 0, out)
                        self.assertEqual(self.read("kez_affy.dat"), DATA)
                        os.remove(self.path("kez_affy.dat"))
                    else:
                        self.assertEqual(status, 1, out)
                    for name in self.temporaries():
                        os.remove(self.path(name))

    def test_the_file_and_its_directory_are_flushed_around_the_rename(self):
        calls = r"(fsync|rename|renameat2?)\(([^)]*)\)"
        with repo_server.RepoServer(self.repo, "127.0.0.1"):
            status, out, err = self.run_limited(
                KEZGENE, "affy", "-u127.0.0.1",
                prefix=["strace", "-f", "-qq", "-e", "trace=fsync,rename,renameat,renameat2"])
            self.assertEqual(status, 0, out)
            traced = [name for name, _ in re.findall(calls, err.decode("latin-1"))]
            self.assertGreaterEqual(len(traced), 3, err)
            self.assertEqual(traced[-3:], ["fsync", traced[-2], "fsync"], err)
            self.assertTrue(traced[-2].startswith("rename"), err)
            self.assertEqual(self.read("kez_affy.dat"), DATA)
            os.remove(self.path("kez_affy.dat"))

            # A flush that fails (strace counts each thread's calls): of the
            # file, the first on each thread, and the rename then does not
            # happen; of the directory, after it.
            for when, named in [(1, TEMPORARY), (2, "kez_affy\\.dat")]:
                with self.subTest(failing_flush=when):
                    inject = "inject=fsync:error=EIO:when=%d" % when
                    status, out, err = self.run_limited(
                        KEZGENE, "affy", "-u127.0.0.1",
                        prefix=["strace", "-f", "-qq", "-e", "trace=fsync", "-e", inject])
                    self.assertEqual(status, 1, out)
                    self.assertRegex(out, r"\nError, not all data written - DISCARD FILE %s%s"
                                          % (named, RUN_END.pattern))
                    if when == 1:
                        self.assertFalse(os.path.exists(self.path("kez_affy.dat")))
                        self.assertEqual(len(self.temporaries()), 1)
                    for name in self.files():
                        os.remove(self.path(name))


class MemoryShortage(downloadtest.ProgramTest):
    """Under every address-space limit, from the least under which a
    program starts to beyond what a download of a small file needs, each
    program ends with 0 and the file or with 1 and a text that
    says why: nothing on stderr, no abort. The runs go four at a time, each
    in a work directory of its own."""
    SMALL = os.urandom(3000)
    ERROR_TEXT = 30 * MB
    HOST = "127.0.0.2"
    RUNS = {"kezgene": (KEZGENE, ["tiny", "-u" + HOST], "kez_tiny.dat"),
            "kezlink": (KEZLINK, ["-b3000", "-u" + HOST], "kez4711bridge3000.dat")}

    @classmethod
    def setUpClass(cls):
        cls.sanitized = downloadtest.sanitized(KEZGENE)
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
        if self.sanitized:
            self.skipTest("a sanitizer's shadow memory needs more address space than the limits")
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
        """The least limit in kB from low to high at which holds(run) is true,
        found by bisection (it holds at high)."""
        while high - low > 4:
            middle = (low + high) // 2
            if holds(self.attempt(name, middle)):
                high = middle
            else:
                low = middle
        return high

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

    def test_every_limit_from_loading_to_a_download_ends_cleanly(self):
        for name in self.RUNS:
            with self.subTest(name):
                # Below `started` the dynamic loader fails before anything
                # of the program runs, and nothing is printed (it says why
                # on stderr, or crashes setting up); from `done` on the
                # download succeeds.
                started = self.lowest(name, 1 * KB, 64 * KB, lambda run: run[1] != "")
                done = self.lowest(name, started, 64 * KB, lambda run: run[0] == 0)
                # Fine steps across start-up, coarser ones on to the download.
                limits = (list(range(started, started + 512, 4)) +
                          list(range(started + 512, done + 64, 16)))
                runs = self.pool.map(lambda limit: self.attempt(name, limit), limits)
                for limit, run in zip(limits, runs):
                    self.assertEndsCleanly(name, limit, run)
                self.assertEqual(run[0], 0)

    def test_a_long_error_text_is_shown_or_the_run_says_it_lacked_memory(self):
        # The two programs take turns along the limits: they read a reply
        # in the same way.
        meta = b"[1&s#errmsg=" + b"e" * self.ERROR_TEXT + b"]"
        body = b"%08d" % len(meta) + meta
        shown = re.compile(r"\nError: e{4096}\.\.\. \(%d bytes left out\)\n\nDownload failure%s"
                           % (self.ERROR_TEXT - 4096, RUN_END.pattern))
        limits = [megabytes * KB for megabytes in range(20, 201, 20)]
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
