"""kezconv under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it),
stepped 512 kB at a time (SteppedLimitsTest; the scripts
test_kezconv_memory*_threads.py share the formats and datasets out): on one
thread from the least limit at which the program prints its banner to 16 MB
past the least at which it converts, and below the banner 16 kB at a time
from the least limit at which the dynamic loader can map the program (below
it no program can run); on eight threads as far, and from the least
limit at which a reading worker starts to 16 MB past the least at which
all the workers start that start without a limit, so that the steps pass
through every limit where the workers start, run short and hand the
reading back. Every run ends with status 0 or 1 and nothing on stderr (no
abort of the C library or the C++ runtime) and leaves no temporary file; a
run that succeeds writes what it writes without a limit; a run that fails
says that the memory ran out and leaves no output under its final name;
wherever one thread converts, eight threads do too. The limits where the
workers start are found by counting the threads that runs start with
strace: where strace cannot trace, those steps are skipped, and say so.

Each format's dataset is just over two reading workers' worth (or seven),
so that the threaded runs read ahead where the memory allows, and yet quick
to read: every record carries a long text that no column describes. Two
columns are coded, and the encoding file beside the dataset, which the
script formats and the dictionary load when they first need a coding,
holds a few megabytes. Not in a sanitizer build, whose shadow memory needs
more address space than any limit here."""
import concurrent.futures
import os
import re
import shutil
import tempfile

import kezconv_dataset as ds
import kezconv_run
import limit_steps
import progtest
from limit_steps import KB, MB, least, run_limited

STEP = 512 * KB
# Below where the program prints its banner, limits this close together.
FINE_STEP = 16 * KB
PAST_SUCCESS = 16 * MB
# Far above what any run here needs, and below which every run starts.
HIGHEST = 256 * MB
LOWEST = 1 * MB
# How a run that failed for memory says so: the converter's own failure
# text, or the validity errors of an allocation that failed.
SAYS_OUT_OF_MEMORY = re.compile(rb"\nOutput failure: out of memory\n\Z|"
                                rb"\nValidity error: (?:Internal buffer allocation failed|"
                                rb"ROSETTA Error: [^\n]*Malloc failure)")
PARALLEL_RUNS = 4
NOT_TRACED = ("strace cannot trace here: the threads a run starts cannot be counted, so the"
              " limits where the reading workers start are not stepped through")
# The final names of each format's outputs.
OUTPUTS = {"csv": [".csv"], "txt": [".txt"], "docs": [".html"], "sas": [".sd2", ".sas"],
           "stata": [".raw", ".dct", ".do"], "r": [".tab", ".r"], "lims": [".xml"],
           "bulk": [".bulk"]}

# A reading worker that hands its records over (docs, lims, bulk) starts for
# every 8 MB of a pass, none for less than two workers' worth, and only where
# the lines are a kilobyte long on average; one that also uses them (csv,
# txt, sas, stata, r) for every megabyte, none for less than three: the
# datasets are just over two of the first kind's worth.
TWO_WORKERS = 17 * MB
# Enough for a worker on each of eight threads but the converter's own.
SEVEN_WORKERS = 57 * MB
# The text each record carries beside its columns, in a member no column
# describes: bytes that cost the reader little.
PADDING = 15000
# The codings of the coded columns, and one large coding that no column
# uses, for an encoding file of a few megabytes.
CODINGS = {9: [(0, "Female"), (1, "Male")],
           90: [(-3, "Prefer not to answer"), (0, "Never"), (1, "Previous"), (2, "Current")]}
LARGE_CODING_BYTES = 3 * MB


def replicated(fixture, size, make_record):
    """The fixture's header line, then the records that make_record(n) gives
    the members of (a count and members, the padding after them), then their
    trailer: just over size bytes."""
    with open(progtest.data(fixture), "rb") as handle:
        header = handle.read().split(b"\n", 1)[0]

    def record(n):
        return b"@[" + make_record(n) + b"&s#c999=" + b"p" * PADDING + b"]"

    count = size // len(record(0)) + 1
    lines = [header] + [record(n) for n in range(count)]
    return b"\n".join(lines) + b"\nX[1&i#npids=%d]\n" % count


