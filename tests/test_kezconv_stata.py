"""kezconv's Stata format end to end: the .raw data file read back by readstat
through the .dct dictionary, the storage types at the edges of Stata's byte,
int and long ranges (readstat refuses a long value beyond Stata's), the
labels readstat takes from the dictionary, the do-file's value labels parsed
here and checked against the encoding file, its layout and quoting, and what
each kind of failure prints, leaves and exits with."""
import csv
import io
import json
import os
import re
import subprocess
import unittest

import progtest
import script_fixture as fixture
from kezconv_dataset import column, dataset
from kezconv_run import (OUTPUT_BUFFER_BYTES, REPLACES_INPUT, FailureTest, STAMP, copy_fixture,
                         run)
from script_conversion import ScriptConversionTest
from test_kezconv import limit_file_size

FORMATS = ["csv", "docs", "sas", "stata", "r", "lims", "bulk", "txt"]

# The columns the format leaves out, and why.
LEFT_OUT = {"41201-0.0": "data cannot be converted", "100-0.0": "data cannot be converted",
            "300-0.0": "does not contain data", "26-0.0": "column too wide for STATA"}
CAVEATS = ["s_41201_0_0: data cannot be converted", "s_100_0_0: data cannot be converted",
           "s_300_0_0: does not contain data", "s_26_0_0: column too wide for STATA",
           'coding 91: code "2.5" is not a whole number, no value labels for its columns']
# Storage types of the numeric columns: the smallest that holds the
# column's range (byte -127..100, int -32767..32740, long
# -2,147,483,647..2,147,483,620), double beyond them or for decimals.
NUMERIC_STORAGE = {
    "n_eid": "long", "n_31_0_0": "byte", "n_34_0_0": "int", "n_35_0_0": "byte",
    "n_36_0_0": "int", "n_37_0_0": "long", "n_38_0_0": "long", "n_39_0_0": "double",
    "n_40_0_0": "double", "n_50_0_0": "double", "n_20001_0_0": "int", "n_20001_0_1": "int",
    "n_20116_0_0": "byte", "n_24_0_0": "byte", "n_23_0_0": "byte", "n_22_0_0": "double",
    "n_28_0_0": "byte", "n_29_0_0": "byte"}
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def varname(nam, numeric):
    """The variable name: every byte that is not an ASCII letter or digit as "_"."""
    return ("n_" if numeric else "s_") + re.sub(rb"[^A-Za-z0-9]", b"_", nam.encode()).decode()


def kept_columns():
    """(index, nam, trt, bty, eid, title, variable) of the columns written."""
    return [(j, nam, trt, bty, eid, title, varname(nam, fixture.is_numeric(trt, bty)))
            for j, (nam, trt, bty, eid, title) in enumerate(fixture.COLUMNS)
            if nam not in LEFT_OUT]


def stata_text(text):
    """A label as the Stata writer writes it: the quotes and the backquote
    left out, a blank after each "$" that a name or "{" follows, cleaned."""
    kept = "".join(c for c in text if c not in "\"'`")
    return fixture.cleaned(re.sub(r"\$(?=[A-Za-z_{])", "$ ", kept))


def stata_value(value):
    """A fixture value as the data file holds it (None: a blank slot)."""
    if isinstance(value, (fixture.Date, fixture.DateTime)):
        year, month, day = value[:10].split("-")
        text = "%s%s%s" % (day, MONTHS[int(month) - 1], year)
        return text + (" " + value[11:] if isinstance(value, fixture.DateTime) else "")
    return fixture.cleaned(value) if isinstance(value, str) else value


def read_csv(text, names):
    """readstat's CSV: a header of the quoted names (which its reader of a
    dictionary does not end with a line break) and a row per record."""
    header = ",".join('"%s"' % name for name in names)
    assert text.startswith(header), text[:200]
    rows = text[len(header):]
    return list(csv.reader(io.StringIO(rows[1:] if rows.startswith("\n") else rows)))


def label_definitions(commands):
    """{label name: [(code, text)]} of the do-file's label define lines, read
    as Stata's tokenizer reads them: words, and texts in double quotes."""
    found = {}
    for line in commands.split("\n"):
        if not line.startswith("label define "):
            continue
        tokens = re.findall(r'"([^"]*)"|(\S+)', line[len("label define "):])
        name, rest = tokens[0][1], tokens[1:]
        assert len(rest) % 2 == 0 and name not in found, line
        found[name] = [(int(code), text) for (_, code), (text, _) in zip(rest[0::2], rest[1::2])]
    return found


