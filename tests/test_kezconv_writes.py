"""How many write(2) calls each kezconv format makes per megabyte of its
outputs, counted with strace: on mounts where every write is a round trip
(SMB shares, SFTP mounts, FUSE drivers) a write per record costs more than
the conversion. Every output file must receive its bytes in pieces of at
least 64 kB, but for its last one."""
import os
import re
import subprocess
import sys
import unittest

import progtest
from kezconv_dataset import column, dataset

RECORDS = 20000
# What every write but the last of an output file must at least carry.
LEAST_PIECE = 64 * 1024
FORMATS = [("csv", [".csv"]), ("txt", [".txt"]), ("sas", [".sd2", ".sas"]),
           ("stata", [".raw", ".dct", ".do"]), ("r", [".tab", ".r"])]
# A write to a staged output (fields.kez, which is no output of a format,
# among them), with the path strace gives its descriptor: "<final
# name>.tmpXXXXXX".
WRITE = re.compile(r"^\d+ +(?:write|writev|pwrite64|pwritev)\(\d+<([^>]*)\.tmp[^>/]{6}>, .*\) = -?\d+",
                   re.M)


def input_dataset():
    """RECORDS participants of integer, real, text, date and date-time
    columns: outputs of 2 to 3 MB, lines of about 120 bytes."""
    columns = [column("eid", 11)] + [
        column("%d-0.0" % (100 + j), trt, 100 + j, 0, 0, title="Column %d" % j)
        for j, trt in enumerate([11, 31, 41, 51, 11, 41, 31, 61])]
    records = []
    for i in range(RECORDS):
        records.append({0: 1000000 + i, 1: i % 977, 2: "%d.%d" % (i % 1000, i % 7),
                        3: "text value %d, with words" % i, 4: "2010-01-%02d" % (1 + i % 28),
                        5: i * 3, 6: "more %d" % (i % 50), 7: "%d.25" % i,
                        8: "2011-02-03T04:05:06"})
    return dataset(columns, records)


@unittest.skipUnless(progtest.strace_works(), "strace is not installed or cannot trace here")
class WritesPerMegabyte(progtest.WorkDirTest):

    def test_every_output_is_written_in_large_pieces(self):
        self.write("ds.pluv", input_dataset())
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # no leak check under strace
        figures = []
        for fmt, suffixes in FORMATS:
            with self.subTest(format=fmt):
                trace = self.path("trace")
                done = subprocess.run(
                    ["strace", "-f", "-qq", "-y", "-o", trace, "-e",
                     "trace=write,writev,pwrite64,pwritev", "-e", "signal=none",
                     progtest.program("kezconv"), "ds.pluv", fmt],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd=self.work, env=env,
                    timeout=progtest.HANG_GUARD_SECONDS)
                self.assertEqual(done.returncode, 0, done.stdout[-2000:])
                self.assertTrue(done.stdout.endswith(b"\nOutput finished\n"), done.stdout[-2000:])
                with open(trace) as handle:
                    written = [os.path.basename(path) for path in WRITE.findall(handle.read())]
                os.unlink(trace)
                counts = [(name, written.count(name), os.path.getsize(self.path(name)))
                          for name in ["ds" + suffix for suffix in suffixes]]
                total_writes = sum(writes for _, writes, _ in counts)
                total_bytes = sum(size for _, _, size in counts)
                figures.append("%s %d writes for %.2f MB (%.1f per MB)"
                               % (fmt, total_writes, total_bytes / 1e6,
                                  total_writes / (total_bytes / 1e6)))
                for name, writes, size in counts:
                    self.assertGreater(writes, 0, name)
                    # Pieces of LEAST_PIECE bytes, and one shorter at the end.
                    self.assertLessEqual(writes, size // LEAST_PIECE + 1,
                                         "%s: %d writes for %d bytes" % (name, writes, size))
                    os.unlink(self.path(name))
        print("\nwrites per megabyte of output: " + "; ".join(figures), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
