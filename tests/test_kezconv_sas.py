"""kezconv's SAS format end to end: the .sas program and the .sd2 data file of
a fixture dataset against golden files, the data file read back the way the
program's INPUT statement says, the layout of the program, what proc format
and the FORMAT and INPUT statements would refuse (a value given twice, a
numeric format on a text or date variable, a name given twice), and what
each kind of failure prints, leaves and exits with."""
import os
import re
import unittest

import progtest
from kezconv_dataset import column, dataset
from kezconv_run import (OUTPUT_BUFFER_BYTES, REPLACES_INPUT, FailureTest, STAMP, copy_fixture,
                         run)
from script_conversion import ScriptConversionTest
from test_kezconv import limit_file_size

# The fixture's values by variable, as SAS reads them from the .sd2 (None: a
# blank slot). Texts have their runs of white space (and the bytes of
# non-ASCII letters) collapsed to one blank.
FIELDS = ["n_eid", "n_31_0_0", "n_34_0_0", "n_50_0_0", "s_53_0_0", "s_54_0_0", "n_20001_0_0",
          "n_20001_0_1", "n_20116_0_0", "s_40001_0_0", "s_41200_0_0", "n_200_0_0", "n_48_0_0",
          "n_22_0_0", "n_23_0_0", "n_24_0_0", "s_caf___it_s", "s_27_0_0", "n_28_0_0"]
RECORDS = [
    ["1000001", "1", "1956", "172.5", "14Mar2008", "14Mar2008 09:05:30", "1044", "1002", "-3",
     "C34.1", 'He said "no", then left back \\', "42", "80", "0.125", "5", "22", "x'y",
     "B" * 159, "7"],
    [None] * 19,
    ["1000003", None, "1960", "-0.25", "05Jan1900", None, None, None, "0", "I21.9",
     "runs of blanks */ caf ber end\\", "-7", None, "3.5", None, None, "*/", None, None],
    ["1000004", "0", None, "1e+20", None, "31Dec1999 23:59:59", None, None, None, None, None,
     None, None, None, "23", None, None, None, "123456"],
    ["1000005", None, None, None, None, None, None, None, None, None,
     "'quotes' alone and \"\"doubled\"\"", None, None, None, None, "0", None, None, None],
]
CAVEATS = ["s_41201_0_0: data cannot be converted", "s_100_0_0: data cannot be converted",
           "s_300_0_0: does not contain data", "s_26_0_0: column too wide for SAS",
           'coding 90: code "1;run;" is not a number, left out of its value label']
# The value labels the fixture's encoding file gives: the numeric codings of
# 1 to 23 members that numeric columns use (e24 has 24 members, e19 is a
# coding of texts), each once, and the columns formatted with them.
VALUE_LABELS = {"mjaa": 2, "mdaa": 3, "mmda": 3, "mxaa": 23}
LABELLED = {"n_31_0_0": "mjaa", "n_20001_0_0": "mdaa", "n_20001_0_1": "mdaa",
            "n_20116_0_0": "mmda", "n_24_0_0": "mxaa"}
INFORMAT = re.compile(r"(\$?)(date|datetime)?(\d+)\.\Z")


def statement(program, keyword):
    """The words of the program's first statement of that keyword."""
    found = re.search(r"\n  %s(?:\s([^;]*))?;" % keyword, program)
    assert found is not None, keyword
    return (found.group(1) or "").split()


def input_layout(program):
    """[(name, informat kind, width)] of the INPUT statement."""
    words = statement(program, "input")
    layout = []
    for name, informat in zip(words[0::2], words[1::2]):
        found = INFORMAT.match(informat)
        assert found is not None, informat
        kind = found.group(2) or ("char" if found.group(1) else "number")
        layout.append((name, kind, int(found.group(3))))
    assert len(words) == 2 * len(layout), words
    return layout


