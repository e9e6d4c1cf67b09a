"""kezconv end to end: the csv and txt outputs of a fixture dataset, the log,
the messages, and what each kind of failure prints, leaves and exits with."""
import contextlib
import csv
import os
import resource
import signal
import threading
import unittest

import progtest
from kezconv_run import READ_BY_THE_RUN, REPLACES_INPUT, copy_fixture, mask_log, run

COLUMNS = ["eid", "31-0.0", "34-0.0", "50-0.0", "53-0.0", "54-0.0", "20001-0.0", "41200-0.0",
           "41201-0.0", "100-0.0", "200-0.0", "300-0.0"]
# The values of conv_dataset.tab as the formats show them ("" where a record
# has no member, or where the value type is not one the formats write).
VALUES = [
    ["1000001", "1", "1956", "172.5", "2008-03-14", "2008-03-14T09:05:30", "1044",
     'He said "no", then\nleft\r\tback', '0.1\t0.2\t"x"', "UNHANDLED", "42", ""],
    [""] * 12,
    ["1000003", "", "1960", "-0.25", "", "", "", "caf\u00e9, cr\u00e8me", "", "", "", ""],
    ["1000004", "", "", "1e+20", "1999-12-31", "", "", "", "", "", "", ""],
]
# The caveat of the fixture's column of a value type no format writes.
UNCONVERTED = "column 300-0.0: values of type 999 are not converted"
WARNINGS_LINE = b"\n1 warning messages were generated - see logfile."


def log_text(cwd, input_name, columns=12, warnings=(UNCONVERTED,)):
    lines = [b"kez_conv logfile, exe-comp<STAMP>",
             b"Current path: " + os.path.realpath(cwd).encode(),
             b'Opened input file "%s"' % input_name.encode(),
             b"PLUV header processed", b"Version: 2.1",
             b"Application 12345, Basket 2001, Run 77, type=0",
             b"Number of data columns %d" % columns, b"Time required: <T>",
             b"%d warning messages were generated." % len(warnings)]
    lines += [b"* " + w.encode() for w in warnings]
    return b"\n".join(lines)


def success_output(base, suffix, rows=4, expected=4, columns=12, fields=11, log=None,
                   warnings=WARNINGS_LINE):
    return (b'\nOpened logfile "%s.log"' % (log or base).encode()
            + b"\n%d distinct data fields (%d columns) present in dataset" % (fields, columns)
            + b'\nField list output to "fields.kez"'
            + b"\nHeaders loaded for %d columns" % columns
            + b'\nOutput data file: "%s.%s"' % (base.encode(), suffix.encode())
            + b"\nStarting data processing\nRead %d rows" % rows
            + b"\n%d/%d data rows processed" % (rows, expected)
            + warnings + b"\nOutput finished\n")


def header_line():
    with open(progtest.data("conv_dataset.tab"), "rb") as fixture:
        return fixture.readline()


def limit_file_size():
    # Writes past 64 kB then fail with EFBIG, as on a full disk.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))


