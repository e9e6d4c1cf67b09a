"""kezconv bulk: the list of bulk datafile identifiers, which values are
listed, the column tests, and what a refused dataset leaves."""
import os
import unittest

import progtest
from kezconv_dataset import column, dataset
from kezconv_run import copy_fixture, run

EID = column("eid", 901)
ECG = column("123-2.0", 41, 123, 2, 0)


class BulkTest(progtest.WorkDirTest):

    def convert(self, content):
        self.write("d.tab", content)
        return run(["d.tab", "bulk"], cwd=self.work)

    def test_only_values_that_name_their_column_are_listed(self):
        values = ["123_2_0", "0123_02_0", "123_2_1", "123_2_0.zip", "123_2", "-123_2_0",
                  "123__2_0", "", "4294967419_2_0", "123_4294967298_0",
                  "1234567890123456789012345678901234567890_2_0"]
        records = [{0: 1000 + i, 1: value} for i, value in enumerate(values)]
        status, out = self.convert(dataset([EID, ECG], records))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.bulk"), b"1000 123_2_0\n1001 0123_02_0\n")
        self.assertTrue(out.endswith(
            b'\nOutput data file: "d.bulk"\nStarting data processing\nRead 11 rows'
            b"\nExtracted 2 bulk datafile identifiers\n11/11 data rows processed"
            b"\nOutput finished\n"), out)

    def test_columns_in_order_and_records_without_eid(self):
        columns = [EID, column("34-0.0", 11, 34, 0, 0), ECG, column("200-0.1", 41, 200, 0, 1)]
        records = [{0: 7, 1: 1950, 2: "123_2_0", 3: "200_0_1"},
                   {1: 1951, 2: "123_2_0", 3: "200_0_1"},   # no eid: nothing listed
                   {0: 8, 3: "200_0_1"},
                   {0: 9, 2: "200_0_1", 3: "123_2_0"}]      # each names the other column
        status, out = self.convert(dataset(columns, records))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.bulk"), b"7 123_2_0\n7 200_0_1\n8 200_0_1\n")
        self.assertIn(b"\nExtracted 3 bulk datafile identifiers", out)

    def test_no_records(self):
        status, out = self.convert(dataset([EID, ECG], []))
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("d.bulk"), b"")
        self.assertIn(b"\nExtracted 0 bulk datafile identifiers", out)

    def test_columns_that_make_no_list_leave_no_file(self):
        cases = [
            ([column("eid", 11), ECG], b"FAILURE, eid is not a sequence type"),
            ([ECG, EID], b"FAILURE, eid is not first column"),
            ([column("pid", 901), ECG], b"FAILURE, eid is not first column"),
            ([EID, column("34-0.0", 11, 34, 0, 0)], b"No bulk fields present/specified"),
            ([EID], b"No bulk fields present/specified"),
        ]
        for columns, failure in cases:
            with self.subTest(failure=failure):
                status, out = self.convert(dataset(columns, [{0: 1, 1: "123_2_0"}]))
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(b"\nOutput failure: " + failure + b"\n"), out)
                self.assertNotIn(b"Output data file", out)
                self.assertFalse(os.path.exists(self.path("d.bulk")))

    def test_sample_list(self):
        copy_fixture("sample_bulk.tab", self.work)
        status, out = run(["sample_bulk.tab", "bulk"], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read("sample_bulk.bulk"),
                         b"1000015 20205_2_0\n1000015 20205_3_0\n1000015 20252_2_0"
                         b"\n1000027 20252_2_0\n1000053 20205_2_0\n")


if __name__ == "__main__":
    unittest.main()
