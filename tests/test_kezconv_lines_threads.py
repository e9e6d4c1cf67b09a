"""A record line over the reader's limit (49,999,999 bytes with the newline)
is refused whole, whatever bytes it holds, on one thread (KEZ_THREADS=1) and
on worker threads (KEZ_THREADS=4): no part of it is read as a further line."""
import os
import unittest

import kezconv_dataset as ds
import progtest
from kezconv_run import run

LIMIT = 49999999  # bytes of a line, its newline included
SMUGGLED = b"@" + ds.tree([("i", "c0", 99)]).encode() + b"\n"


def record(value):
    return b"@" + ds.tree([("i", "c0", value)]).encode() + b"\n"


def over_long_line(nul_at, after):
    """A record line with a NUL at offset nul_at (the last offset that fits
    is LIMIT - 1, that of the newline) and the bytes after it."""
    start = b"@[2&i#c0=3&s#c1="
    line = start + b"a" * (nul_at - len(start) - 1) + b"]"
    return line + b"\0" + after


class OverLongLineTest(progtest.WorkDirTest):

    def convert(self, threads):
        env_before = os.environ.get("KEZ_THREADS")
        os.environ["KEZ_THREADS"] = threads
        try:
            return run(["d.tab", "csv"], cwd=self.work)
        finally:
            if env_before is None:
                del os.environ["KEZ_THREADS"]
            else:
                os.environ["KEZ_THREADS"] = env_before

    def test_no_part_of_the_line_becomes_a_record(self):
        columns = [ds.column("eid", 11), ds.column("1-0.0", 41, fid=1)]
        cases = [
            ("NUL in the last byte that fits, a record after it",
             over_long_line(LIMIT - 1, SMUGGLED)),
            ("NUL in the last byte that fits, one byte over", over_long_line(LIMIT - 1, b"\n")),
            ("NUL early, a record beyond the limit",
             over_long_line(100, b"b" * LIMIT + b"\0" + SMUGGLED)),
        ]
        head = ds.dataset(columns, [], npids=None)
        for name, line in cases:
            self.write("d.tab", head + record(1) + line + record(4) + b"X[1&i#npids=3]\n")
            for threads in ["1", "4"]:
                with self.subTest(case=name, threads=threads):
                    if os.path.exists(self.path("d.csv")):
                        os.remove(self.path("d.csv"))
                    status, out = self.convert(threads)
                    self.assertEqual(status, 1, out[-300:])
                    self.assertIn(b"\nValidity error: Input line 3 is longer than 49999999 bytes",
                                  out)
                    self.assertIn(b"\nRead 1 rows\n1/-1 data rows processed", out)
                    self.assertFalse(os.path.exists(self.path("d.csv")))
                    self.assertEqual([n for n in os.listdir(self.work) if ".tmp" in n], [])


if __name__ == "__main__":
    unittest.main()