class ConversionTest(progtest.WorkDirTest):

    def convert(self, fmt, *flags, name="conv_dataset.tab", **kwargs):
        copy_fixture("conv_dataset.tab", self.work, name)
        return run([name, fmt] + list(flags), cwd=self.work, **kwargs)

    def assertOnly(self, *names):
        self.assertEqual(sorted(os.listdir(self.work)), sorted(names))

    def test_csv_matches_the_expected_file_and_reads_back(self):
        status, out = self.convert("csv")
        self.assertEqual((status, out), (0, success_output("conv_dataset", "csv")))
        with open(progtest.data("conv_dataset.csv"), "rb") as expected:
            self.assertEqual(self.read("conv_dataset.csv"), expected.read())
        with open(self.path("conv_dataset.csv"), newline="", encoding="utf-8") as handle:
            rows = list(csv.reader(handle, strict=True))
        self.assertEqual(rows, [COLUMNS] + VALUES)
        self.assertOnly("conv_dataset.tab", "conv_dataset.csv", "conv_dataset.log", "fields.kez")

    def test_txt_matches_the_expected_file_one_line_per_participant(self):
        status, out = self.convert("txt")
        self.assertEqual((status, out), (0, success_output("conv_dataset", "txt")))
        written = self.read("conv_dataset.txt")
        with open(progtest.data("conv_dataset.txt"), "rb") as expected:
            self.assertEqual(written, expected.read())
        lines = written.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual([line.split("\t") for line in lines[:-1]], [COLUMNS] + [
            [v.replace("\t", " ").replace("\n", " ").replace("\r", " ") for v in row]
            for row in VALUES])

    def test_log_and_field_list(self):
        self.assertEqual(self.convert("csv")[0], 0)
        self.assertEqual(mask_log(self.read("conv_dataset.log")),
                         log_text(self.work, "conv_dataset.tab"))
        self.assertEqual(self.read("fields.kez"),
                         b"31\n34\n50\n53\n54\n20001\n41200\n41201\n100\n200\n300")

    def test_format_name_ignores_case(self):
        for fmt in ["CSV", "Csv", "TxT"]:
            with self.subTest(fmt=fmt):
                status, out = self.convert(fmt)
                self.assertEqual((status, out),
                                 (0, success_output("conv_dataset", fmt.lower())))

    def test_output_base_flag_leaves_the_log_name(self):
        os.mkdir(self.path("out"))
        status, out = self.convert("csv", "-oout/result")
        self.assertEqual((status, out), (0, success_output("out/result", "csv",
                                                           log="conv_dataset")))
        self.assertEqual(os.listdir(self.path("out")), ["result.csv"])
        self.assertTrue(os.path.exists(self.path("conv_dataset.log")))

    def test_single_field_and_lists_select_columns(self):
        self.write("incl.txt", "  34 and more\n31\n31\n-5\n0\nwords\n")
        self.write("excl.txt", "41200\n")
        cases = [
            (["-s31"], ["eid", "31-0.0"]),
            (["-S31"], ["eid", "31-0.0"]),
            (["-s50", "-s31"], ["eid", "31-0.0"]),
            (["-iincl.txt"], ["eid", "31-0.0", "34-0.0"]),
            (["-Xexcl.txt"], [c for c in COLUMNS if c != "41200-0.0"]),
            (["-g5"], COLUMNS),
        ]
        for flags, columns in cases:
            with self.subTest(flags=flags):
                self.assertEqual(self.convert("csv", *flags)[0], 0)
                with open(self.path("conv_dataset.csv"), newline="") as handle:
                    rows = list(csv.reader(handle))
                self.assertEqual(rows[0], columns)
                self.assertEqual(len(rows), 5)
                self.assertEqual([row[0] for row in rows[1:]],
                                 ["1000001", "", "1000003", "1000004"])

    def test_inclusion_list_messages(self):
        self.write("incl.txt", "31\n31\n-5\n0\n48\n")
        status, out = self.convert("csv", "-iincl.txt")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(
            b"\nWarning : field 31 multiply flagged for inclusion\nWarning : invalid field -5"
            b"\nFlagged 2 fields for inclusion\nOpened logfile"), out[:300])

    def test_no_records_and_one_column(self):
        head = header_line()
        one = (b'PLUV[7&i#app_id=1&i#basket=2&i#run=3&i#run_type=1&s#ver=v&i#nfields=1'
               b'&R#f0=[5&s#nam=eid&s#ing=id&i#trt=11&i#ins=-1&i#arr=-1]]\n')
        cases = [
            (head + b"X[1&i#npids=0]\n", b"", b""),
            (one + b"@[1&i#c0=5]\n@[0]\n@[1&s#c0=x%2Cy]\nX[1&i#npids=3]\n",
             b'"5"\n""\n"x,y"\n', b"5\n\nx,y\n"),
        ]
        for content, csv_rows, txt_rows in cases:
            with self.subTest(content=content[-40:]):
                self.write("d.tab", content)
                for fmt, rows in [("csv", csv_rows), ("txt", txt_rows)]:
                    self.assertEqual(run(["d.tab", fmt], cwd=self.work)[0], 0)
                    written = self.read("d." + fmt)
                    header = written.split(b"\n", 1)[0]
                    self.assertEqual(written, header + b"\n" + rows)
        self.assertEqual(self.read("d.csv"), b'"eid"\n"5"\n""\n"x,y"\n')

    def test_progress_lines_on_many_records(self):
        header = header_line()
        lines = [header] + [b"@[2&i#c0=%d&i#c2=1950]\n" % i for i in range(20005)]
        self.write("many.tab", b"".join(lines) + b"X[1&i#npids=20005]\n")
        status, out = run(["many.tab", "csv"], cwd=self.work)
        self.assertEqual(status, 0)
        self.assertIn(b"\nStarting data processing\nDone  10,000\nDone  20,000\nRead 20005 rows"
                      b"\n20005/20005 data rows processed" + WARNINGS_LINE
                      + b"\nOutput finished\n", out)
        with open(self.path("many.csv"), "rb") as handle:
            self.assertEqual(handle.read().count(b"\n"), 20006)


