"""The conversions of the script formats' program tests (R, SAS, Stata): the
format run on a fixture dataset in a directory whose name holds a blank, an
apostrophe and a letter beyond ASCII, and the format's names in the list of
formats."""
import os

import progtest
from kezconv_run import copy_fixture, run, split_format_list


class ScriptConversionTest(progtest.WorkDirTest):
    """Conversions by FORMAT in self.dir, a directory of its own inside the
    working directory, of the fixture DATASET copied as INPUT, with the
    fixture ENCODING as its encoding file."""

    FORMAT = DATASET = ENCODING = None
    INPUT = None  # DATASET's own name when None

    def setUp(self):
        super().setUp()
        self.dir = os.path.join(self.work, "work dir's \u00e9")
        os.mkdir(self.dir)

    def convert(self):
        """The output of a conversion that must succeed."""
        copy_fixture(self.DATASET, self.dir, self.INPUT)
        copy_fixture(self.ENCODING, self.dir)
        status, out = run([self.INPUT or self.DATASET, self.FORMAT, "-e" + self.ENCODING],
                          cwd=self.dir)
        self.assertEqual(status, 0, out)
        return out

    def assertFinished(self, out, rows, log, caveats):
        """The output of a conversion that read all its rows and the end of
        its log: the count of caveats and each of them."""
        self.assertTrue(out.endswith(b"\nStarting data processing\nRead %d rows\n%d/%d data rows"
                                     b" processed\n%d warning messages were generated - see"
                                     b" logfile.\nOutput finished\n"
                                     % (rows, rows, rows, len(caveats))), out)
        text = self.output(log)
        self.assertTrue(text.endswith(b"\n%d warning messages were generated.\n" % len(caveats)
                                      + b"\n".join(b"* " + c.encode() for c in caveats)), text)

    def output(self, name):
        with open(os.path.join(self.dir, name), "rb") as handle:
            return handle.read()

    def format_entries(self):
        """[(number, name, description)] of the format list that a run
        without arguments prints."""
        return split_format_list(run([], cwd=self.work)[1])[1]

    def assertConvertsByEachName(self, names, input_name, outputs):
        """Each of the names, as the format argument, converts a copy of
        DATASET named input_name in the working directory into the outputs."""
        for fmt in names:
            with self.subTest(fmt=fmt):
                copy_fixture(self.DATASET, self.work, input_name)
                status, out = run([input_name, fmt], cwd=self.work)
                self.assertEqual(status, 0, out)
                for name in outputs:
                    self.assertTrue(os.path.isfile(self.path(name)), name)
