"""Inputs that never end or are no files: a key file that is a device, a
folder or a FIFO, prompt answers read from a device, and an encoding file
that is a device. Each run ends by itself with the program's own message."""
import os
import subprocess
import unittest

import progtest
from kezconv_run import copy_fixture
from pack_layout import KEY

KEZ_UNPACK = progtest.program("kez_unpack")
USAGE = b"\nusage: kez_unpack encrypted-file keyfile|password\n"


class BoundedInput(progtest.WorkDirTest):

    def run_program(self, args, stdin=subprocess.DEVNULL):
        done = subprocess.run(args, cwd=self.work, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.stderr, b"")
        return done.returncode, done.stdout

    def test_a_key_file_that_is_no_regular_file_is_refused(self):
        self.write("packed", b"x")
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        for key_file in ("/dev/zero", "fifo", "folder"):
            with self.subTest(key_file=key_file):
                status, out = self.run_program([KEZ_UNPACK, "packed", key_file])
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(
                    b'\nFailed to open authentication file "%s"' % key_file.encode() + USAGE),
                    out)
                self.assertEqual(sorted(os.listdir(self.work)), ["fifo", "folder", "packed"])

    def test_prompt_answers_from_a_device_that_never_ends(self):
        with open("/dev/zero", "rb") as zero:
            status, out = self.run_program([KEZ_UNPACK], stdin=zero)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(
            b"\nInput file: \nPassword (64 char hex) or keyfile: "
            b"\nFile names must be 1-64 characters long" + USAGE), out)

    def test_an_encoding_file_that_never_ends_is_refused(self):
        copy_fixture("conv_dataset.tab", self.work, "d.tab")
        status, out = self.run_program([progtest.program("kezconv"), "d.tab", "csv", "-e/dev/zero"])
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(b'\nLoading encodings "/dev/zero" - malloc failure'
                                     b'\nInvalid encoding file "/dev/zero"'), out[-300:])


if __name__ == "__main__":
    unittest.main()
