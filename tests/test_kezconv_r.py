"""kezconv's R format end to end: R sources the generated script in a
directory of its own and the data frame holds the fixture's values with
their types, factor levels and labels (texts after the writer's blank
cleaning); a text "NA", an empty text and an absent value read back as
what they are in every class of column; columns whose names come out alike
keep a name and their values each; the output that would replace the input
is refused; and what each kind of failure prints, leaves and exits with."""
import os
import subprocess
import tempfile
import unittest

import progtest
import script_fixture as fixture
from kezconv_dataset import column, dataset, value_text
from kezconv_run import REPLACES_INPUT, FailureTest, STAMP, copy_fixture, run
from script_conversion import ScriptConversionTest
from test_kezconv import limit_file_size

# Sources the script (its first argument) and writes each column of bd: a
# line "C", name, classes and the hex of each factor level, then a line per
# value, "NA" or "V" and the hex of its text ("%.17g" for numbers).
DUMP = r"""
args <- commandArgs(trailingOnly=TRUE)
source(args[1])
hex <- function(s) paste(charToRaw(enc2utf8(s)), collapse="")
out <- file(args[2], "w")
for (name in names(bd)) {
  x <- bd[[name]]
  lv <- if (is.factor(x)) paste(vapply(levels(x), hex, ""), collapse=",") else ""
  writeLines(paste("C", name, paste(class(x), collapse=","), lv, sep="\t"), out)
  text <- if (is.numeric(x)) sprintf("%.17g", x) else as.character(x)
  for (i in seq_along(x)) writeLines(if (is.na(x[i])) "NA" else paste("V", hex(text[i]), sep="\t"), out)
}
close(out)
"""


def read_dump(path):
    """{column: (classes, levels, [value text or None])} of the dump."""
    columns = {}
    with open(path, encoding="ascii") as handle:
        for line in handle.read().split("\n")[:-1]:
            parts = line.split("\t")
            if parts[0] == "C":
                values = []
                levels = [bytes.fromhex(h).decode() for h in parts[3].split(",") if parts[3]]
                columns[parts[1]] = (parts[2], levels, values)
            else:
                values.append(None if parts[0] == "NA" else bytes.fromhex(parts[1]).decode())
    return columns


def r_name(nam):
    """The column's name: every byte that is not an ASCII letter or digit as "."."""
    return "f." + "".join(chr(b) if chr(b).isalnum() and b < 128 else "." for b in nam.encode())


def expected_column(j):
    """(classes, levels, values) that R must read for column j of the fixture."""
    _, trt, bty, eid, _ = fixture.COLUMNS[j]
    values = fixture.column_values(j)
    if fixture.is_numeric(trt, bty):
        members = fixture.CODINGS.get(eid, (0, []))[1]
        factor = (j > 0 and trt in (21, 22) and 1 <= len(members) <= 23
                  and all(type(code) is int for code, _ in members))
        if factor:
            meanings = dict(members)  # a repeated code keeps the later meaning
            levels = [fixture.cleaned(meanings[code]) for code in sorted(meanings)]
            return ("ordered,factor", levels,
                    [None if v is None else fixture.cleaned(meanings[v]) for v in values])
        return "numeric", [], [None if v is None else float(v) for v in values]
    if trt == 51:
        return "Date", [], values
    return "character", [], [None if v is None else str(v).replace("T", " ")
                             if isinstance(v, fixture.DateTime) else fixture.cleaned(v)
                             for v in values]


