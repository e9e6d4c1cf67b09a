"""kezconv reading its input on worker threads (KEZ_THREADS=8, and 3: two
workers) writes what it writes on one thread (KEZ_THREADS=1): the same output files, console, log, field list and
exit status, for the fixture of every format and for datasets that end
badly in every way a dataset can; on inputs large enough for the workers to
use the records (every format, field selections, a file that cannot grow)
and to hand over long ones."""
import os
import re
import resource
import shutil
import unittest

import kezconv_dataset as ds
import kezconv_run
import progtest

# (fixture, format, encoding file or None)
FIXTURES = [
    ("conv_dataset.tab", "csv", None),
    ("conv_dataset.tab", "txt", None),
    ("conv_dataset.tab", "docs", None),
    ("sample_dataset.tab", "csv", "encoding.kez"),
    ("sample_dataset.tab", "docs", "encoding.kez"),
    ("sample_dataset.tab", "sas", "encoding.kez"),
    ("sas_dataset.tab", "sas", "sas_encoding.kez"),
    ("sample_dataset.tab", "stata", "encoding.kez"),
    ("sample_dataset.tab", "r", "encoding.kez"),
    ("sample_lims.tab", "lims", None),
    ("sample_bulk.tab", "bulk", None),
]

# Every format that reads records, for the variants.
FORMATS = ["csv", "txt", "docs", "sas", "stata", "r"]


def record_lines(content):
    """Indexes of the record lines of a dataset's lines."""
    return [i for i, line in enumerate(content.split(b"\n")) if line.lstrip().startswith(b"@")]