def value_statements(program):
    """{format name: [(code, label)]} of the proc format block, the labels
    between their double quotes (which they cannot hold)."""
    block = re.search(r"\nproc format;(.*?)\nrun;\n", program, re.S).group(1)
    found = {}
    for name, body in re.findall(r"\n  value (\w+)([^;]*);", block):
        entries = re.findall(r'\s(\S+?)="([^"]*)"', body)
        assert re.sub(r'\s\S+?="[^"]*"', "", body).strip() == "", body
        assert name not in found, name
        found[name] = entries
    return found


def format_pairs(program):
    """[(variable, format)] of the FORMAT statement."""
    words = statement(program, "format")
    assert len(words) % 2 == 0, words
    return list(zip(words[0::2], words[1::2]))


def read_data_file(data, layout):
    """The .sd2 read with the layout: per line, [value or None], each slot's
    trailing blanks dropped as SAS's informats do."""
    rows = []
    for line in data.decode("latin-1").split("\n")[:-1]:
        row, at = [], 0
        for _, _, width in layout:
            value = line[at:at + width].rstrip(" ")
            row.append(value or None)
            at += width
        rows.append(row)
    return rows


def mask_program(program, cwd):
    """The program with its creation date, build stamp, run tag and working
    directory masked."""
    program = re.sub(rb"created \d{1,2} [A-Z][a-z]{2} \d{4} by kez2sas " + STAMP + rb" \*/",
                     b"created <DATE> by kez2sas <STAMP> */", program)
    tag = re.search(rb"\nfilename f([b-z]{6}) '", program).group(1)
    for context in [b"filename f", b"infile f", b"raw_", b"labelled_"]:
        program = program.replace(context + tag, context + b"<TAG>")
    quoted = os.path.realpath(cwd).encode().replace(b"'", b"''")
    return program.replace(b" '" + quoted + b"/", b" '<CWD>/")


