"""kezconv and kez_unpack under an address-space limit (RLIMIT_AS, as
`ulimit -v` sets it), at the default thread count against KEZ_THREADS=1, at
limits from below what one thread needs to well above it. Wherever one
thread succeeds, the threaded run succeeds too, with the same output files
and console: what the threads would hold beyond one thread's needs is given
up, down to the single-threaded run. Wherever one thread fails, the threaded
run fails as cleanly: exit status 1, nothing on stderr (no abort of the C
library or the C++ runtime), no temporary file left. Not in a sanitizer
build, whose shadow memory needs more address space than any limit here."""
import os
import re
import shutil
import unittest

import kezconv_dataset as ds
import kezconv_run
import limit_steps
import pack_layout
import progtest
from limit_steps import MB

# kezconv holds a line buffer of 50 MB whatever the input: below about 60 MB
# nothing can be converted.
CONV_LIMITS = [40, 56, 64, 72, 80, 96, 112, 128, 160, 224, 320]
# kez_unpack on one thread needs about 12 MB to unpack and 40 MB to pack.
PACK_LIMITS = [16, 24, 32, 48, 64, 96, 128, 192, 320]


def wide_dataset(records, long_value=0):
    """Records of 30 columns; with long_value, record 1000 holds a text of
    that many bytes, a line longer than any block the workers read, and
    record 1500 has a marker without a tree, which ends the data with a
    message that names its line."""
    columns, rows = ds.wide(records)
    if long_value:
        rows[1000][1] = "L" * long_value
    content = ds.dataset(columns, rows)
    if long_value:
        content = ds.with_line(content, 1500, b"@ " + content.split(b"\n")[1 + 1500][1:])
    return content


class LimitTest(limit_steps.LimitedRunsTest):
    def run_limited(self, args, cwd, limit_mb, threads):
        """Runs args under the limit (None: none) with KEZ_THREADS=threads
        (None: unset, the default count); (status, stdout). Nothing may come
        on stderr."""
        done = limit_steps.run_limited(args, cwd, limit_mb * MB if limit_mb else None, threads)
        self.assertEqual(done.stderr, b"", (args, limit_mb, threads))
        self.assertIn(done.returncode, (0, 1), (args, limit_mb, threads, done.stdout[-300:]))
        return done.returncode, done.stdout

    def assertAsOneThread(self, limits, attempt):
        """attempt(limit, threads) gives (status, what the run shows). At every
        limit at which one thread does what it does without a limit, the
        default count shows what one thread shows; at the others it fails
        too. The limits must include one of the first kind."""
        unlimited = attempt(None, "1")
        unhindered = 0
        for limit in limits:
            alone = attempt(limit, "1")
            threaded = attempt(limit, None)
            if alone == unlimited:
                unhindered += 1
                self.assertEqual(threaded, alone, "%d MB" % limit)
            else:
                self.assertEqual(alone[0], 1, "%d MB" % limit)
                self.assertEqual(threaded[0], 1, "%d MB" % limit)
        self.assertGreater(unhindered, 0)


class Converting(LimitTest):
    def convert(self, content, fmt, limit, threads):
        """(status, console, {file name: bytes}) of a run in a fresh directory
        of the same name every time (the log names it)."""
        directory = os.path.join(self.work, "run")
        shutil.rmtree(directory, ignore_errors=True)
        os.mkdir(directory)
        with open(os.path.join(directory, "data.dat"), "wb") as handle:
            handle.write(content)
        status, out = self.run_limited([kezconv_run.KEZCONV, "data.dat", fmt], directory, limit,
                                       threads)
        files = {}
        for entry in sorted(os.listdir(directory)):
            with open(os.path.join(directory, entry), "rb") as handle:
                files[entry] = handle.read()
        self.assertFalse([name for name in files if ".tmp" in name], (limit, threads))
        if status != 0:
            self.assertNotIn("data." + fmt, files)
        files["data.log"] = kezconv_run.mask_log(files.get("data.log", b""))
        if fmt == "sas" and "data.sas" in files:
            # The program's names end in a tag made from the time of the run.
            found = re.search(rb"filename f([a-z]{6}) ", files["data.sas"])
            if found is not None:
                files["data.sas"] = files["data.sas"].replace(found.group(1), b"<TAG>")
        del files["data.dat"]
        return status, kezconv_run.BANNER.sub(b"", out), files

    def test_every_limit_converts_as_one_thread(self):
        cases = [
            ("records", wide_dataset(3000), "csv"),
            ("records, two passes", wide_dataset(3000), "sas"),
            # A line of 17 MB (an input of two reading workers' worth): a
            # worker holding a copy of it and its record beside the
            # converter's own line buffer needs more than one thread does;
            # the converter reads it, and the lines after it, itself.
            ("a long line", wide_dataset(2000, long_value=17 * MB), "csv"),
        ]
        for name, content, fmt in cases:
            with self.subTest(name):
                self.assertAsOneThread(
                    CONV_LIMITS, lambda limit, threads: self.convert(content, fmt, limit, threads))

    def test_a_converter_without_its_line_buffer_says_so(self):
        status, console, files = self.convert(wide_dataset(10), "csv", 40, "1")
        self.assertEqual(status, 1)
        self.assertEqual(console, b"\nValidity error: Internal buffer allocation failed"
                                  b"\nConversion terminated due to 1 validity errors.\n")
        self.assertEqual(sorted(files), ["data.log"])


class Packing(LimitTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Three chunks of the packer's chunk size, the last one short.
        cls.plain = pack_layout.dataset_text(25_000_000, seed=5)

    def kez_unpack(self, args, limit, threads, output):
        """(status, console, output bytes or None); nothing else is left."""
        names = sorted(os.listdir(self.work))
        status, out = self.run_limited([progtest.program("kez_unpack")] + args + [pack_layout.KEY],
                                       self.work, limit, threads)
        made = None
        if os.path.exists(self.path(output)):
            made = self.read(output)
            os.unlink(self.path(output))
        self.assertEqual(sorted(os.listdir(self.work)), names, (limit, threads))
        return status, pack_layout.unvarying_console(out, "-e" in args), made

    def test_every_limit_unpacks_as_one_thread(self):
        self.write("plain", self.plain)
        self.write("packed", pack_layout.pack(self.plain, pack_layout.KEY, 10_000_000))
        self.assertAsOneThread(
            PACK_LIMITS, lambda limit, threads: self.kez_unpack(["packed"], limit, threads,
                                                                "packed_kez"))

    def test_every_limit_packs_as_one_thread(self):
        self.write("plain", self.plain)

        def attempt(limit, threads):
            status, out, made = self.kez_unpack(["-e", "plain"], limit, threads, "plain_bpd")
            if made is not None:
                self.assertEqual(pack_layout.unpack(made, pack_layout.KEY), self.plain)
            return status, out, made is not None

        self.assertAsOneThread(PACK_LIMITS, attempt)


if __name__ == "__main__":
    unittest.main()