class RConversionTest(ScriptConversionTest):

    FORMAT, DATASET, ENCODING = "r", "script_dataset.tab", "script_encoding.kez"
    # The fixture's own name, script_dataset.tab, is this format's output
    # name for it.
    INPUT = "script.data"

    def source(self, script):
        """The data frame of the script, sourced by R in a directory of its
        own."""
        with tempfile.TemporaryDirectory(prefix="kezr") as elsewhere:
            with open(os.path.join(elsewhere, "dump.r"), "w") as handle:
                handle.write(DUMP)
            done = subprocess.run(["Rscript", "--vanilla", "dump.r", script, "dump.txt"],
                                  cwd=elsewhere, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=progtest.HANG_GUARD_SECONDS)
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
            return read_dump(os.path.join(elsewhere, "dump.txt"))

    def test_r_reads_back_every_value_with_its_type(self):
        self.assertFinished(self.convert(), 6, "script.log", [
            'coding 91: code "2.5" is not a whole number, no factor for its columns'])
        self.assertEqual(sorted(os.listdir(self.dir)), [
            "fields.kez", "script.data", "script.log", "script.r", "script.tab",
            "script_encoding.kez"])
        frame = self.source(os.path.join(self.dir, "script.r"))
        self.assertEqual(list(frame), [r_name(c[0]) for c in fixture.COLUMNS])
        for j, (nam, _, _, _, _) in enumerate(fixture.COLUMNS):
            with self.subTest(column=nam):
                classes, levels, values = frame[r_name(nam)]
                expected = expected_column(j)
                if expected[0] == "numeric":
                    values = [None if v is None else float(v) for v in values]
                self.assertEqual((classes, levels, values), expected)

    def convert_dataset(self, columns, records, encoding):
        """Converts a dataset of (letter, index, value) members per record
        with the encoding file; the data frame R reads."""
        def text(letter, value):
            return value_text(value) if letter == "s" else str(value)

        lines = [dataset(columns, [], npids=None)]
        for members in records:
            lines.append(("@[%d%s]\n" % (len(members), "".join(
                "&%s#c%d=%s" % (letter, j, text(letter, value)) for letter, j, value in members))
            ).encode())
        lines.append(b"X[1&i#npids=%d]\n" % len(records))
        with open(os.path.join(self.dir, "d.dat"), "wb") as handle:
            handle.write(b"".join(lines))
        with open(os.path.join(self.dir, "e.kez"), "w") as handle:
            handle.write(encoding)
        status, out = run(["d.dat", "r", "-ee.kez"], cwd=self.dir)
        self.assertEqual(status, 0, out)
        return out, self.source(os.path.join(self.dir, "d.r"))

    def test_a_text_na_an_empty_text_and_no_value_are_told_apart(self):
        # A column of each class a text can stand in, a number column that
        # holds one (read as texts), and the other classes' missing values.
        columns = [column("eid", 11), column("1-0.0", 41, 1), column("2-0.0", 21, 2, eid=19),
                   column("3-0.0", 101, 3), column("4-0.0", 11, 4), column("5-0.0", 11, 5),
                   column("6-0.0", 51, 6), column("7-0.0", 61, 7), column("8-0.0", 21, 8, eid=9),
                   column("9-0.0", 31, 9)]
        columns[2][4] = ("i", "bty", 41)  # codes that are texts
        encoding = ("[2&R#e9=[4&i#nmembers=1&i#coded_as=11&i#structure=1&R#c0=[2&i#va=0&s#mn=No]]"
                    "&R#e19=[4&i#nmembers=1&i#coded_as=41&i#structure=1&R#c0=[2&s#va=NA&s#mn=N]]]")
        texts = [("s", j, "NA") for j in (1, 2, 3, 4)]
        records = [
            [("i", 0, 1)] + texts + [("i", 5, 5), ("d", 6, "2010-01-05"),
                                     ("t", 7, "2010-01-05T09:05:30"), ("i", 8, 0), ("r", 9, 1.5)],
            [("i", 0, 2)] + [("s", j, "") for j in (1, 2, 3)] + [("i", 4, 7)],
            [("i", 0, 3)],
        ]
        out, frame = self.convert_dataset(columns, records, encoding)
        self.assertIn(b"\n1 warning messages were generated", out)  # the number column
        read = {name: (classes, values) for name, (classes, _, values) in frame.items()}
        self.assertEqual(read, {
            "f.eid": ("numeric", ["1", "2", "3"]),
            "f.1.0.0": ("character", ["NA", "", None]),
            "f.2.0.0": ("character", ["NA", "", None]),
            "f.3.0.0": ("character", ["NA", "", None]),
            "f.4.0.0": ("character", ["NA", "7", None]),
            "f.5.0.0": ("numeric", ["5", None, None]),
            "f.6.0.0": ("Date", ["2010-01-05", None, None]),
            "f.7.0.0": ("character", ["2010-01-05 09:05:30", None, None]),
            "f.8.0.0": ("ordered,factor", ["No", None, None]),
            "f.9.0.0": ("numeric", ["1.5", None, None]),
        })

    def test_columns_whose_names_come_out_alike_keep_their_own(self):
        # Without names of their own, R would rename the later column and
        # the script's conversions would reach the earlier one.
        columns = [column("eid", 11), column("7-0.0", 21, 1, eid=9), column("7_0_0", 51, 2),
                   column("7 0 0", 11, 3)]
        encoding = "[1&R#e9=[5&i#nmembers=2&i#coded_as=11&i#structure=1" \
                   "&R#c0=[2&i#va=0&s#mn=No]&R#c1=[2&i#va=1&s#mn=Yes]]]"
        records = [[("i", 0, 1), ("i", 1, 1), ("d", 2, "2010-01-05"), ("i", 3, 42)],
                   [("i", 0, 2), ("i", 1, 0), ("d", 2, "2011-02-06")]]
        out, frame = self.convert_dataset(columns, records, encoding)
        read = {name: (classes, values) for name, (classes, _, values) in frame.items()}
        self.assertEqual(read, {
            "f.eid": ("numeric", ["1", "2"]),
            "f.7.0.0": ("ordered,factor", ["Yes", "No"]),
            "f.7.0.0.2": ("Date", ["2010-01-05", "2011-02-06"]),
            "f.7.0.0.3": ("numeric", ["42", None]),
        })
        with open(os.path.join(self.dir, "d.log"), "rb") as log:
            self.assertTrue(log.read().endswith(
                b"\n* column 7_0_0: renamed f.7.0.0.2, its name f.7.0.0 is taken by column 7-0.0"
                b"\n* column 7 0 0: renamed f.7.0.0.3, its name f.7.0.0 is taken by column 7-0.0"))

    def test_script_layout(self):
        self.convert()
        script = self.output("script.r").decode("ascii")
        lines = script.split("\n")
        self.assertRegex(lines[0], r"\A# R program script\.tab created \d{4}-\d\d-\d\d by kez2r "
                         + STAMP.decode() + r"\Z")
        self.assertEqual(lines[1], "")
        # The path is every byte of the directory, "\303\251" for its letter.
        directory = os.path.realpath(self.dir).encode()
        literal = directory.replace(b"\xc3\xa9", b"\\303\\251").decode()
        self.assertTrue(lines[2].startswith('bd <- read.table("%s/script.tab", header=TRUE, '
                                            'sep="\\t", na.strings=" NA", colClasses=c("numeric",'
                                            % literal),
                        lines[2])
        # Each coding's vectors once, before the first column that uses them;
        # the coded count (type 11) and the first column get no ordered line.
        self.assertEqual(script.count("lvl.0009 <- "), 1)
        self.assertLess(script.index("lvl.0003 <- "), script.index("bd$f.20001.0.0 <- ordered("))
        self.assertNotIn("bd$f.28.0.0 <-", script)
        self.assertNotIn("bd$f.eid <-", script)
        self.assertNotIn("lvl.0024", script)
        self.assertNotIn("lvl.0091", script)
        self.assertIn("\nbd$f.53.0.0 <- as.Date(bd$f.53.0.0)\n", script)
        self.assertNotIn("f.54.0.0 <-", script)

    def test_format_is_listed_and_ignores_case(self):
        self.assertIn((5, "r", "Tab-separated output, suitable for importing into R"),
                      self.format_entries())
        self.assertConvertsByEachName(["R", "r"], "data.dat", ["data.tab", "data.r"])