def wide_dataset(size):
    """Records of thirty columns (texts and numbers; two numbers coded) and
    the padding: just over size bytes."""
    count = size // (PADDING + 500) + 1
    columns, rows = ds.wide(count)
    for index, coding in ((3, 9), (6, 90)):
        columns[index] = ds.column("%d-0.0" % (100 + index), 21, fid=100 + index, ins=0, arr=0,
                                   eid=coding)
        for n, row in enumerate(rows):
            if index in row:
                row[index] = CODINGS[coding][n % len(CODINGS[coding])][0]
    for row in rows:
        row[999] = "p" * PADDING
    return ds.dataset(columns, rows)


def encoding_file():
    """The encoding file's bytes: the codings, and the large one."""
    def coding(entries):
        members = [("i", "coded_as", 11), ("i", "structure", 1), ("i", "nmembers", len(entries))]
        members += [("R", "c%d" % k, [("i", "va", code), ("s", "mn", meaning), ("i", "se", 1),
                                      ("i", "ci", k + 1), ("i", "pi", 0)])
                    for k, (code, meaning) in enumerate(entries)]
        return members

    codings = [("R", "e%d" % number, coding(entries)) for number, entries in CODINGS.items()]
    codings.append(("R", "e5000", coding([(1, "m" * LARGE_CODING_BYTES)])))
    about = ("R", "about", [("i", "ne", len(codings))])
    return ds.tree([about] + codings).encode()


def datasets(formats, size):
    """{format: dataset bytes} for the formats, each just over size bytes:
    the wide records, or the lims and bulk formats' own columns (with the
    padding beside them)."""
    made = {}
    for fmt in formats:
        if fmt == "lims":
            made[fmt] = replicated("sample_lims.tab", size,
                                   lambda n: b"3&s#c0=P%07d&i#c1=%d" % (5000000 + n, 1 + n % 2))
        elif fmt == "bulk":
            made[fmt] = replicated("sample_bulk.tab", size,
                                   lambda n: b"5&i#c0=%d&i#c1=19%02d&s#c2=20205_2_0"
                                   b"&s#c4=20252_2_0" % (1000000 + n, n % 100))
        else:
            made.setdefault("wide", wide_dataset(size))
            made[fmt] = made["wide"]
    made.pop("wide", None)
    return made


