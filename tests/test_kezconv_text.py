"""kezconv's csv and txt outputs of hostile texts: double quotes, commas, tabs
and line breaks in text values of every column type that can hold one
(categorical columns whose codes are texts included) and in column names,
read back by Python's csv module and by R (read.csv, read.delim)."""
import csv
import io
import subprocess
import unittest

import progtest
from kezconv_run import run

# Plain bytes of the tree text form; every other byte is written %XX.
PLAIN = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789(),-./:_")


def tree_text(value):
    return "".join(chr(b) if b in PLAIN else "+" if b == 32 else "%%%02X" % b
                   for b in value.encode())


# (name, value type, code type, tree type of its members)
COLUMNS = [
    ("eid", 11, 0, "i"),
    ('cat "single", text', 21, 41, "s"),
    ("multi\tcodes", 22, 41, "s"),
    ("free\ntext", 41, 0, "s"),
    ('real"s', 31, 0, "r"),
    ("day,\r\nof", 51, 0, "d"),
    ("curve", 101, 0, "s"),
]
HOSTILE = ['A"B, C', '"', '""', '","', "x\ny", "a\r\nb", "tab\there", 'end"', '"start',
           " lead, trail ", "caf\u00e9 \"cr\u00e8me\"", "", "\r", ","]
# One record per hostile text, in every text column; the numbers and dates
# beside them are written as they stand.
RECORDS = [[str(1000 + i), text, text[::-1], text + "!", "-%d.25" % i, "2010-01-%02d" % (i + 1),
            "\t" + text] for i, text in enumerate(HOSTILE)]
# A number or date column whose member holds a text: escaped all the same.
TEXT_IN_NUMBER_COLUMNS = ["2000", None, None, None, 'k"1', "k\t2,\n", None]
RECORDS.append(TEXT_IN_NUMBER_COLUMNS)


def dataset():
    header = ["i#app_id=1", "i#basket=2", "i#run=3", "i#run_type=0", "s#ver=v",
              "i#nfields=%d" % len(COLUMNS)]
    for j, (name, trt, bty, _) in enumerate(COLUMNS):
        members = ["s#nam=" + tree_text(name), "s#ing=m", "i#trt=%d" % trt, "i#bty=%d" % bty,
                   "i#fid=%d" % (j and 100 + j), "i#ins=%d" % (-1 if j == 0 else 0),
                   "i#arr=%d" % (-1 if j == 0 else 0)]
        header.append("R#f%d=[%d&%s]" % (j, len(members), "&".join(members)))
    lines = ["PLUV[%d&%s]" % (len(header), "&".join(header))]
    for values in RECORDS:
        members = []
        for j, value in enumerate(values):
            if value is None:
                continue
            letter = "s" if values is TEXT_IN_NUMBER_COLUMNS and j > 0 else COLUMNS[j][3]
            members.append("%s#c%d=%s" % (letter, j, tree_text(value)))
        lines.append("@[%d&%s]" % (len(members), "&".join(members)))
    lines.append("X[1&i#npids=%d]" % len(RECORDS))
    return ("\n".join(lines) + "\n").encode()


def expected_rows(escape):
    rows = [[escape(name) for name, _, _, _ in COLUMNS]]
    rows += [[escape(value or "") for value in values] for values in RECORDS]
    return rows


def tab_blanked(text):
    return text.replace("\t", " ").replace("\r", " ").replace("\n", " ")


def r_line_ends(text):
    # R's reader turns CR LF and a lone CR inside a quoted field into LF.
    return text.replace("\r\n", "\n").replace("\r", "\n")


# Reads the file with R and prints each row, the names first, as the hex
# of each field's bytes, separated by commas.
R_READER = r"""
args <- commandArgs(trailingOnly = TRUE)
common <- list(check.names = FALSE, colClasses = "character", na.strings = character(0),
               encoding = "UTF-8")
d <- if (args[2] == "csv") do.call(read.csv, c(list(args[1]), common)) else
  do.call(read.delim, c(list(args[1], quote = "", comment.char = ""), common))
hex <- function(x) paste(as.character(charToRaw(enc2utf8(x))), collapse = "")
cat(paste(vapply(names(d), hex, ""), collapse = ","), "\n", sep = "")
for (i in seq_len(nrow(d))) {
  cat(paste(vapply(as.character(d[i, ]), hex, ""), collapse = ","), "\n", sep = "")
}
"""


def read_with_r(path, kind):
    done = subprocess.run(["Rscript", "--vanilla", "-e", R_READER, path, kind],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=progtest.HANG_GUARD_SECONDS)
    assert done.returncode == 0, done.stderr.decode()
    return [[bytes.fromhex(field).decode() for field in line.split(",")]
            for line in done.stdout.decode().splitlines()]


class HostileTextTest(progtest.WorkDirTest):

    def convert(self, fmt):
        self.write("d.tab", dataset())
        status, out = run(["d.tab", fmt], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(b"\nOutput finished\n"), out)
        return self.path("d." + fmt)

    def test_csv_reads_back_field_for_field(self):
        path = self.convert("csv")
        with open(path, newline="", encoding="utf-8") as handle:
            python_rows = list(csv.reader(handle, strict=True))
        self.assertEqual(python_rows, expected_rows(lambda text: text))
        self.assertEqual(read_with_r(path, "csv"), expected_rows(r_line_ends))

    def test_csv_doubles_quotes_only(self):
        with open(self.convert("csv"), "rb") as handle:
            lines = handle.read().split(b"\n")
        self.assertEqual(lines[0], b'"eid","cat ""single"", text","multi\tcodes","free')
        self.assertEqual(lines[1], b'text","real""s","day,\r')
        self.assertEqual(lines[3], b'"1000","A""B, C","C ,B""A","A""B, C!","-0.25","2010-01-01",'
                                   b'"\tA""B, C"')

    def test_txt_reads_back_one_line_per_participant(self):
        path = self.convert("txt")
        with open(path, "rb") as handle:
            written = handle.read()
        self.assertEqual(written.count(b"\n"), len(RECORDS) + 1)
        self.assertNotIn(b"\r", written)
        rows = list(csv.reader(io.StringIO(written.decode(), newline=""), delimiter="\t",
                               quoting=csv.QUOTE_NONE, strict=True))
        self.assertEqual(rows, expected_rows(tab_blanked))
        self.assertEqual(read_with_r(path, "txt"), expected_rows(tab_blanked))


if __name__ == "__main__":
    unittest.main()