class RFailureTest(FailureTest):
    """Each failure in its own run: the text printed, status 1, and no file
    under a final name."""

    def test_output_that_would_replace_the_input(self):
        copy_fixture("conv_dataset.tab", self.work)
        self.assertEqual(self.failure("conv_dataset.tab", "r"),
                         b"FAILURE, unable to create conv_dataset.tab" + REPLACES_INPUT + b"\n")
        with open(self.path("conv_dataset.tab"), "rb") as handle, \
                open(progtest.data("conv_dataset.tab"), "rb") as fixture_file:
            self.assertEqual(handle.read(), fixture_file.read())
        self.assertNoOutput("conv_dataset.r")
        status, out = run(["conv_dataset.tab", "r", "-oother"], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertTrue(os.path.isfile(self.path("other.tab")))

    def test_data_file_write_failure(self):
        columns = [column("eid", 11), column("1-0.0", 41, 1, title="Text")]
        self.write("data.dat", dataset(columns, [{0: 1000 + k, 1: "x" * 150} for k in range(600)]))
        self.assertEqual(self.failure("data.dat", "r", preexec_fn=limit_file_size),
                         b"Error writing to data.tab\n")
        self.assertNoOutput("data.tab", "data.r")

    def test_dataset_without_records(self):
        self.write("data.dat", dataset([column("eid", 11), column("1-0.0", 41, 1)], []))
        self.assertEqual(self.failure("data.dat", "r"), b"No output file created\n")
        self.assertNoOutput("data.tab", "data.r")


if __name__ == "__main__":
    unittest.main()
