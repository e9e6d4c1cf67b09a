"""The ways of reading kezconv's .txt output that docs/kezconv-outputs.md
gives, run as they stand there (R's read.delim, Python's split on tabs and
its csv module) on a .txt of texts that readers at their defaults misread:
each gives back every value exactly."""
import os
import re
import subprocess
import unittest

import progtest
from kezconv_dataset import column, dataset
from kezconv_run import run

OUTPUTS_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                            "kezconv-outputs.md")
SECTION = "## Reading the .txt file"

# Texts that quoting, comments, missing-value strings, type guessing or a
# field limit would change; a tab is written as a blank.
TEXTS = ['say "no"', '"', 'a "b', "it's", "'", "# not a comment", "NA", "", "007", "TRUE",
         " lead and trail ", "tab\there", "caf\u00e9", "x" * 200000]

# Prints, per row of d, the hex of each field's bytes, separated by commas.
R_DUMP = r"""
hex <- function(x) paste(as.character(charToRaw(enc2utf8(x))), collapse = "")
cat(paste(vapply(names(d), hex, ""), collapse = ","), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  cat(paste(vapply(as.character(d[i, ]), hex, ""), collapse = ","), "\n", sep = "")
}
"""


def recipes():
    """The indented code blocks of the outputs page's section on the .txt file."""
    with open(OUTPUTS_PAGE, encoding="utf-8") as handle:
        text = handle.read()
    section = text[text.index(SECTION):]
    end = section.find("\n## ", len(SECTION))
    section = section if end < 0 else section[:end]
    blocks = re.findall(r"(?:^ {4}.*\n)+", section, re.M)
    return ["".join(line[4:] + "\n" for line in block.splitlines()) for block in blocks]


def recipe(marker):
    found = [block for block in recipes() if marker in block]
    assert len(found) == 1, (marker, recipes())
    return found[0]


class TxtReadersTest(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        columns = [column("eid", 11), column("1-0.0", 41, 1), column("2-0.0", 21, 2),
                   column("3-0.0", 41, 3)]
        # The text in two columns (one of text codes), and an absent value.
        records = [{0: 1000 + k, 1: text, 2: text} for k, text in enumerate(TEXTS)]
        self.write("d.tab", dataset(columns, records))
        status, out = run(["d.tab", "txt", "-odata"], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.expected = [["eid", "1-0.0", "2-0.0", "3-0.0"]] + [
            [str(1000 + k), text.replace("\t", " "), text.replace("\t", " "), ""]
            for k, text in enumerate(TEXTS)]

    def test_r_recipe(self):
        self.write("read.r", recipe("read.delim(") + R_DUMP)
        done = subprocess.run(["Rscript", "--vanilla", "read.r"], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        rows = [[bytes.fromhex(field).decode() for field in line.split(",")]
                for line in done.stdout.decode().splitlines()]
        self.assertEqual(rows, self.expected)

    def test_python_recipes(self):
        for marker, decode in [('split(b"\\t")', lambda row: [f.decode() for f in row]),
                               ("csv.reader(", lambda row: row)]:
            with self.subTest(marker=marker):
                found = {}
                cwd = os.getcwd()
                os.chdir(self.work)
                try:
                    exec(recipe(marker), found)
                finally:
                    os.chdir(cwd)
                self.assertEqual([decode(row) for row in found["rows"]], self.expected)


if __name__ == "__main__":
    unittest.main()