class OutputNamingTest(progtest.WorkDirTest):
    """Output base and log name from the input name: only the last component of
    the path is searched for the extension."""

    def test_names_beside_the_input(self):
        # input as given, working directory, output base as printed, then the
        # output and log files relative to the test directory
        cases = [
            ("data.tab", ".", "data", "data.csv", "data.log"),
            ("data", ".", "data.out", "data.out.csv", "data.log"),
            ("data.", ".", "data", "data.csv", "data.log"),
            ("y.z/data", ".", "y.z/data.out", "y.z/data.out.csv", "y.z/data.log"),
            ("y.z/data.tab", ".", "y.z/data", "y.z/data.csv", "y.z/data.log"),
            ("./data", ".", "./data.out", "data.out.csv", "data.log"),
            ("../data", "sub", "../data.out", "data.out.csv", "data.log"),
            ("a.b.c", ".", "a.b", "a.b.csv", "a.b.log"),
            ("y.z/.hidden.tab", ".", "y.z/.hidden", "y.z/.hidden.csv", "y.z/.hidden.log"),
        ]
        os.makedirs(self.path("y.z"))
        os.makedirs(self.path("sub"))
        for input_name, cwd, base, output, log in cases:
            with self.subTest(input=input_name):
                where = os.path.normpath(os.path.join(self.path(cwd), input_name))
                copy_fixture("conv_dataset.tab", os.path.dirname(where),
                             os.path.basename(where))
                status, out = run([input_name, "csv"], cwd=self.path(cwd))
                self.assertEqual(status, 0, out)
                self.assertIn(b'\nOutput data file: "%s.csv"' % base.encode(), out)
                self.assertTrue(os.path.isfile(self.path(output)), output)
                self.assertTrue(os.path.isfile(self.path(log)), log)
                os.remove(self.path(output))
                os.remove(self.path(log))
                os.remove(where)

    def test_name_that_is_only_an_extension_is_refused(self):
        for name in [".profile", "y/.profile"]:
            with self.subTest(name=name):
                os.makedirs(self.path("y"), exist_ok=True)
                copy_fixture("conv_dataset.tab", self.work, name)
                status, out = run([name, "csv"], cwd=self.work)
                self.assertEqual((status, out), (
                    1, b"\nOutput failure: Input filename cannot begin with . unless another"
                       b" . is present later in name.\n"))
                self.assertLessEqual(set(os.listdir(self.work)), {".profile", "y"})
                self.assertLessEqual(set(os.listdir(self.path("y"))), {".profile"})


