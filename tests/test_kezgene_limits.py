"""kezgene and kezlink under the limits a shared server sets and the faults a
disk can have, against the test repository (tests/repo_server.py) on
127.0.0.1 in this test's own network namespace: a file size limit (ulimit
-f), an address-space limit (ulimit -v), and a flush of the file or of its
directory that fails (injected with strace). The tightest address-space
limits are tests/test_kezgene_memory.py's."""
import os
import re
import resource
import subprocess
import unittest

import downloadtest
import progtest
import repo_server
from downloadtest import KEZGENE, KEZLINK, RUN_END

DATA = os.urandom(3_000_000)
TEMPORARY = r"kez1_\d+_\d+\.tmp_bulk"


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
        if progtest.sanitized(KEZGENE):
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
        calls = r"(fsync|rename|renameat2?|fchmod)\(([^)]*)\)"
        with repo_server.RepoServer(self.repo, "127.0.0.1"):
            status, out, err = self.run_limited(
                KEZGENE, "affy", "-u127.0.0.1",
                prefix=["strace", "-f", "-qq", "-e",
                        "trace=fsync,rename,renameat,renameat2,fchmod,umask,clone,clone3"])
            self.assertEqual(status, 0, out)
            traced = [name for name, _ in re.findall(calls, err.decode("latin-1"))]
            # The umask is read once (set and set back), before any thread
            # runs, as the change is the whole process's.
            started = [name for name in re.findall(r"(umask|clone3?)\(", err.decode("latin-1"))]
            self.assertEqual(started.count("umask"), 2, err)
            self.assertEqual(started[:2], ["umask", "umask"], err)
            # The file flushed (beside its read-back), given the mode of a
            # plain create, flushed with it, renamed, then its directory
            # flushed: the steps of every output.
            self.assertGreaterEqual(len(traced), 5, err)
            self.assertEqual(traced[-5:], ["fsync", "fchmod", "fsync", traced[-2], "fsync"], err)
            self.assertTrue(traced[-2].startswith("rename"), err)
            self.assertEqual(traced.count("fchmod"), 1, err)
            self.assertEqual(self.read("kez_affy.dat"), DATA)
            self.assertEqual(os.stat(self.path("kez_affy.dat")).st_mode & 0o777,
                             0o666 & ~self.umask())
            os.remove(self.path("kez_affy.dat"))

            # A flush that fails (strace counts each thread's calls): of the
            # file, the first on each thread, and the rename then does not
            # happen: the file named to be discarded is the one left, its
            # owner's alone, and nothing has the final name. Of the
            # directory, after the rename: the checked file keeps its final
            # name, and the run says that name may not last rather than to
            # discard it.
            for when in [1, 2]:
                with self.subTest(failing_flush=when):
                    inject = "inject=fsync:error=EIO:when=%d" % when
                    status, out, err = self.run_limited(
                        KEZGENE, "affy", "-u127.0.0.1",
                        prefix=["strace", "-f", "-qq", "-e", "trace=fsync", "-e", inject])
                    self.assertEqual(status, 1, out)
                    if when == 1:
                        self.assertRegex(out, r"\nError, not all data written - DISCARD FILE %s%s"
                                              % (TEMPORARY, RUN_END.pattern))
                        self.assertFalse(os.path.exists(self.path("kez_affy.dat")))
                        [temporary] = self.temporaries()
                        self.assertEqual(os.stat(self.path(temporary)).st_mode & 0o777, 0o600)
                        self.assertEqual(self.read(temporary), DATA)
                    else:
                        self.assertRegex(out, r"\nError, directory not flushed - kez_affy\.dat "
                                              r"may not outlast a crash%s" % RUN_END.pattern)
                        self.assertNotIn("DISCARD", out)
                        self.assertEqual(self.temporaries(), [])
                        self.assertEqual(self.read("kez_affy.dat"), DATA)
                    for name in self.files():
                        os.remove(self.path(name))

    def test_a_file_that_cannot_take_its_name_has_no_wider_mode_than_it_was_to_have(self):
        # A directory at the final name: the rename fails, and the file left
        # under its own name has the mode it was to have there (a plain
        # create's, as no file stood there), given by one change before the
        # rename, as every output gets it.
        os.mkdir(self.path("kez_affy.dat"))
        with repo_server.RepoServer(self.repo, "127.0.0.1"):
            status, out, err = self.run_limited(
                KEZGENE, "affy", "-u127.0.0.1",
                prefix=["strace", "-f", "-qq", "-e", "trace=fchmod,fchown,chmod,fchmodat"])
            self.assertEqual(status, 1, out)
            self.assertRegex(out, r'\nFailed to rename tmp file "(%s)" to output file '
                                  r'"kez_affy\.dat"\.\.\.%s' % (TEMPORARY, RUN_END.pattern))
            self.assertEqual(re.findall(r"\b(f?chmod(?:at)?|fchown)\(", err.decode("latin-1")),
                             ["fchmod"], err)
            [temporary] = self.temporaries()
            self.assertEqual(os.stat(self.path(temporary)).st_mode & 0o777,
                             0o666 & ~self.umask())
            self.assertEqual(self.read(temporary), DATA)

    @staticmethod
    def umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