def variants(content):
    """(name, bytes) of a dataset changed so that its data end otherwise."""
    lines = content.split(b"\n")
    records = record_lines(content)
    middle = records[len(records) // 2]
    last_record = records[-1]

    def replaced(index, line):
        changed = list(lines)
        changed[index] = line
        return b"\n".join(changed)

    trailer = [i for i, line in enumerate(lines) if line.startswith(b"X")]
    without_trailer = b"\n".join(line for i, line in enumerate(lines) if i not in trailer)
    cut = b"\n".join(lines[:last_record + 1])
    return [
        ("malformed record", replaced(middle, b"@[2&i#c0=1&i#c1=notanumber]")),
        ("marker without a tree", replaced(middle, b"@ " + lines[middle].lstrip()[1:])),
        ("over-long line", replaced(middle, b"@[1&s#c1=" + b"w" * 50000000 + b"]")),
        ("NUL byte", replaced(middle, lines[middle][:12] + b"\0" + lines[middle][12:])),
        ("CR line ends", content.replace(b"\n", b"\r\n")),
        ("cut record", cut[:len(cut) - 5]),
        ("missing trailer", without_trailer),
        ("trailing garbage", content + b"@[1&i#c0=424242]\njunk\n\0\0\0 garbage\n@ [\n"),
    ]


# kezconv's workers use the records of a pass of 3 MB or more (a worker
# for each megabyte); they hand the records over, a worker for every 8 MB
# beside the converter's thread and none for less than two workers' worth,
# where the lines are of a kilobyte or more. The wide datasets are larger
# (about 17 MB, lines of 450 bytes); the long ones' lines are of 1.5 kB.
WIDE_RECORDS = 38000
LONG_RECORDS = 13000


def repeated(columns, rows, count):
    """A dataset of the rows repeated up to count records."""
    lines = ds.dataset(columns, rows, npids=None).split(b"\n")
    header, records = lines[0], lines[1:-1]
    trailer = ("X" + ds.tree([("i", "npids", count)])).encode()
    return b"\n".join([header] + records * (count // len(records)) + [trailer, b""])


def wide_dataset(bad_at=None):
    """A dataset of many records (a thousand of them repeated), so that the
    input is read in many blocks by more than one worker; with bad_at, the
    record of that index does not parse."""
    content = repeated(*ds.wide(1000), WIDE_RECORDS)
    if bad_at is not None:
        content = ds.with_line(content, bad_at, b"@[2&i#c0=5&d#c1=2001-13-45]")
    return content


def long_dataset():
    """The wide dataset's records with longer texts."""
    columns, rows = ds.wide(1000)
    for row in rows:
        for j, value in row.items():
            if isinstance(value, str):
                row[j] = value + " and more" * 7
    return repeated(columns, rows, LONG_RECORDS)


def limit_file_size():
    # In the child only: no output file may grow past 64 kB.
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))


class ThreadsTest(progtest.WorkDirTest):
    def convert(self, threads, name, content, fmt, encoding, flags=(), files=None,
                preexec_fn=None):
        """Runs kezconv in a new directory (of the same name every time: the log
        names it) with the thread limit, the flags, and the files (name:
        bytes) beside the input; returns (status, console, {file name: bytes})."""
        directory = os.path.join(self.work, "run")
        shutil.rmtree(directory, ignore_errors=True)
        os.mkdir(directory)
        with open(os.path.join(directory, "data.dat"), "wb") as handle:
            handle.write(content)
        for entry, data in (files or {}).items():
            with open(os.path.join(directory, entry), "wb") as handle:
                handle.write(data)
        args = ["data.dat", fmt] + list(flags)
        if encoding is not None:
            kezconv_run.copy_fixture(encoding, directory)
            args.append("-e" + encoding)
        saved = os.environ.get("KEZ_THREADS")
        os.environ["KEZ_THREADS"] = threads
        try:
            status, console = kezconv_run.run(args, directory, preexec_fn=preexec_fn)
        finally:
            if saved is None:
                del os.environ["KEZ_THREADS"]
            else:
                os.environ["KEZ_THREADS"] = saved
        files = {}
        for entry in sorted(os.listdir(directory)):
            with open(os.path.join(directory, entry), "rb") as handle:
                files[entry] = handle.read()
        files["data.log"] = kezconv_run.mask_log(files.get("data.log", b""))
        if "data.sas" in files:
            # The program's names end in a tag made from the time of the run.
            found = re.search(rb"filename f([a-z]{6}) ", files["data.sas"])
            if found is not None:
                files["data.sas"] = files["data.sas"].replace(found.group(1), b"<TAG>")
        del files["data.dat"]
        return status, console, files

    def assertSamePaths(self, name, content, fmt, encoding=None, **options):
        alone = self.convert("1", name, content, fmt, encoding, **options)
        for threads in ("8", "3"):
            ahead = self.convert(threads, name, content, fmt, encoding, **options)
            self.assertEqual(ahead[0], alone[0], (name, fmt, threads))
            self.assertEqual(ahead[1], alone[1], (name, fmt, threads))
            self.assertEqual(sorted(ahead[2]), sorted(alone[2]), (name, fmt, threads))
            for entry in alone[2]:
                self.assertEqual(ahead[2][entry], alone[2][entry], (name, fmt, threads, entry))
        return alone

    def test_fixtures_of_every_format(self):
        for fixture, fmt, encoding in FIXTURES:
            with self.subTest(fixture=fixture, fmt=fmt):
                with open(progtest.data(fixture), "rb") as handle:
                    content = handle.read()
                status, _, files = self.assertSamePaths(fixture, content, fmt, encoding)
                self.assertEqual(status, 0)
                self.assertTrue(any(entry != "data.log" and entry != "fields.kez"
                                    for entry in files))

    def test_datasets_that_end_badly(self):
        with open(progtest.data("conv_dataset.tab"), "rb") as handle:
            content = handle.read()
        for name, changed in variants(content):
            # A line over 50 MB costs time in every run: two formats, one
            # that reads once and one that reads twice, show it.
            for fmt in FORMATS if name != "over-long line" else ["csv", "sas"]:
                with self.subTest(variant=name, fmt=fmt):
                    self.assertSamePaths(name.replace(" ", "_"), changed, fmt)

    def test_many_blocks(self):
        for name, content in [("wide", wide_dataset()),
                              ("wide_bad", wide_dataset(bad_at=WIDE_RECORDS - 500))]:
            for fmt in FORMATS:
                with self.subTest(dataset=name, fmt=fmt):
                    status, console, _ = self.assertSamePaths(name, content, fmt)
                    self.assertEqual(status, 1 if name == "wide_bad" else 0, console[-400:])

    def test_field_selections_of_many_blocks(self):
        content = wide_dataset()
        lists = {"some.txt": b"101\n104\n117\n", "most.txt": b"102\n"}
        for flags in (["-s105"], ["-isome.txt"], ["-xmost.txt"]):
            for fmt in ("csv", "txt", "sas", "stata", "r"):
                with self.subTest(flags=flags, fmt=fmt):
                    status, console, _ = self.assertSamePaths("selected", content, fmt,
                                                              flags=flags, files=lists)
                    self.assertEqual(status, 0, console[-400:])

    def test_long_records_handed_over(self):
        content = long_dataset()
        for fmt in ("docs", "csv", "sas"):
            with self.subTest(fmt=fmt):
                status, console, _ = self.assertSamePaths("long", content, fmt)
                self.assertEqual(status, 0, console[-400:])

    def test_a_file_that_cannot_grow(self):
        # The first megabyte of a data file is written past the 64 kB a file
        # may have: the failure names the file, or, for the fixed-width
        # formats, the record and the field whose bytes met it.
        content = wide_dataset()
        for fmt in ("csv", "txt", "sas", "stata", "r"):
            with self.subTest(fmt=fmt):
                status, console, files = self.assertSamePaths("full", content, fmt,
                                                              preexec_fn=limit_file_size)
                self.assertEqual(status, 1, console[-400:])
                self.assertIn(b"unable to write output file data." if fmt in ("csv", "txt")
                              else b"Error writing", console)
                self.assertEqual(sorted(files), ["data.log", "fields.kez"])


if __name__ == "__main__":
    unittest.main()
