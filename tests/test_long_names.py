"""Outputs whose final names are as long as a file name can be (up to 255
bytes): each program stages them under a temporary that fits beside them."""
import os
import unittest

import progtest
from kezconv_run import copy_fixture
from pack_layout import KEY, dataset_text


class LongNames(progtest.WorkDirTest):

    def kez_unpack(self, *args):
        status, out, _ = progtest.run([progtest.program("kez_unpack")] + list(args) + [KEY],
                                      cwd=self.work)
        self.assertEqual(status, 0, out[-200:])
        return out

    def test_kez_unpack_packs_and_unpacks_to_names_of_up_to_255_bytes(self):
        plain = dataset_text(20000)
        for length in (246, 250, 255):
            with self.subTest(length=length):
                name = "p" * (length - 4)
                self.write(name, plain)
                out = self.kez_unpack("-e", name)
                self.assertIn(b'\nPack output as "%s_bpd"\n' % name.encode(), out)
                os.rename(self.path(name + "_bpd"), self.path("q" * (length - 4)))
                out = self.kez_unpack("q" * (length - 4))
                self.assertIn(b'\nUnpack output as "%s_kez"\n' % (b"q" * (length - 4)), out)
                self.assertEqual(self.read("q" * (length - 4) + "_kez"), plain)
                self.assertEqual(len(os.listdir(self.work)), 3)
                for entry in os.listdir(self.work):
                    os.unlink(self.path(entry))

    def test_kezconv_writes_outputs_of_up_to_255_bytes(self):
        for length in (246, 255):
            with self.subTest(length=length):
                base = "c" * (length - 4)
                copy_fixture("conv_dataset.tab", self.work, base + ".tab")
                status, out, _ = progtest.run([progtest.program("kezconv"), base + ".tab", "csv"],
                                              cwd=self.work)
                self.assertEqual(status, 0, out[-300:])
                self.assertTrue(out.endswith(b"\nOutput finished\n"), out[-300:])
                self.assertEqual(sorted(os.listdir(self.work)),
                                 sorted([base + ".tab", base + ".csv", base + ".log",
                                         "fields.kez"]))
                for entry in os.listdir(self.work):
                    os.unlink(self.path(entry))


if __name__ == "__main__":
    unittest.main()
