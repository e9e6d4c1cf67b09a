"""What each of kezconv's formats keeps and drops, as docs/kezconv-outputs.md
tells a researcher: the columns sas and stata leave out (widths counted in
bytes as stored) with the log's lines and the console's count, texts cut
to printable ASCII in r, sas and stata but kept whole in csv, a code its
coding does not list read by R as NA in an ordered factor, a run without
an encoding file, and the plain X.tab that r replaces beside X.tab_bpd_kez."""
import csv
import io
import os
import re
import shutil
import subprocess
import unittest

import progtest
from kezconv_dataset import column, dataset, tree
from kezconv_run import run

TEXTS = ["Café owner, Zürich", "日本語", "plain"]
# Text columns by the length of their longest value, in bytes: (value,
# dropped by sas, dropped by stata).
WIDTHS = [("a" * 159, False, False), ("a" * 160, True, False), ("é" * 80, True, False),
          ("a  " * 60, True, False), ("a" * 239, True, False), ("a" * 240, True, True)]


def members(count):
    return [("i", "coded_as", 11), ("i", "structure", 1), ("i", "nmembers", count)] + [
        ("R", "c%d" % j, [("i", "va", j), ("s", "mn", ("Fémale", "Male")[j]), ("i", "se", 1),
                          ("i", "ci", j + 1), ("i", "pi", 0)]) for j in range(count)]


def the_dataset():
    columns = [column("eid", 11), column("1-0.0", 41, fid=1, ins=0, arr=0),
               column("2-0.0", 21, fid=2, ins=0, arr=0, eid=9),
               column("3-0.0", 11, fid=3, ins=0, arr=0, eid=9)]
    columns[2][4] = ("i", "bty", 11)
    columns += [column("%d-0.0" % (10 + j), 41, fid=10 + j, ins=0, arr=0)
                for j in range(len(WIDTHS))]
    rows = []
    for n, text in enumerate(TEXTS):
        row = {0: 1000 + n, 1: text, 2: [0, 1, 7][n], 3: [0, 1, 7][n]}
        for j, (value, _, _) in enumerate(WIDTHS):
            row[4 + j] = value if n == 0 else "x"
        rows.append(row)
    return dataset(columns, rows)


class KeptAndDropped(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        self.write("X.tab_bpd_kez", the_dataset())
        self.write("encoding.kez", tree([("R", "e9", members(2))]))

    def convert(self, fmt, *flags):
        status, out = run(["X.tab_bpd_kez", fmt] + list(flags), self.work)
        self.assertEqual(status, 0, out)
        return out.decode("latin-1")

    def test_sas_and_stata_leave_out_columns_too_wide_and_say_so_in_the_log(self):
        for fmt, name, index in [("sas", "SAS", 1), ("stata", "STATA", 2)]:
            with self.subTest(fmt):
                out = self.convert(fmt)
                dropped = ["s_%d_0_0" % (10 + j) for j, width in enumerate(WIDTHS) if width[index]]
                self.assertIn("\n%d warning messages were generated - see logfile." % len(dropped),
                              out)
                log = self.read("X.log").decode("latin-1")
                self.assertEqual(re.findall(r"\n\* (\S+): column too wide for " + name, log),
                                 dropped)
                described = self.read("X.sas" if fmt == "sas" else "X.dct").decode()
                for j in range(len(WIDTHS)):
                    self.assertEqual("s_%d_0_0" % (10 + j) in described,
                                     "s_%d_0_0" % (10 + j) not in dropped)

    def test_texts_keep_printable_ascii_in_r_sas_and_stata_and_every_byte_in_csv(self):
        kept = ["Caf owner, Z rich", "", "plain"]
        self.convert("sas")
        sd2 = self.read("X.sd2").decode("ascii").split("\n")
        self.convert("stata")
        raw = self.read("X.raw").decode("ascii").split("\n")
        self.convert("r")
        tab = self.read("X.tab").decode("ascii").split("\n")
        # The text's slot in the fixed-width lines: after the eid's (4 and
        # a blank), as wide as its longest value in bytes, and a blank.
        slot = slice(5, 5 + max(len(text.encode()) for text in TEXTS) + 1)
        for n, text in enumerate(kept):
            with self.subTest(text=TEXTS[n]):
                self.assertEqual(sd2[n][slot].rstrip(" "), text)
                self.assertEqual(raw[n][slot].rstrip(" "), text)
                self.assertEqual(tab[n + 1].split("\t")[1], '"%s"' % text)
        self.assertIn(b'"F male","Male"', self.read("X.r"))
        self.convert("csv")
        with open(self.path("X.csv"), newline="", encoding="utf-8") as handle:
            self.assertEqual([row[1] for row in csv.reader(handle)][1:], TEXTS)

    def test_r_reads_a_code_its_coding_does_not_list_as_na_of_an_ordered_factor(self):
        if shutil.which("Rscript") is None:
            self.skipTest("R is not installed")
        self.convert("r", "-ocoded")
        done = subprocess.run(
            ["Rscript", "--vanilla", "-e",
             'source("coded.r"); x <- bd$f.2.0.0; cat(is.ordered(x), as.character(x), "|",'
             ' class(bd$f.3.0.0), bd$f.3.0.0, sep=",")'],
            cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode(), "TRUE,F male,Male,NA,|,numeric,0,1,7")

    def test_without_an_encoding_file_every_format_runs_and_writes_no_labels(self):
        # (format, the file that holds its labels, how a label shows there);
        # the formats that have none never look for the encoding file.
        for fmt, script, label in [("sas", "X.sas", b"value "), ("stata", "X.do", b"label define"),
                                   ("r", "X.r", b"ordered("), ("docs", "X.html", b"<td>Male</td>"),
                                   ("csv", None, None), ("txt", None, None)]:
            with self.subTest(fmt):
                self.write("encoding.kez", tree([("R", "e9", members(2))]))
                self.convert(fmt)
                if script:
                    self.assertIn(label, self.read(script))
                os.remove(self.path("encoding.kez"))
                out = self.convert(fmt)
                self.assertEqual('\nLoading encodings "encoding.kez" - not found' in out,
                                 script is not None, out)
                if script:
                    self.assertNotIn(label, self.read(script))

    def test_r_replaces_a_plain_dataset_beside_the_packed_one(self):
        self.write("X.tab", b"the plain dataset\n")
        self.convert("r")
        self.assertTrue(self.read("X.tab").startswith(b"f.eid\t"))


if __name__ == "__main__":
    unittest.main()
