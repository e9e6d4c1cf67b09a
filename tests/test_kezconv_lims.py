"""kezconv lims: the XML order file, its order types and column checks, and
values that would break XML, checked with xmllint and Python's expat-based
parser."""
import os
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import progtest
from kezconv_dataset import column, dataset
from kezconv_run import copy_fixture, run

PID = column("pid", 41)
GROUP = column("group", 11)


def order_head(order_type, stage_ver, version="2.1", run_type=0):
    return ('<?xml version="1.0" ?>\n<ORDER>\n <ORDER_ID>12345</ORDER_ID>'
            "\n <ORDER_TYPE>%s</ORDER_TYPE>\n <ORDER_TYPE_INDEX>%d</ORDER_TYPE_INDEX>"
            "\n <QUVA>\n  <PLUV_SIG>%s</PLUV_SIG>\n  <BASKET_ID>2001</BASKET_ID>"
            "\n  <RUN_ID>77</RUN_ID>\n  <RUN_TYPE>%d</RUN_TYPE>\n </QUVA>"
            % (order_type, stage_ver, version, run_type)).encode()


class LimsTest(progtest.WorkDirTest):

    def convert(self, content):
        self.write("d.tab", content)
        return run(["d.tab", "lims"], cwd=self.work)

    def assertWellFormed(self, name="d.xml"):
        done = subprocess.run(["xmllint", "--noout", self.path(name)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    def order(self, records, version):
        """The order file, well-formed and parsed, of the pid and group records
        of a dataset with groups whose extraction version is the text given."""
        status, out = self.convert(dataset([PID, GROUP], records, groups=True,
                                           header=[("s", "ver", version)]))
        self.assertEqual(status, 0, out)
        self.assertWellFormed()
        order = ElementTree.parse(self.path("d.xml")).getroot()
        self.assertEqual(order.find("QUVA/PLUV_SIG").text, version)
        return order

    def test_order_types_by_application_stage(self):
        records = [{0: "P1"}, {0: "P2"}]
        participants = (b"\n <PARTICIPANT>\n  <PID>P1</PID>\n </PARTICIPANT>"
                        b"\n <PARTICIPANT>\n  <PID>P2</PID>\n </PARTICIPANT>\n</ORDER>")
        for stage, order_type in [(0, "PAO"), (1, "MAO"), (2, "AAO"), (5, "ERROR-UNKNOWN"),
                                  (-1, "ERROR-UNKNOWN")]:
            with self.subTest(stage=stage):
                header = [("i", "app_stage", stage), ("i", "stage_ver", 2)]
                status, out = self.convert(dataset([PID], records, header=header))
                self.assertEqual(status, 0, out)
                self.assertEqual(self.read("d.xml"), order_head(order_type, 2) + participants)
                warning = b"\nWarning, ORDER_TYPE/AppStage unrecognised"
                self.assertEqual(warning in out, order_type == "ERROR-UNKNOWN", out)
                self.assertTrue(out.endswith(
                    b'\nOutput data file: "d.xml"' + (warning if stage not in (0, 1, 2) else b"")
                    + b"\nStarting data processing\nRead 2 rows\n2/2 data rows processed"
                      b"\nOutput finished\n"), out)
                self.assertWellFormed()

    def test_groups_and_a_second_column_without_them(self):
        status, out = self.convert(dataset([PID, GROUP], [{0: "P1", 1: 3}], groups=True))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.xml"), order_head("AAO", 1) + (
            b"\n <PARTICIPANT>\n  <PID>P1</PID>\n  <GROUP>3</GROUP>\n </PARTICIPANT>\n</ORDER>"))
        # Without groups a second column passes and is not written.
        status, out = self.convert(dataset([PID, column("other", 11)], [{0: "P1", 1: 3}]))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.xml"), order_head("AAO", 1) + (
            b"\n <PARTICIPANT>\n  <PID>P1</PID>\n </PARTICIPANT>\n</ORDER>"))

    def test_no_records(self):
        status, out = self.convert(dataset([PID], []))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.xml"), order_head("AAO", 1) + b"\n</ORDER>")
        self.assertWellFormed()

    def test_columns_that_make_no_order_leave_no_file(self):
        cases = [
            ([PID, GROUP, column("x", 11)], False, b"Dataset is not suitable for lims format"),
            ([column("eid", 11)], False, b"Fields not suitable for lims format"),
            ([GROUP, PID], True, b"Fields not suitable for lims format"),
            ([PID], True, b"Fields not suitable for lims format"),
            ([PID, column("grp", 11)], True, b"Fields not suitable for lims format"),
        ]
        for columns, groups, failure in cases:
            with self.subTest(failure=failure, columns=len(columns), groups=groups):
                status, out = self.convert(dataset(columns, [{0: "P1"}], groups=groups))
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(b"\nOutput failure: " + failure + b"\n"), out)
                self.assertNotIn(b"Output data file", out)
                self.assertFalse(os.path.exists(self.path("d.xml")))

    def test_hostile_values_give_well_formed_xml(self):
        records = [{0: "a&b<c>]]>", 1: "g\x1b\x7f"}, {0: b"caf\xe9 \xed\xa0\x80", 1: 2},
                   {0: "\u00e9\u20ac\U0001F600", 1: 7}]
        order = self.order(records, "v<1> & </PLUV_SIG>")
        self.assertEqual([p.findtext("PID") for p in order.findall("PARTICIPANT")],
                         ["a&b<c>]]>", "caf\ufffd \ufffd\ufffd\ufffd",
                          "\u00e9\u20ac\U0001F600"])
        self.assertEqual([p.findtext("GROUP") for p in order.findall("PARTICIPANT")],
                         ["g\ufffd\ufffd", "2", "7"])

    def test_line_ends_and_tabs_read_back_as_written(self):
        # A reader turns a raw CR (alone or before a LF) into a LF; tabs and
        # LFs stand in character data as they are.
        texts = ["a\rb", "c\r\nd", "e\nf", "\tg\t", "\r"]
        order = self.order([{0: text, 1: k} for k, text in enumerate(texts)], "v\r\n2")
        self.assertEqual([p.findtext("PID") for p in order.findall("PARTICIPANT")], texts)
        self.assertIn(b"<PID>c&#13;\nd</PID>", self.read("d.xml"))

    def test_a_missing_identifier_fails_the_run(self):
        status, out = self.convert(dataset([PID], [{0: "P1"}, {}]))
        self.assertEqual(status, 1)
        self.assertIn(b'\nRosetta error: ROSETTA Error: member "c0" not found', out)
        self.assertTrue(out.endswith(b"\nConversion terminated due to 1 validity errors.\n"), out)
        self.assertFalse(os.path.exists(self.path("d.xml")))

    def test_sample_order(self):
        copy_fixture("sample_lims.tab", self.work)
        status, out = run(["sample_lims.tab", "lims"], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertWellFormed("sample_lims.xml")
        order = ElementTree.parse(self.path("sample_lims.xml")).getroot()
        self.assertEqual(order.findtext("ORDER_TYPE"), "MAO")
        self.assertEqual([(p.findtext("PID"), p.findtext("GROUP"))
                          for p in order.findall("PARTICIPANT")],
                         [("P5000012", "1"), ("P5000024", "2"), ("P5000036", "1")])


if __name__ == "__main__":
    unittest.main()
