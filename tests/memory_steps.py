"""kezconv under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it),
stepped 512 kB at a time from the least limit at which the program starts
to 16 MB past the least at which it converts, at one thread and at eight
(SteppedLimitsTest; the scripts test_kezconv_memory*_threads.py share the
formats out). Every run ends with status 0 or 1 and nothing on stderr (no
abort of the C library or the C++ runtime) and leaves no temporary file; a
run that fails says that the memory ran out and leaves no output under its
final name; wherever one thread converts, eight threads do too, with the
same files and console. Not in a sanitizer build, whose shadow memory needs
more address space than any limit here."""
import concurrent.futures
import os
import re
import resource
import shutil
import subprocess
import tempfile

import kezconv_dataset as ds
import kezconv_run
import progtest
import test_memory_limits_threads as limits

KB = 1024
STEP = 512 * KB
PAST_SUCCESS = 16 * 2 ** 20
# Far above what any run here needs, and below which every run starts.
HIGHEST = 256 * 2 ** 20
LOWEST = 1 * 2 ** 20
# How a run that failed for memory says so: the converter's own failure
# text, or the validity errors of an allocation that failed.
SAYS_OUT_OF_MEMORY = re.compile(rb"\nOutput failure: out of memory\n\Z|"
                                rb"\nValidity error: (?:Internal buffer allocation failed|"
                                rb"ROSETTA Error: [^\n]*Malloc failure)")
PARALLEL_RUNS = 3
# The final names of each format's outputs.
OUTPUTS = {"csv": [".csv"], "txt": [".txt"], "docs": [".html"], "sas": [".sd2", ".sas"],
           "stata": [".raw", ".dct", ".do"], "r": [".tab", ".r"], "lims": [".xml"],
           "bulk": [".bulk"]}


def replicated(fixture, records, make_record):
    """The fixture's header line, then the records make_record(n) makes, then
    their trailer."""
    with open(progtest.data(fixture), "rb") as handle:
        header = handle.read().split(b"\n", 1)[0]
    lines = [header] + [make_record(n) for n in range(records)]
    return b"\n".join(lines) + b"\nX[1&i#npids=%d]\n" % records


def datasets(formats):
    """{format: dataset bytes} for the formats: records of thirty columns, or
    the lims and bulk formats' own columns."""
    wide = ds.dataset(*ds.wide(400))
    lims = replicated("sample_lims.tab", 2000,
                      lambda n: b"@[2&s#c0=P%07d&i#c1=%d]" % (5000000 + n, 1 + n % 2))
    bulk = replicated("sample_bulk.tab", 2000,
                      lambda n: b"@[4&i#c0=%d&i#c1=19%02d&s#c2=20205_2_0&s#c4=20252_2_0]"
                      % (1000000 + n, n % 100))
    own = {"lims": lims, "bulk": bulk}
    return dict((fmt, own.get(fmt, wide)) for fmt in formats)


def run_limited(args, cwd, limit, threads=None):
    """The finished run of args under the address-space limit (bytes) with
    KEZ_THREADS=threads (None: unset)."""
    env = dict(os.environ)
    env.pop("KEZ_THREADS", None)
    if threads is not None:
        env["KEZ_THREADS"] = threads
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd, env=env,
                          timeout=progtest.HANG_GUARD_SECONDS,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                (limit, limit)))