class StataConversionTest(ScriptConversionTest):

    FORMAT, DATASET, ENCODING = "stata", "script_dataset.tab", "script_encoding.kez"

    def test_fixture_files_are_the_fixture(self):
        with open(progtest.data("script_dataset.tab"), "rb") as handle:
            self.assertEqual(handle.read(), fixture.dataset_bytes())
        with open(progtest.data("script_encoding.kez"), "rb") as handle:
            self.assertEqual(handle.read(), fixture.encoding_bytes())

    def test_readstat_reads_the_data_through_the_dictionary(self):
        self.assertFinished(self.convert(), 6, "script_dataset.log", CAVEATS)
        self.assertEqual(sorted(os.listdir(self.dir)), [
            "fields.kez", "script_dataset.dct", "script_dataset.do", "script_dataset.log",
            "script_dataset.raw", "script_dataset.tab", "script_encoding.kez"])

        done = subprocess.run(["readstat", "script_dataset.raw", "script_dataset.dct", "-"],
                              cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 0, done.stderr)
        columns = kept_columns()
        rows = read_csv(done.stdout.decode("ascii"), [c[6] for c in columns])
        self.assertEqual(len(rows), len(fixture.RECORDS))
        for position, (j, nam, trt, bty, _, _, variable) in enumerate(columns):
            with self.subTest(variable=variable):
                expected = [stata_value(v) for v in fixture.column_values(j)]
                read = [row[position] for row in rows]
                if fixture.is_numeric(trt, bty):
                    self.assertEqual([float(v) if v else None for v in read], expected)
                else:
                    self.assertEqual(read, ["" if v is None else v for v in expected])

    def test_dictionary_types_formats_and_labels(self):
        self.convert()
        lines = self.output("script_dataset.dct").decode("ascii").split("\n")
        self.assertEqual((lines[0], lines[-2:]), ("dictionary {", ["}", ""]))
        definitions = [line.split("\t") for line in lines[1:-2]]
        columns = kept_columns()
        self.assertEqual([d[1] for d in definitions], [c[6] for c in columns])
        for (j, nam, trt, bty, _, title, variable), definition in zip(columns, definitions):
            with self.subTest(variable=variable):
                numeric = fixture.is_numeric(trt, bty)
                values = [v for v in fixture.column_values(j) if v is not None]
                if numeric:
                    storage = NUMERIC_STORAGE[variable]
                    # The widest value's text ("%.16g" for reals), 12 at least for
                    # continuous columns.
                    width = max([12 if trt == 31 else 1] +
                                [len("%.16g" % v if isinstance(v, float) else str(v))
                                 for v in values])
                else:
                    width = {51: 9, 61: 18}.get(trt) or max(len(v.encode()) for v in values)
                    storage = "str%d" % (width + 1)
                self.assertEqual(definition[0], storage)
                self.assertEqual(definition[2], "%%%d%s" % (width + 1, "f" if numeric else "s"))
                if title is None and nam != "eid":
                    self.assertEqual(len(definition), 3)
                else:
                    self.assertEqual(definition[3],
                                     '"%s"' % stata_text(title or "Encoded anonymised participant ID"))

    def test_value_labels_match_the_encoding_file(self):
        self.convert()
        commands = self.output("script_dataset.do").decode("utf-8")
        definitions = label_definitions(commands)
        expected, attached = {}, []
        for j, nam, trt, bty, eid, _, variable in kept_columns():
            if not eid or not fixture.is_numeric(trt, bty):
                continue
            members = fixture.CODINGS[eid][1]
            if not 1 <= len(members) <= 23 or any(type(code) is not int for code, _ in members):
                continue  # no value label: too many members, or codes that are no whole numbers
            pairs = {}
            for code, meaning in members:  # a repeated code keeps its place, the later meaning
                pairs[code] = stata_text(meaning)
            expected["m_%04d" % eid] = list(pairs.items())
            attached.append("label values %s m_%04d" % (variable, eid))
        self.assertEqual(definitions, expected)
        self.assertEqual(sorted(expected), ["m_0003", "m_0009", "m_0023", "m_0090"])
        self.assertEqual(re.findall(r"^label values .*$", commands, re.M), attached)

    def test_do_file_layout_and_quoting(self):
        self.convert()
        commands = self.output("script_dataset.do").decode("utf-8")
        self.assertRegex(commands, r"\A/\* Stata program script_dataset\.do created \d{1,2} "
                         r"[A-Z][a-z]{2} \d{4} by kez2sta " + STAMP.decode() + r" \*/\nclear all\n")
        directory = os.path.realpath(self.dir)
        self.assertIn('\n\ncd `"%s/"\'\ninfile using `"script_dataset.dct"\', '
                      'using(`"script_dataset.raw"\')\n' % directory, commands)
        self.assertIn('\ngen double ts_53_0_0 = date(s_53_0_0,"DMY")\nformat ts_53_0_0 %td\n'
                      'drop s_53_0_0\nlabel variable ts_53_0_0 "Date of attending"\n', commands)
        self.assertIn('\ngen double ts_54_0_0 = Clock(s_54_0_0,"DMY hms")\nformat ts_54_0_0 %tC\n'
                      'drop s_54_0_0\nlabel variable ts_54_0_0 "Time of attending"\n', commands)
        self.assertIn("\nformat %13.2f n_50_0_0\n", commands)
        self.assertIn("\nformat %6.3f n_22_0_0\n", commands)
        # No text in double quotes outside the paths can expand a macro.
        for line in commands.split("\n"):
            if line.startswith(("cd ", "infile ")):
                continue
            for text in re.findall(r'"([^"]*)"', line):
                self.assertNotRegex(text, r"`|\$[A-Za-z_{]", line)

    def test_long_limits_and_labels_read_into_a_stata_file(self):
        # Only long, double and text columns: readstat refuses a value beyond
        # the range of its column's type when it writes a Stata file.
        hostile = "Says \"yes\" & it's $HOME ${x} `pwd' caf\u00e9\t end\\"
        columns = [column("eid", 11), column("1-0.0", 11, 1, title="Long"),
                   column("2-0.0", 11, 2, title="Beyond"), column("3-0.0", 11, 3, title=hostile),
                   column("4-0.0", 41, 4, title=hostile)]
        records = [{0: 1000001, 1: 2147483620, 2: 2147483621, 3: -2147483648, 4: "x"},
                   {0: 1000002, 1: -2147483647, 2: 5, 3: 5, 4: "$HOME `pwd'"}]
        self.write("data.tab", dataset(columns, records))
        status, out = run(["data.tab", "stata"], cwd=self.work)
        self.assertEqual(status, 0, out)
        with open(self.path("data.dct"), "rb") as handle:
            self.assertEqual([line.split(b"\t")[0] for line in handle.read().split(b"\n")[1:-2]],
                             [b"long", b"long", b"double", b"double", b"str12"])
        done = subprocess.run(["readstat", "data.raw", "data.dct", "data.dta"], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run(["readstat", "data.dta", "-"], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        rows = read_csv(done.stdout.decode(), ["n_eid", "n_1_0_0", "n_2_0_0", "n_3_0_0", "s_4_0_0"])
        self.assertEqual([[float(v) for v in row[:4]] + row[4:] for row in rows],
                         [[1000001, 2147483620, 2147483621, -2147483648, "x"],
                          [1000002, -2147483647, 5, 5, "$HOME `pwd'"]])
        subprocess.run(["extract_metadata", "data.dta", "data.json"], cwd=self.work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(self.path("data.json")) as handle:
            labels = [v.get("label") for v in json.load(handle)["variables"]]
        self.assertEqual(labels, ["Encoded anonymised participant ID", "Long", "Beyond",
                                  stata_text(hostile), stata_text(hostile)])
        self.assertEqual(stata_text(hostile), "Says yes & its $ HOME $ {x} pwd caf end\\")

    def test_columns_whose_names_come_out_alike_keep_their_own(self):
        # Names alike from different columns, and dates whose new variables
        # would be alike once cut to Stata's 32 characters.
        x30 = "x" * 30
        columns = [column("eid", 11), column("7-0.0", 11, 1), column("7_0_0", 11, 2),
                   column("53-0.0", 51, 3), column("53_0_0", 51, 4), column(x30, 51, 5),
                   column(x30[1:] + "y", 51, 6)]
        head = dataset(columns, [], npids=None)
        self.write("data.tab", head + b"@[7&i#c0=1&i#c1=2&i#c2=3&d#c3=2010-01-05&d#c4=2011-02-06"
                   b"&d#c5=2012-03-07&d#c6=2013-04-08]\nX[1&i#npids=1]\n")
        status, out = run(["data.tab", "stata"], cwd=self.work)
        self.assertEqual(status, 0, out)
        names = ["n_eid", "n_7_0_0", "n_7_0_0_2", "s_53_0_0", "s_53_0_0_2", "s_" + x30,
                 "s_" + x30[1:] + "y"]
        done = subprocess.run(["readstat", "data.raw", "data.dct", "-"], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read_csv(done.stdout.decode("ascii"), names), [
            ["1", "2", "3", "05Jan2010", "06Feb2011", "07Mar2012", "08Apr2013"]])
        # Each date's new variable has a name of its own, within 32 characters.
        commands = self.read("data.do").decode("ascii")
        made = re.findall(r"^gen double (\S+) = date\((\S+),", commands, re.M)
        self.assertEqual(made, [("ts_53_0_0", "s_53_0_0"), ("ts_53_0_0_2", "s_53_0_0_2"),
                                ("ts_" + x30[:29], "s_" + x30),
                                ("ts_" + x30[:27] + "_2", "s_" + x30[1:] + "y")])
        with open(self.path("data.log"), "rb") as log:
            self.assertTrue(log.read().endswith((
                "\n* column 7_0_0: renamed n_7_0_0_2, its name n_7_0_0 is taken by column 7-0.0"
                "\n* column 53_0_0: renamed s_53_0_0_2, its name s_53_0_0 is taken by column 53-0.0"
                "\n* column %sy: renamed ts_%s_2, its name ts_%s is taken by column %s"
                % (x30[1:], x30[:27], x30[:29], x30)).encode()))

    def test_format_is_listed_in_its_place_and_ignores_case(self):
        entries = self.format_entries()
        self.assertEqual([name for _, name, _ in entries], FORMATS)
        self.assertIn((4, "stata", "Suitable for Stata statistical analysis package"), entries)
        self.assertConvertsByEachName(["STATA", "Stata"], "data.tab",
                                      ["data.raw", "data.dct", "data.do"])


class StataFailureTest(FailureTest):
    """Each failure in its own run: the text printed, status 1, and no file
    under a final name."""

    def assertNoOutput(self):
        super().assertNoOutput("data.raw", "data.dct", "data.do")

    def test_data_file_write_failure(self):
        # Lines of 5 + 151 characters and a newline, sent to the file a
        # megabyte at a time: a write past the 64 kB limit fails inside the
        # line that fills the first megabyte, or, where the data are
        # shorter, as the data file is closed.
        columns = [column("eid", 11), column("1-0.0", 41, 1, title="Text")]
        line = 157
        first_write = -(-OUTPUT_BUFFER_BYTES // line)
        for records, failure in [(600, b"Error writing to data.raw\n"),
                                 (first_write + 300,
                                  b"Error writing %d[s_1_0_0]\n" % (1000 + first_write - 1))]:
            with self.subTest(records=records):
                self.write("data.tab", dataset(columns, [{0: 1000 + k, 1: "x" * 150}
                                                         for k in range(records)]))
                self.assertEqual(self.failure("data.tab", "stata", preexec_fn=limit_file_size),
                                 failure)
                self.assertNoOutput()

    def test_dictionary_write_failure_leaves_no_do_file(self):
        columns = [column("%d-0.0" % j, 11, j, title="Label %d " % j + "y" * 200)
                   for j in range(1, 400)]
        self.write("data.tab", dataset(columns, [dict((j, 1) for j in range(399))]))
        self.assertEqual(self.failure("data.tab", "stata", preexec_fn=limit_file_size),
                         b"Error writing to data.dct\n")
        self.assertNoOutput()

    def test_do_file_write_failure(self):
        # A short dictionary; value labels of more than 64 kB.
        codings = "&".join(
            "R#e%d=[26&i#coded_as=11&i#structure=1&i#nmembers=23%s]" % (cid, "".join(
                "&R#c%d=[2&i#va=%d&s#mn=%s]" % (k, k, "m" * 1000) for k in range(23)))
            for cid in (1, 2, 3))
        self.write("encoding.kez", "[3&%s]" % codings)
        columns = [column("%d-0.0" % j, 11, j, eid=j) for j in (1, 2, 3)]
        self.write("data.tab", dataset(columns, [{0: 1, 1: 1, 2: 1}]))
        self.assertEqual(self.failure("data.tab", "stata", preexec_fn=limit_file_size),
                         b"Error writing to data.do\n")
        self.assertNoOutput()

    def test_dataset_without_records(self):
        self.write("data.tab", dataset([column("eid", 11), column("1-0.0", 41, 1)], []))
        self.assertEqual(self.failure("data.tab", "stata"), b"Not ready to start\n")
        self.assertNoOutput()

    def test_output_that_would_replace_the_input(self):
        copy_fixture("script_dataset.tab", self.work, "data.raw")
        self.assertEqual(self.failure("data.raw", "stata"),
                         b"FAILURE, unable to create data.raw" + REPLACES_INPUT + b"\n")
        with open(self.path("data.raw"), "rb") as handle:
            self.assertEqual(handle.read(), fixture.dataset_bytes())


if __name__ == "__main__":
    unittest.main()