class SasConversionTest(ScriptConversionTest):

    FORMAT, DATASET, ENCODING = "sas", "sas_dataset.tab", "sas_encoding.kez"

    def test_program_and_data_file_match_the_golden_files(self):
        out = self.convert()
        self.assertFinished(out, 5, "sas_dataset.log", CAVEATS)
        self.assertNotIn(b"Output data file", out)
        with open(progtest.data("sas_dataset.sas"), "rb") as golden:
            self.assertEqual(mask_program(self.output("sas_dataset.sas"), self.dir), golden.read())
        with open(progtest.data("sas_dataset.sd2"), "rb") as golden:
            self.assertEqual(self.output("sas_dataset.sd2"), golden.read())
        self.assertEqual(sorted(os.listdir(self.dir)), [
            "fields.kez", "sas_dataset.log", "sas_dataset.sas", "sas_dataset.sd2",
            "sas_dataset.tab", "sas_encoding.kez"])

    def test_data_file_reads_back_with_the_input_statement(self):
        self.convert()
        program = self.output("sas_dataset.sas").decode("utf-8")
        layout = input_layout(program)
        self.assertEqual([name for name, _, _ in layout], FIELDS)
        data = self.output("sas_dataset.sd2")
        self.assertEqual(read_data_file(data, layout), RECORDS)

        width = sum(w for _, _, w in layout)
        lrecl = int(re.search(r"\n  infile f[b-z]{6} RECFM=V LRECL=(\d+);", program).group(1))
        self.assertEqual(width, lrecl - 6)
        self.assertEqual({len(line) for line in data.split(b"\n")[:-1]}, {width})
        # The file reference names the data file by its full path, the
        # apostrophe doubled inside the quotes.
        path = os.path.join(os.path.realpath(self.dir), "sas_dataset.sd2")
        self.assertIn("\nfilename f%s '%s';\n" % (program[program.index("filename f") + 10:][:6],
                                                  path.replace("'", "''")), program)

    def test_program_layout(self):
        self.convert()
        program = self.output("sas_dataset.sas").decode("utf-8")
        names = set(FIELDS) | set(VALUE_LABELS)
        for line in program.split("\n"):
            ends = [m.end() for m in re.finditer(r"[\w]+", line) if m.group() in names]
            if ends:
                self.assertLessEqual(max(ends), 80, line)
        self.assertRegex(program, r"\n\tn_")  # the statements do wrap

        values = re.findall(r"\n  value (m[a-z]{3}) ([^;]*);", program)
        self.assertEqual({name: len(re.findall(r'="', body)) for name, body in values},
                         VALUE_LABELS)
        formats = statement(program, "format")
        labelled = {name: fmt.rstrip(".") for name, fmt in zip(formats, formats[1:])
                    if fmt.rstrip(".") in VALUE_LABELS}
        self.assertEqual(labelled, LABELLED)
        # Dates, date-times and decimals have their display formats; a real
        # column without decimals has none.
        self.assertIn("s_53_0_0 date9.", " ".join(formats))
        self.assertIn("s_54_0_0 datetime18.", " ".join(formats))
        self.assertIn("n_50_0_0 13.2", " ".join(formats))
        self.assertNotIn("n_48_0_0", formats)
        # Every column with a description has a label; quotes inside are gone.
        labels = re.search(r"\n  label ([^;]*);\nrun;\n\Z", program).group(1)
        self.assertEqual(re.findall(r"(\w+)=\"", labels), [f for f in FIELDS if f != "n_28_0_0"])
        self.assertIn('s_caf___it_s="Says yes its */ 50% % sysexec(rm) caf end of\\"', labels)

    def test_format_name_is_listed_and_ignores_case(self):
        names = [(name, description) for _, name, description in self.format_entries()]
        self.assertIn(("sas", "Suitable for SAS statistical analysis package"), names)
        order = [name for name, _ in names]
        self.assertLess(order.index("csv"), order.index("sas"))
        self.assertLess(order.index("sas"), order.index("txt"))
        self.assertConvertsByEachName(["SAS", "Sas"], "data.tab", ["data.sas", "data.sd2"])

    def test_what_sas_would_refuse_is_not_written(self):
        # Codings with values given twice (007 and 7, -0 and 0 are one
        # number to SAS), shared by a numeric, a text-coded, a date and a
        # date-time column; names that SAS takes for one.
        columns = [column("eid", 11), column("7-0.0", 21, 1, eid=9), column("7_0_0", 11, 2),
                   column("8-0.0", 21, 3, eid=9), column("9-0.0", 51, 4, eid=9),
                   column("10-0.0", 61, 5, eid=9), column("a-0.0", 11, 6),
                   column("A-0.0", 11, 7), column("11-0.0", 22, 8, eid=8)]
        columns[1][4] = columns[8][4] = ("i", "bty", 11)
        columns[3][4] = ("i", "bty", 41)
        head = dataset(columns, [], npids=None)
        records = [b"@[9&i#c0=1&i#c1=1&i#c2=70&s#c3=1&d#c4=2010-01-05&t#c5=2010-01-05T09:05:30"
                   b"&i#c6=6&i#c7=7&i#c8=7]", b"@[3&i#c0=2&i#c1=0&i#c8=0]", b"X[1&i#npids=2]"]
        self.write("d.tab", head + b"\n".join(records) + b"\n")
        self.write("e.kez", "[2&R#e9=[6&i#nmembers=3&i#coded_as=11&i#structure=1"
                   "&R#c0=[2&i#va=0&s#mn=F]&R#c1=[2&i#va=1&s#mn=M]&R#c2=[2&i#va=1&s#mn=Male]]"
                   "&R#e8=[7&i#nmembers=4&i#coded_as=11&i#structure=1"
                   "&R#c0=[2&s#va=007&s#mn=seven]&R#c1=[2&i#va=7&s#mn=Seven+again]"
                   "&R#c2=[2&s#va=-0&s#mn=mz]&R#c3=[2&i#va=0&s#mn=zero]]]")
        status, out = run(["d.tab", "sas", "-ee.kez"], cwd=self.work)
        self.assertEqual(status, 0, out)
        program = self.read("d.sas").decode("ascii")

        # One entry per value, in the place of its first, with its last meaning.
        values = value_statements(program)
        for name, entries in values.items():
            numbers = [float(code) for code, _ in entries]
            self.assertEqual(len(set(numbers)), len(numbers), (name, entries))
        self.assertEqual(values, {"mjaa": [("0", "F"), ("1", "Male")],
                                  "miaa": [("007", "Seven again"), ("-0", "zero")]})

        # Names of their own, as SAS compares them; each slot read to its own.
        layout = input_layout(program)
        names = [name for name, _, _ in layout]
        self.assertEqual(len({name.lower() for name in names}), len(names), names)
        self.assertLessEqual(max(len(name) for name in names), 32)
        rows = read_data_file(self.read("d.sd2"), layout)
        self.assertEqual(dict(zip(names, rows[0])), {
            "n_eid": "1", "n_7_0_0": "1", "n_7_0_0_2": "70", "s_8_0_0": "1",
            "s_9_0_0": "05Jan2010", "s_10_0_0": "05Jan2010 09:05:30", "n_a_0_0": "6",
            "n_A_0_0_2": "7", "n_11_0_0": "7"})

        # A value label only on a number; dates keep their display formats.
        kinds = {name: kind for name, kind, _ in layout}
        for variable, fmt in format_pairs(program):
            self.assertIn(variable, kinds)
            if fmt.rstrip(".") in values:
                self.assertEqual(kinds[variable], "number", (variable, fmt))
        self.assertEqual(format_pairs(program), [
            ("n_7_0_0", "mjaa."), ("s_9_0_0", "date9."), ("s_10_0_0", "datetime18."),
            ("n_11_0_0", "miaa.")])
        with open(self.path("d.log"), "rb") as log:
            self.assertTrue(log.read().endswith(
                b"\n* column 7_0_0: renamed n_7_0_0_2, its name n_7_0_0 is taken by column 7-0.0"
                b"\n* column A-0.0: renamed n_A_0_0_2, its name n_A_0_0 is taken by column a-0.0"))

    def test_wide_dataset_wraps_and_reads_back(self):
        columns = 120
        described = b"".join(
            b"&R#f%d=[9&s#nam=%d-0.0&s#ing=main&i#eid=0&i#trt=11&i#bty=0&i#fid=%d&i#ins=0"
            b"&i#arr=0&s#title=4E]" % (j, 1000 + j, 1000 + j) for j in range(columns))
        head = (b"PLUV[%d&i#app_id=1&i#basket=2&i#run=3&i#run_type=0&s#ver=1&i#nfields=%d"
                % (6 + columns, columns) + described + b"]\n")
        records = [b"@[%d" % columns + b"".join(b"&i#c%d=%d" % (j, (j * k) - 50) for j in range(columns))
                   + b"]\n" for k in range(3)]
        self.write("wide.tab", head + b"".join(records))
        status, out = run(["wide.tab", "sas"], cwd=self.work)
        self.assertEqual(status, 0, out)
        with open(self.path("wide.sas"), "rb") as handle:
            program = handle.read().decode()
        layout = input_layout(program)
        self.assertEqual(len(layout), columns)
        self.assertGreater(program.count("\n\t"), 20)
        for line in program.split("\n"):
            if line.startswith("\tn_") or line.startswith("  input"):
                last = max(m.end() for m in re.finditer(r"n_\d+_0_0", line))
                self.assertLessEqual(last, 80, line)
        with open(self.path("wide.sd2"), "rb") as handle:
            rows = read_data_file(handle.read(), layout)
        self.assertEqual(rows, [[str(j * k - 50) for j in range(columns)] for k in range(3)])