class FailureTest(progtest.WorkDirTest):
    """Each kind of failure, each in its own process: what it prints, its exit
    status, and that no output is left under the final name."""

    def dataset(self, name="data.tab", records=None, trailer=b"X[1&i#npids=4]\n"):
        if records is None:
            return copy_fixture("conv_dataset.tab", self.work, name)
        return self.write(name, header_line() + b"".join(records) + trailer)

    def assertNoOutput(self, *names):
        for name in names:
            self.assertFalse(os.path.exists(self.path(name)), name)
        leftovers = [n for n in os.listdir(self.work) if ".tmp" in n]
        self.assertEqual(leftovers, [])

    def assertLogEndsAsTheConsole(self, out, log="data.log"):
        """The log's last line is the line the run ended with on the console."""
        last = out.rstrip(b"\n").rsplit(b"\n", 1)[-1]
        self.assertTrue(last, out)
        written = self.read(log)
        self.assertTrue(written.endswith(b"\n" + last), (last, written[-300:]))
        return written

    def test_missing_input(self):
        status, out = run(["data.tab", "csv"], cwd=self.work)
        self.assertEqual((status, out), (
            1, b'\nOpened logfile "data.log"\nOutput failure: Failed to open input file'
               b' "data.tab"\n'))
        self.assertEqual(mask_log(self.read("data.log")), b"kez_conv logfile, exe-comp<STAMP>"
                         b"\nCurrent path: " + os.path.realpath(self.work).encode()
                         + b'\nOutput failure: Failed to open input file "data.tab"')

    def test_log_that_cannot_be_opened(self):
        self.dataset()
        os.mkdir(self.path("data.log"))
        status, out = run(["data.tab", "csv"], cwd=self.work)
        self.assertEqual((status, out),
                         (1, b'\nOutput failure: Failed to open logfile "data.log"\n'))
        status, out = run(["nodir/data.tab", "csv"], cwd=self.work)
        self.assertEqual((status, out),
                         (1, b'\nOutput failure: Failed to open logfile "nodir/data.log"\n'))
        self.assertNoOutput("data.csv", "fields.kez")

    def test_log_replaces_a_link_at_its_name_and_leaves_what_it_leads_to(self):
        self.dataset()
        self.write("victim", b"keep me\n")
        plants = [("symbolic link", lambda: os.symlink("victim", self.path("data.log"))),
                  ("hard link", lambda: os.link(self.path("victim"), self.path("data.log"))),
                  ("dangling link", lambda: os.symlink("planted", self.path("data.log")))]
        for kind, plant in plants:
            with self.subTest(kind=kind):
                if os.path.lexists(self.path("data.log")):
                    os.remove(self.path("data.log"))
                plant()
                status, out = run(["data.tab", "csv"], cwd=self.work)
                self.assertEqual(status, 0, out)
                self.assertEqual(self.read("victim"), b"keep me\n")
                self.assertFalse(os.path.exists(self.path("planted")))
                self.assertFalse(os.path.islink(self.path("data.log")))
                self.assertEqual(os.stat(self.path("data.log")).st_nlink, 1)
                self.assertTrue(self.read("data.log").startswith(b"kez_conv logfile"))

    def test_incomplete_dataset_is_told_among_the_last_lines(self):
        records = [b"@[1&i#c0=1]\n", b"@[1&i#c0=2]\n"]
        cases = [
            (b"", -1, b"No trailer line: the dataset ends after 2 records and may be incomplete"),
            (b"X[1&i#npids=5]\n", 5, b"Trailer gives 5 participants but 2 records were read"),
        ]
        for trailer, expected, caveat in cases:
            with self.subTest(caveat=caveat):
                self.dataset(records=records, trailer=trailer)
                status, out = run(["data.tab", "csv"], cwd=self.work)
                self.assertEqual(status, 0, out)
                self.assertTrue(out.endswith(
                    b"\n2/%d data rows processed\n%s\n2 warning messages were generated - see"
                    b" logfile.\nOutput finished\n" % (expected, caveat)), out[-300:])
                self.assertIn(b"\n* " + caveat, self.read("data.log"))

    def test_input_is_never_replaced_by_its_log_or_output(self):
        # (the input's name, the format, its dataset, the text the run ends with)
        for name, fmt, fixture, text in [
                ("data.log", "csv", "conv_dataset.tab",
                 b'Failed to open logfile "data.log"' + READ_BY_THE_RUN),
                ("data.csv", "csv", "conv_dataset.tab",
                 b"FAILURE, unable to open output file data.csv" + REPLACES_INPUT),
                ("data.txt", "txt", "conv_dataset.tab",
                 b"FAILURE, unable to open output file data.txt" + REPLACES_INPUT),
                ("data.html", "docs", "conv_dataset.tab",
                 b"FAILURE, unable to open document file data.html" + REPLACES_INPUT),
                ("data.xml", "lims", "sample_lims.tab",
                 b"FAILURE, unable to open output file data.xml" + REPLACES_INPUT),
                ("data.bulk", "bulk", "sample_bulk.tab",
                 b"FAILURE, unable to open output file data.bulk" + REPLACES_INPUT)]:
            with self.subTest(name=name):
                path = copy_fixture(fixture, self.work, name)
                with open(path, "rb") as handle:
                    before = handle.read()
                status, out = run([name, fmt], cwd=self.work)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(b"\nOutput failure: " + text + b"\n"), out)
                with open(path, "rb") as handle:
                    self.assertEqual(handle.read(), before)
                os.remove(path)

    def test_a_pipe_is_refused_as_it_cannot_be_read_from_its_start_again(self):
        # Every format reads the input again from its start after the header.
        with open(progtest.data("conv_dataset.tab"), "rb") as fixture:
            content = fixture.read()
        os.mkfifo(self.path("data.tab"))

        def feed():
            with contextlib.suppress(BrokenPipeError), open(self.path("data.tab"), "wb") as pipe:
                pipe.write(content)
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        status, out = run(["data.tab", "csv"], cwd=self.work)
        if feeder.is_alive():
            # A run that never opened the pipe leaves the feeder waiting for
            # a reader: one that reads nothing lets it go.
            os.close(os.open(self.path("data.tab"), os.O_RDONLY | os.O_NONBLOCK))
        feeder.join(timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(status, 1)
        self.assertIn(b"\nValidity error: failed to rewind input\n", out)
        self.assertTrue(out.endswith(b"\nConversion terminated due to 1 validity errors.\n"), out)
        self.assertNoOutput("data.csv")

    def test_output_that_cannot_be_created(self):
        self.dataset()
        status, out = run(["data.tab", "csv", "-onodir/result"], cwd=self.work)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(
            b'\nOutput data file: "nodir/result.csv"\n0/-1 data rows processed' + WARNINGS_LINE
            + b"\nOutput failure: FAILURE, unable to open output file nodir/result.csv\n"), out)
        self.assertLogEndsAsTheConsole(out)

    def test_write_error_leaves_no_output_and_keeps_an_older_one(self):
        self.write("data.csv", b"older result\n")
        big = b"@[2&i#c0=1&s#c7=" + b"x" * 4000 + b"]\n"
        self.dataset(records=[big] * 100, trailer=b"X[1&i#npids=100]\n")
        for fmt in ["csv", "txt"]:
            with self.subTest(fmt=fmt):
                status, out = run(["data.tab", fmt], cwd=self.work, preexec_fn=limit_file_size)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(
                    b"\nOutput failure: FAILURE, unable to write output file data.%s\n"
                    % fmt.encode()), out[-300:])
                self.assertNoOutput("data.txt")
                self.assertLogEndsAsTheConsole(out)
        with open(self.path("data.csv"), "rb") as handle:
            self.assertEqual(handle.read(), b"older result\n")

    def test_record_that_does_not_parse_ends_with_the_validity_summary(self):
        self.dataset(records=[b"@[1&i#c0=1]\n", b"@[2&i#c0=2]\n", b"@[1&i#c0=3]\n"])
        status, out = run(["data.tab", "csv"], cwd=self.work)
        self.assertEqual(status, 1)
        self.assertIn(b"\nRosetta error: ROSETTA Error: ", out)
        self.assertIn(b"\nValidity error: ROSETTA Error: ", out)
        self.assertIn(b"\nRead 1 rows\n1/-1 data rows processed", out)
        self.assertRegex(out, rb"\nConversion terminated due to \d+ validity errors\.\n\Z")
        self.assertNotIn(b"Output finished", out)
        self.assertNoOutput("data.csv")
        log = self.assertLogEndsAsTheConsole(out)
        self.assertIn(b"\nInvalid deserialization in getInputData\n", log)
        # The errors that ended it, as the console showed them.
        self.assertRegex(log, rb"\n\* [^\n]*(\nValidity error: ROSETTA Error: "
                              rb"[^\n]*)+\nConversion terminated due to \d+ validity errors\.\Z")

    def test_rejected_header_ends_at_once(self):
        errors = b'\nValidity error: ROSETTA Error: member "ver" not found'
        cases = [
            (b"", b"", b"\nNo contents"),
            (b"PLUV [0]\n", b"", b"\nInvalid input, PLUV header missing"),
            (b"PLUV[0]\n", errors, b"\nInvalid header contents"),
        ]
        for content, logged_errors, message in cases:
            with self.subTest(content=content):
                self.write("data.tab", content)
                status, out = run(["data.tab", "csv"], cwd=self.work)
                self.assertEqual(status, 1)
                self.assertTrue(out.startswith(b'\nOpened logfile "data.log"'), out)
                self.assertTrue(out.endswith(message), out)
                self.assertEqual(mask_log(self.read("data.log")),
                                 b"kez_conv logfile, exe-comp<STAMP>\nCurrent path: "
                                 + os.path.realpath(self.work).encode()
                                 + b'\nOpened input file "data.tab"' + logged_errors + message)
                self.assertNoOutput("data.csv")

    def test_checks_after_the_header(self):
        head = header_line()
        cases = [
            (head.replace(b"i#nfields=12", b"i#nfields=0"), b"num_cols not positive"),
            (head.replace(b"i#run_type=0", b"i#run_type=4"),
             b"Invalid run-type (4) for conversion"),
            (head.replace(b"i#run_type=0", b"i#run_type=-2"),
             b"Invalid run-type (-2) for conversion"),
        ]
        for content, reason in cases:
            with self.subTest(reason=reason):
                self.write("data.tab", content + b"@[1&i#c0=1]\n")
                status, out = run(["data.tab", "csv"], cwd=self.work)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(b"\nValidity error: " + reason
                                             + b"\nDataset invalid"), out)
                self.assertTrue(self.read("data.log").endswith(
                    b"\nValidity error: " + reason + b"\nDataset invalid"))
                self.assertNoOutput("data.csv")


if __name__ == "__main__":
    unittest.main()
