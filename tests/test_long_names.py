"""Outputs whose final names are as long as a file name can be (up to 255
bytes): each program stages them under a temporary that fits beside them,
also where the folder says it allows longer names than it does (an SMB share
says 4096 through pathconf; the quirks library gives that answer, and the
disk refuses the longer names)."""
import os
import unittest

import progtest
from kezconv_run import copy_fixture
from pack_layout import KEY, dataset_text
from publishtest import quirked


class LongNames(progtest.WorkDirTest):

    # Each folder: what it says of its names (None: the truth).
    SAYING = [("as it is", None), ("saying 4096", "namemax=4096")]

    def kez_unpack(self, env, *args):
        status, out, _ = progtest.run([progtest.program("kez_unpack")] + list(args) + [KEY],
                                      cwd=self.work, env=env)
        self.assertEqual(status, 0, out[-200:])
        return out

    def test_kez_unpack_packs_and_unpacks_to_names_of_up_to_255_bytes(self):
        plain = dataset_text(20000)
        for (folder, quirks), length in [(saying, length) for saying in self.SAYING
                                         for length in (246, 250, 255)]:
            with self.subTest(folder=folder, length=length):
                env = quirked(quirks)
                name = "p" * (length - 4)
                self.write(name, plain)
                out = self.kez_unpack(env, "-e", name)
                self.assertIn(b'\nPack output as "%s_bpd"\n' % name.encode(), out)
                os.rename(self.path(name + "_bpd"), self.path("q" * (length - 4)))
                out = self.kez_unpack(env, "q" * (length - 4))
                self.assertIn(b'\nUnpack output as "%s_kez"\n' % (b"q" * (length - 4)), out)
                self.assertEqual(self.read("q" * (length - 4) + "_kez"), plain)
                self.assertEqual(len(os.listdir(self.work)), 3)
                for entry in os.listdir(self.work):
                    os.unlink(self.path(entry))

    def test_kezconv_writes_outputs_of_up_to_255_bytes(self):
        for (folder, quirks), length, fmt, suffixes in [
                (saying, length, fmt, suffixes) for saying in self.SAYING
                for length in (246, 250, 255)
                for fmt, suffixes in [("csv", [".csv"]), ("sas", [".sd2", ".sas"])]]:
            with self.subTest(folder=folder, length=length, format=fmt):
                base = "c" * (length - 4)
                copy_fixture("conv_dataset.tab", self.work, base + ".tab")
                status, out, _ = progtest.run([progtest.program("kezconv"), base + ".tab", fmt],
                                              cwd=self.work, env=quirked(quirks))
                self.assertEqual(status, 0, out[-300:])
                self.assertTrue(out.endswith(b"\nOutput finished\n"), out[-300:])
                self.assertEqual(sorted(os.listdir(self.work)),
                                 sorted([base + ".tab", base + ".log", "fields.kez"] +
                                        [base + suffix for suffix in suffixes]))
                for entry in os.listdir(self.work):
                    os.unlink(self.path(entry))


if __name__ == "__main__":
    unittest.main()
