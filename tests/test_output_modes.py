"""The modes of what kez_unpack and kezconv write: never readable or
writable by more users than the file each is made from (as gzip keeps the
mode of what it decompresses), within the umask for a new file and within an
earlier file's mode for one that replaces it. Inputs of 0600 and 0640 under
the umasks 022 and 077, each output checked with os.stat."""
import os
import shutil
import stat
import subprocess
import unittest

import progtest
from pack_layout import KEY

KEZ_UNPACK = progtest.program("kez_unpack")
KEZCONV = progtest.program("kezconv")
UMASKS = [0o022, 0o077]
INPUT_MODES = [0o600, 0o640]
# Each format of kezconv with the fixture it converts and what it writes
# besides the log and fields.kez.
CONVERSIONS = [
    ("csv", "sample_dataset.tab", [".csv"]),
    ("docs", "sample_dataset.tab", [".html"]),
    ("sas", "sample_dataset.tab", [".sd2", ".sas"]),
    ("stata", "sample_dataset.tab", [".raw", ".dct", ".do"]),
    ("r", "sample_dataset.tab", [".tab", ".r"]),
    ("txt", "sample_dataset.tab", [".txt"]),
    ("lims", "sample_lims.tab", [".xml"]),
    ("bulk", "sample_bulk.tab", [".bulk"]),
]


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class OutputModes(progtest.WorkDirTest):

    def run_under(self, umask, args):
        done = subprocess.run(args, cwd=self.work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=lambda: os.umask(umask),
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout[-600:])

    def fresh(self):
        """An empty work folder for the next case."""
        for name in os.listdir(self.work):
            os.remove(self.path(name))

    def input_copy(self, fixture, name, mode):
        path = self.path(name)
        shutil.copyfile(progtest.data(fixture), path)
        os.chmod(path, mode)
        return path

    def test_unpacked_and_packed_files_are_no_more_readable_than_their_input(self):
        for umask in UMASKS:
            for input_mode in INPUT_MODES:
                with self.subTest(umask=oct(umask), input=oct(input_mode)):
                    self.fresh()
                    expected = 0o666 & ~umask & input_mode
                    plain = self.input_copy("sample_dataset.tab", "d.tab", input_mode)
                    self.run_under(umask, [KEZ_UNPACK, "-e", plain, KEY])
                    self.assertEqual(oct(mode_of(plain + "_bpd")), oct(expected))
                    os.chmod(plain + "_bpd", input_mode)
                    self.run_under(umask, [KEZ_UNPACK, plain + "_bpd", KEY])
                    self.assertEqual(oct(mode_of(plain + "_bpd_kez")), oct(expected))

    def test_every_file_a_conversion_writes_is_no_more_readable_than_its_dataset(self):
        for umask in UMASKS:
            for input_mode in INPUT_MODES:
                for fmt, fixture, suffixes in CONVERSIONS:
                    with self.subTest(umask=oct(umask), input=oct(input_mode), format=fmt):
                        self.fresh()
                        shutil.copyfile(progtest.data("encoding.kez"), self.path("encoding.kez"))
                        self.input_copy(fixture, "d.tab_bpd_kez", input_mode)
                        self.run_under(umask, [KEZCONV, "d.tab_bpd_kez", fmt])
                        expected = 0o666 & ~umask & input_mode
                        written = ["d" + suffix for suffix in suffixes] + ["d.log", "fields.kez"]
                        self.assertEqual({name: oct(mode_of(self.path(name))) for name in written},
                                         {name: oct(expected) for name in written})

    def test_a_file_written_again_keeps_no_more_than_the_earlier_file_and_the_input_allow(self):
        # (earlier file's mode, input's mode, the new file's mode)
        cases = [(0o644, 0o600, 0o600), (0o664, 0o640, 0o640), (0o600, 0o640, 0o600),
                 (0o640, 0o604, 0o600)]
        for earlier, input_mode, expected in cases:
            with self.subTest(earlier=oct(earlier), input=oct(input_mode)):
                self.fresh()
                self.input_copy("sample_dataset.tab", "d.tab_bpd_kez", input_mode)
                for name in ["d.csv", "d.log"]:
                    self.write(name, b"earlier")
                    os.chmod(self.path(name), earlier)
                self.run_under(0o022, [KEZCONV, "d.tab_bpd_kez", "csv"])
                self.assertEqual((oct(mode_of(self.path("d.csv"))), oct(mode_of(self.path("d.log")))),
                                 (oct(expected), oct(expected)))


if __name__ == "__main__":
    unittest.main()