class SteppedLimitsTest(progtest.WorkDirTest):
    @classmethod
    def setUpClass(cls):
        cls.sanitized = limits.sanitized()

    def setUp(self):
        if self.sanitized:
            self.skipTest("a sanitizer's shadow memory needs more address space than the limits")
        super().setUp()
        # The runs flush their outputs to the disk before they publish them:
        # on a memory file system that costs nothing, and the runs are many.
        memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.runs_directory = tempfile.TemporaryDirectory(prefix="keztest", dir=memory)
        self.runs = self.runs_directory.name

    def tearDown(self):
        self.runs_directory.cleanup()
        super().tearDown()

    def convert(self, content_path, fmt, limit, threads):
        """(status, console, {file name: bytes}) of a run in a directory of
        its own, whose name is masked wherever it shows."""
        directory = tempfile.mkdtemp(dir=self.runs)
        os.symlink(content_path, os.path.join(directory, "data.dat"))
        done = run_limited([kezconv_run.KEZCONV, "data.dat", fmt], directory, limit, threads)
        where = (fmt, limit // KB, threads)
        self.assertEqual(done.stderr, b"", where)
        self.assertIn(done.returncode, (0, 1), (where, done.stdout[-300:]))
        status, out = done.returncode, done.stdout
        files = {}
        for entry in sorted(os.listdir(directory)):
            if entry != "data.dat":
                with open(os.path.join(directory, entry), "rb") as handle:
                    files[entry] = handle.read().replace(directory.encode(), b"<DIR>")
        self.assertFalse([name for name in files if ".tmp" in name], where)
        if "data.log" in files:
            files["data.log"] = kezconv_run.mask_log(files["data.log"])
        if "data.sas" in files:
            # The program's names end in a tag made from the time of the run.
            found = re.search(rb"filename f([a-z]{6}) ", files["data.sas"])
            if found is not None:
                files["data.sas"] = files["data.sas"].replace(found.group(1), b"<TAG>")
        shutil.rmtree(directory)
        return status, kezconv_run.BANNER.sub(b"", out), files

    def least(self, low, high, holds):
        """The least limit from low to high, in steps, at which holds(limit)
        (false at low, true at high, and true above any limit it holds at)."""
        while high - low > STEP:
            middle = low + (high - low) // STEP // 2 * STEP
            if holds(middle):
                high = middle
            else:
                low = middle
        return high

    def assertEveryLimitEndsCleanly(self, formats, below_buffer):
        """The runs of the formats at every step from the converter's line
        buffer on; with below_buffer, every limit below it too, where all
        formats fail alike (shown with the first)."""
        paths = {}
        for fmt, content in datasets(formats).items():
            paths[fmt] = os.path.join(self.work, fmt + ".dat")
            with open(paths[fmt], "wb") as handle:
                handle.write(content)

        def starts(limit):
            done = run_limited([kezconv_run.KEZCONV], self.work, limit)
            return kezconv_run.BANNER.match(done.stdout) is not None

        start = self.least(LOWEST, HIGHEST, starts)
        # Below the converter's line buffer every format fails alike, before
        # its own part begins.
        first = formats[0]
        buffered = self.least(start, HIGHEST, lambda limit: b"Internal buffer allocation failed"
                              not in self.convert(paths[first], first, limit, "1")[1])

        def converts(fmt):
            return self.least(buffered, HIGHEST,
                              lambda limit: self.convert(paths[fmt], fmt, limit, "1")[0] == 0)

        with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            success = dict(zip(formats, pool.map(converts, formats)))
            runs = [(first, limit) for limit in range(start, buffered, STEP) if below_buffer]
            runs += [(fmt, limit) for fmt in formats
                     for limit in range(buffered, success[fmt] + PAST_SUCCESS, STEP)]

            def both(run):
                fmt, limit = run
                return (fmt, limit, self.convert(paths[fmt], fmt, limit, "1"),
                        self.convert(paths[fmt], fmt, limit, "8"))

            for fmt, limit, alone, threaded in pool.map(both, runs):
                where = "%s at %d kB" % (fmt, limit // KB)
                for status, console, files in (alone, threaded):
                    if status != 0:
                        self.assertRegex(console, SAYS_OUT_OF_MEMORY, where)
                        self.assertEqual([name for name in files
                                          if os.path.splitext(name)[1] in OUTPUTS[fmt]], [],
                                         where)
                if alone[0] == 0:
                    self.assertEqual(threaded, alone, where)