class SasFailureTest(FailureTest):
    """Each failure in its own run: the text printed, status 1, and no file
    under a final name (an older result stays as it was)."""

    def dataset(self, columns, records):
        """A dataset of integer columns 1-0.0 ... with the given descriptions."""
        described = b"".join(
            b"&R#f%d=[9&s#nam=%d-0.0&s#ing=main&i#eid=0&i#trt=%d&i#bty=0&i#fid=%d&i#ins=0"
            b"&i#arr=0&s#title=%s]" % (j, j + 1, trt, j + 1, title.hex().upper().encode())
            for j, (trt, title) in enumerate(columns))
        head = (b"PLUV[%d&i#app_id=1&i#basket=2&i#run=3&i#run_type=0&s#ver=1&i#nfields=%d"
                % (6 + len(columns), len(columns)) + described + b"]\n")
        self.write("data.tab", head + b"".join(b"@" + r + b"\n" for r in records))

    def test_data_file_write_failure(self):
        # Lines of 5 + 151 characters and a newline, sent to the file a
        # megabyte at a time: a write past the 64 kB limit fails inside the
        # line that fills the first megabyte, or, where the data are
        # shorter, as the data file is closed.
        line = 157
        first_write = -(-OUTPUT_BUFFER_BYTES // line)
        for records, failure in [(600, b"Error writing to data.sd2\n"),
                                 (first_write + 300,
                                  b"Error writing %d[s_2_0_0]\n" % (1000 + first_write - 1))]:
            with self.subTest(records=records):
                self.write("data.sas", b"older program\n")
                self.dataset([(11, b""), (41, b"Text")],
                             [b"[2&i#c0=%d&s#c1=" % (1000 + k) + b"x" * 150 + b"]"
                              for k in range(records)])
                out = self.failure("data.tab", "sas", preexec_fn=limit_file_size)
                self.assertEqual(out, failure)
                self.assertNoOutput("data.sd2")
                with open(self.path("data.sas"), "rb") as handle:
                    self.assertEqual(handle.read(), b"older program\n")

    def test_program_file_write_failure(self):
        # One short line of data, a program of more than 64 kB of labels.
        columns = [(11, b"Label %d " % j + b"y" * 200) for j in range(400)]
        self.dataset(columns, [b"[400" + b"".join(b"&i#c%d=1" % j for j in range(400)) + b"]"])
        out = self.failure("data.tab", "sas", preexec_fn=limit_file_size)
        self.assertEqual(out, b"Error writing to data.sas\n")
        self.assertNoOutput("data.sd2", "data.sas")

    def test_dataset_without_records(self):
        self.dataset([(11, b""), (41, b"Text")], [])
        out = self.failure("data.tab", "sas")
        self.assertEqual(out, b"Not ready to start\n")
        self.assertNoOutput("data.sd2", "data.sas")
        with open(self.path("data.log"), "rb") as log:
            self.assertTrue(log.read().endswith(b"\n* n_1_0_0: does not contain data"
                                                b"\n* s_2_0_0: does not contain data"
                                                b"\nOutput failure: Not ready to start"))

    def test_rejected_header(self):
        self.write("data.tab", b"PLUV[0]\n@[1&i#c0=1]\n")
        out = self.failure("data.tab", "sas")
        self.assertTrue(out.endswith(b"\nInvalid header contents"), out)
        self.assertNoOutput("data.sd2", "data.sas")

    def test_output_that_would_replace_the_input(self):
        for name in ["data.sd2", "data.sas"]:
            with self.subTest(name=name):
                copy_fixture("sas_dataset.tab", self.work, name)
                out = self.failure(name, "sas")
                self.assertEqual(out, b"FAILURE, unable to create %s%s\n"
                                 % (name.encode(), REPLACES_INPUT))
                with open(self.path(name), "rb") as handle, \
                        open(progtest.data("sas_dataset.tab"), "rb") as fixture:
                    self.assertEqual(handle.read(), fixture.read())
                other = "data.sas" if name == "data.sd2" else "data.sd2"
                self.assertNoOutput(other)
                os.remove(self.path(name))


if __name__ == "__main__":
    unittest.main()
