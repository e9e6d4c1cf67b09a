"""kez_md5 against md5sum on generated files, and its failures and exit statuses."""
import os
import re
import shutil
import subprocess
import unittest

import progtest

KEZ_MD5 = progtest.program("kez_md5")
EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"
BANNER = re.compile(
    rb"\A\nCorvane kez_md5_lx\. Compiled "
    rb"((?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} "
    rb"(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])\.\n")
EXPLANATION = (
    b"\nTo calculate the checksum for a file run this program with the name of the file as the"
    b" only parameter. The values produced should then be checked against those given when the"
    b" file was downloaded.  Omitting parameters results in this message and a self-test of the"
    b" program.")


def md5sum(path):
    done = subprocess.run(["md5sum", "-b", path], stdout=subprocess.PIPE, check=True)
    return done.stdout.split()[0].decode()


class KezMd5Test(progtest.WorkDirTest):

    def check(self, args, **kwargs):
        """Runs kez_md5; returns (status, output after the banner)."""
        status, out, err = progtest.run([KEZ_MD5] + args, **kwargs)
        self.assertEqual(err, b"")
        banner = BANNER.match(out)
        self.assertIsNotNone(banner, out[:120])
        return status, out[banner.end():]

    def digest_line(self, path, size):
        return b'\nInput file: "%s" opened\nSize=%d, MD5=%s\n' % (
            path.encode(), size, md5sum(path).encode())

    def test_digest_and_size_match_md5sum(self):
        # Around the MD5 block edges and the program's 10000000-byte reads.
        sizes = [1, 55, 56, 63, 64, 65, 119, 120, 1000, 10000000, 10000001, 20000001]
        for size in sizes:
            with self.subTest(size=size):
                path = self.write("f%d.bin" % size, os.urandom(size))
                self.assertEqual(self.check([path]), (0, self.digest_line(path, size)))

    def test_name_is_printed_as_given(self):
        path = self.write("a file %s %n.bin", b"abc")
        self.assertEqual(self.check([path]), (0, self.digest_line(path, 3)))

    def test_empty_file_has_the_digest_of_no_bytes(self):
        path = self.write("empty", b"")
        self.assertEqual(md5sum(path), EMPTY_MD5)
        self.assertEqual(self.check([path]), (
            0, b'\nInput file: "%s" opened\nSize=0, MD5=%s\n' % (path.encode(), EMPTY_MD5.encode())))

    def test_missing_file(self):
        path = self.path("missing")
        self.assertEqual(self.check([path]), (
            1, b'\nInput file: "%s" - FAILED TO OPEN' % path.encode()))

    def test_read_error_prints_no_digest(self):
        # A directory opens for reading on Linux, but its first read fails.
        self.assertEqual(self.check([self.work]), (
            1, b'\nInput file: "%s" opened\nError in file read' % self.work.encode()))

    def test_arguments_after_the_first_are_ignored(self):
        path = self.write("data", b"hello\n")
        self.assertEqual(self.check([path, self.path("missing"), "-x"]),
                         (0, self.digest_line(path, 6)))

    def test_without_argument_checks_its_own_file(self):
        status, out = self.check([])
        self.assertEqual((status, out), (0, EXPLANATION + self.digest_line(
            KEZ_MD5, os.path.getsize(KEZ_MD5))))

    def self_test_through_the_search_path(self, command):
        """Runs command, which starts kez_md5 by its bare name along a PATH
        that holds only its folder; returns (status, output after the banner,
        standard error)."""
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=self.work, timeout=progtest.HANG_GUARD_SECONDS,
                              env=dict(os.environ, PATH=os.path.dirname(KEZ_MD5)))
        return done.returncode, BANNER.sub(b"", done.stdout, count=1), done.stderr

    def test_self_test_when_started_through_the_search_path(self):
        # How an installed program is run: the bare name names no file in
        # the working folder, the program finds its own.
        self.assertEqual(self.self_test_through_the_search_path(["kez_md5"]),
                         (0, EXPLANATION + self.digest_line(os.path.realpath(KEZ_MD5),
                                                            os.path.getsize(KEZ_MD5)), b""))

    def test_self_test_along_the_search_path_where_proc_cannot_tell(self):
        # In a mount namespace of its own without /proc (root only).
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here")
        if progtest.sanitized(KEZ_MD5):
            self.skipTest("a sanitizer runtime reads its options and threads from /proc")
        status, out, err = self.self_test_through_the_search_path(
            [shutil.which("unshare"), "-m", "--propagation", "private", "/bin/sh", "-c",
             '"$0" -l /proc && exec kez_md5', shutil.which("umount")])
        self.assertEqual((status, out, err),
                         (0, EXPLANATION + self.digest_line(KEZ_MD5, os.path.getsize(KEZ_MD5)),
                          b""))

    def test_build_stamp_is_fixed(self):
        # Compiled in: no change between runs, whatever the clock or zone says.
        path = self.write("data", b"x")
        first = progtest.run([KEZ_MD5, path])[1]
        second = subprocess.run([KEZ_MD5], stdout=subprocess.PIPE,
                                timeout=progtest.HANG_GUARD_SECONDS,
                                env=dict(os.environ, TZ="Pacific/Kiritimati")).stdout
        self.assertEqual(BANNER.match(first).group(1), BANNER.match(second).group(1))


if __name__ == "__main__":
    unittest.main()