class SteppedLimitsTest(limit_steps.LimitedRunsTest):
    def setUp(self):
        super().setUp()
        self.encodings = os.path.join(self.work, "encoding.kez")
        with open(self.encodings, "wb") as handle:
            handle.write(encoding_file())

    def run_directory(self, content_path):
        """A fresh directory holding the dataset as data.dat and the encoding
        file."""
        directory = tempfile.mkdtemp(dir=self.runs)
        os.symlink(content_path, os.path.join(directory, "data.dat"))
        os.symlink(self.encodings, os.path.join(directory, "encoding.kez"))
        return directory

    def convert(self, content_path, fmt, limit, threads):
        """(status, console, {file name: bytes}) of a run in a directory of
        its own, whose name is masked wherever it shows."""
        directory = self.run_directory(content_path)
        done = run_limited([kezconv_run.KEZCONV, "data.dat", fmt], directory, limit, threads)
        where = (fmt, limit // KB, threads)
        self.assertEqual(done.stderr, b"", where)
        self.assertIn(done.returncode, (0, 1), (where, done.stdout[-300:]))
        status, out = done.returncode, done.stdout
        files = {}
        for entry in sorted(os.listdir(directory)):
            if entry not in ("data.dat", "encoding.kez"):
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

    def workers_started(self, content_path, fmt, limit):
        """The threads that a run on eight threads under the limit starts:
        its reading workers, counted with strace."""
        directory = self.run_directory(content_path)
        trace = os.path.join(directory, "trace")
        done = run_limited(progtest.tracing_threads([kezconv_run.KEZCONV, "data.dat", fmt], trace),
                           directory, limit, "8")
        self.assertIn(done.returncode, (0, 1), (fmt, limit // KB, done.stderr[-300:]))
        started = progtest.threads_started(trace)
        shutil.rmtree(directory)
        return started

    def assertEveryLimitEndsCleanly(self, formats, below_buffer=False, size=TWO_WORKERS,
                                    threads_only=False):
        """The runs of the formats on datasets of about size bytes at every
        step from the converter's line buffer on; with below_buffer, every
        limit below it too, where all formats fail alike (shown with the
        first); with threads_only, only the steps where workers start."""
        tracing = progtest.strace_works()
        if threads_only and not tracing:
            self.skipTest(NOT_TRACED)
        paths = {}
        for fmt, content in datasets(formats, size).items():
            paths[fmt] = os.path.join(self.work, fmt + ".dat")
            with open(paths[fmt], "wb") as handle:
                handle.write(content)

        def loads(limit):
            # Below, the dynamic loader cannot map the program's libraries.
            return run_limited([kezconv_run.KEZCONV], self.work, limit).returncode != 127

        def starts(limit):
            done = run_limited([kezconv_run.KEZCONV], self.work, limit)
            return kezconv_run.BANNER.match(done.stdout) is not None

        loaded = least(LOWEST, HIGHEST, loads, FINE_STEP)
        start = least(loaded, HIGHEST, starts, STEP)
        # Below the converter's line buffer every format fails alike, before
        # its own part begins.
        first = formats[0]
        buffered = least(start, HIGHEST, lambda limit: b"Internal buffer allocation failed"
                         not in self.convert(paths[first], first, limit, "1")[1], STEP)

        def edges(fmt):
            """The least limit at which one thread converts; the least at
            which eight threads start a reading worker and the least at which
            they start as many as without a limit (None when they start none
            there); what one thread writes without a limit that matters."""
            path = paths[fmt]
            success = least(buffered, HIGHEST,
                            lambda limit: self.convert(path, fmt, limit, "1")[0] == 0, STEP)
            most = self.workers_started(path, fmt, HIGHEST) if tracing else 0
            spread = None
            if most > 0:
                first_worker = least(
                    success, HIGHEST, lambda limit: self.workers_started(path, fmt, limit) > 0,
                    STEP)
                every_worker = least(
                    first_worker - STEP, HIGHEST,
                    lambda limit: self.workers_started(path, fmt, limit) == most, STEP)
                spread = (first_worker, every_worker)
            return success, spread, self.convert(path, fmt, HIGHEST, "1")

        with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            found = dict(zip(formats, pool.map(edges, formats)))
            for fmt, (success, spread, unhindered) in found.items():
                self.assertEqual(unhindered[0], 0, (fmt, unhindered[1][-300:]))
                # Where the threads may run at all, the steps reach them.
                if tracing and len(os.sched_getaffinity(0)) >= 3:
                    self.assertIsNotNone(spread, fmt)
            runs = []
            if below_buffer:
                # Where the program is loaded but cannot yet print its banner,
                # the C++ runtime may have had no room for its reserve for
                # exceptions: the fine steps.
                runs += [(first, limit, True) for limit in range(loaded, start, FINE_STEP)]
                runs += [(first, limit, True) for limit in range(start, buffered, STEP)]
            for fmt, (success, spread, _) in found.items():
                alone_until = success + PAST_SUCCESS
                if not threads_only:
                    runs += [(fmt, limit, True) for limit in range(buffered, alone_until, STEP)]
                # Between the ranges the eight threads' runs are one thread's:
                # no worker starts there.
                if spread is not None:
                    since = spread[0] if threads_only else max(spread[0], alone_until)
                    runs += [(fmt, limit, False)
                             for limit in range(since, spread[1] + PAST_SUCCESS, STEP)]

            def run(step):
                fmt, limit, alone_too = step
                alone = self.convert(paths[fmt], fmt, limit, "1") if alone_too else None
                return fmt, limit, alone, self.convert(paths[fmt], fmt, limit, "8")

            for fmt, limit, alone, threaded in pool.map(run, runs):
                where = "%s at %d kB" % (fmt, limit // KB)
                unhindered = found[fmt][2]
                for status, console, files in [threaded] + ([alone] if alone else []):
                    if status == 0:
                        # Nothing of what it writes is lost to the limit.
                        self.assertEqual((status, console, files), unhindered, where)
                    else:
                        self.assertRegex(console, SAYS_OUT_OF_MEMORY, where)
                        self.assertEqual([name for name in files
                                          if os.path.splitext(name)[1] in OUTPUTS[fmt]], [],
                                         where)
                # Past the steps of one thread it converts as without a limit.
                if alone is None or alone[0] == 0:
                    self.assertEqual(threaded[0], 0, where)
        if not tracing:
            with self.subTest("the limits where the reading workers start"):
                self.skipTest(NOT_TRACED)
