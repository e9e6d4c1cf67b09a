"""kezconv at the default thread count under address-space limits (RLIMIT_AS,
as `ulimit -v` sets it) stepped 256 kB at a time, on a dataset of 20 MB or
more with one record line of 10, 20 or 40 MB in its middle: at each of 32
steps from the least limit at which one thread (KEZ_THREADS=1) converts it,
the default converts it too, to the same outputs and console. The workers
read ahead of the long line, and hand the reading back when they meet it:
what they took must all be the converter's again, as one thread would have
it. Not in a sanitizer build, whose shadow memory needs more address space
than any limit here."""
import concurrent.futures
import os
import shutil
import tempfile
import unittest

import kezconv_dataset as ds
import kezconv_run
import limit_steps
from limit_steps import KB, MB, least, run_limited

STEP = 256 * KB
STEPS = 32
# Below, no run converts (the converter's line buffer is 50 MB); above, every
# one-thread run does.
LOWEST = 40 * MB
HIGHEST = 512 * MB
PARALLEL_RUNS = 4
OUTPUTS = {"csv": [".csv"], "txt": [".txt"]}
# (the long line's bytes, format)
CASES = [(10 * MB, "csv"), (10 * MB, "txt"), (20 * MB, "csv"), (20 * MB, "txt"),
         (40 * MB, "csv")]
RECORD_BYTES = 250  # about, of the wide rows


def long_line_dataset(line_bytes):
    """Wide records around one of a text of line_bytes: 10 MB of them, or
    as many as the line for the longest."""
    others = line_bytes if line_bytes >= 40 * MB else 10 * MB
    count = others // RECORD_BYTES
    columns, rows = ds.wide(count)
    rows[count // 2][1] = "L" * line_bytes
    return ds.dataset(columns, rows)


class LongLines(limit_steps.LimitedRunsTest):
    def convert(self, content_path, fmt, limit, threads):
        """(status, console, {file name: bytes}) of a run in a directory of
        its own, whose name is masked wherever it shows."""
        directory = tempfile.mkdtemp(dir=self.runs)
        os.symlink(content_path, os.path.join(directory, "data.dat"))
        done = run_limited([kezconv_run.KEZCONV, "data.dat", fmt], directory, limit, threads)
        where = (fmt, limit // KB if limit else None, threads)
        self.assertEqual(done.stderr, b"", where)
        self.assertIn(done.returncode, (0, 1), (where, done.stdout[-300:]))
        files = {}
        for entry in sorted(os.listdir(directory)):
            if entry != "data.dat":
                with open(os.path.join(directory, entry), "rb") as handle:
                    files[entry] = handle.read().replace(directory.encode(), b"<DIR>")
        self.assertFalse([name for name in files if ".tmp" in name], where)
        if "data.log" in files:
            files["data.log"] = kezconv_run.mask_log(files["data.log"])
        shutil.rmtree(directory)
        return done.returncode, kezconv_run.BANNER.sub(b"", done.stdout), files

    def test_the_default_converts_wherever_one_thread_does(self):
        for line_bytes, fmt in CASES:
            with self.subTest(line_mb=line_bytes // MB, fmt=fmt):
                content_path = os.path.join(self.work, "data.dat")
                with open(content_path, "wb") as handle:
                    handle.write(long_line_dataset(line_bytes))
                unlimited = self.convert(content_path, fmt, None, "1")
                self.assertEqual(unlimited[0], 0, unlimited[1][-300:])
                self.assertEqual(sorted(unlimited[2]),
                                 sorted(["data.log", "fields.kez"] +
                                        ["data" + ending for ending in OUTPUTS[fmt]]))
                one_thread = least(LOWEST, HIGHEST,
                                   lambda limit: self.convert(content_path, fmt, limit, "1")[0] == 0,
                                   STEP)
                limits = [one_thread + step * STEP for step in range(STEPS)]
                with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
                    runs = list(pool.map(
                        lambda limit: self.convert(content_path, fmt, limit, None), limits))
                failed = [limit // KB for limit, run in zip(limits, runs) if run != unlimited]
                self.assertEqual(failed, [], "limits (kB) at which the default fails; one thread"
                                 " converts from %d kB" % (one_thread // KB))


if __name__ == "__main__":
    unittest.main()
