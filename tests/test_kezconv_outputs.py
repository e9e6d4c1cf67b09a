"""What kezconv's outputs may replace: the files of one format are published
as one set (all of them or none, an earlier set kept whole when one name
cannot be taken, also as another user in a shared directory), and no output
of a run (data files, fields.kez, the log) replaces a file the run reads
(the dataset, the -i and -x lists, the encoding file), judged by the file
and not by its name."""
import os
import re
import shutil
import subprocess
import unittest

import progtest
import publishtest
from kezconv_run import KEZCONV, READ_BY_THE_RUN, REPLACES_INPUT, copy_fixture, run

# The files of each format that writes several, in the order it writes them.
SETS = {"sas": [".sd2", ".sas"], "stata": [".raw", ".dct", ".do"], "r": [".tab", ".r"]}
NOBODY = 65534


def contents(directory, names):
    found = {}
    for name in names:
        with open(os.path.join(directory, name), "rb") as handle:
            found[name] = handle.read()
    return found


def temporaries(directory):
    return [name for name in os.listdir(directory) if ".tmp" in name]


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def nobody_can_run(program):
    """Whether another user may start the program."""
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=as_nobody,
                              timeout=progtest.HANG_GUARD_SECONDS).returncode == 0
    except OSError:
        return False


class OutputSetTest(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        copy_fixture("encoding.kez", self.work)

    def dataset(self, directory, drop_record=False):
        """sample_dataset.tab as d.dat; with drop_record its last record left
        out, so that the set written from it differs."""
        with open(progtest.data("sample_dataset.tab"), "rb") as fixture:
            lines = fixture.read().split(b"\n")
        if drop_record:
            last = max(i for i, line in enumerate(lines) if line.startswith(b"@"))
            del lines[last]
        with open(os.path.join(directory, "d.dat"), "wb") as handle:
            handle.write(b"\n".join(lines))

    def test_a_name_that_cannot_be_taken_keeps_the_earlier_set_whole(self):
        for fmt, suffixes in SETS.items():
            for blocked in suffixes:
                with self.subTest(format=fmt, blocked=blocked):
                    self.dataset(self.work)
                    names = ["d" + suffix for suffix in suffixes]
                    status, out = run(["d.dat", fmt], cwd=self.work)
                    self.assertEqual(status, 0, out[-300:])
                    os.remove(self.path("d" + blocked))
                    os.mkdir(self.path("d" + blocked))
                    earlier = contents(self.work, [n for n in names if n != "d" + blocked])

                    self.dataset(self.work, drop_record=True)
                    status, out = run(["d.dat", fmt], cwd=self.work)
                    self.assertEqual(status, 1)
                    self.assertRegex(out, rb"\nOutput failure: FAILURE, unable to rename d%s"
                                          rb"\.tmp\w{6} to d%s\n\Z"
                                     % (re.escape(blocked.encode()), re.escape(blocked.encode())))
                    self.assertEqual(contents(self.work, earlier), earlier)
                    self.assertTrue(os.path.isdir(self.path("d" + blocked)))
                    self.assertEqual(temporaries(self.work), [])

                    # Once the name is free, the whole new set replaces the earlier:
                    # a data file of one record less.
                    os.rmdir(self.path("d" + blocked))
                    status, out = run(["d.dat", fmt], cwd=self.work)
                    self.assertEqual(status, 0, out[-300:])
                    data = contents(self.work, names)[names[0]]
                    self.assertEqual(data.count(b"\n"), 5 + (fmt == "r"))
                    for name in names:
                        os.remove(self.path(name))

    def test_as_another_user_in_a_shared_directory(self):
        # (case, directory mode, earlier d.sd2 and d.sas as (owner, mode), published)
        cases = [
            # d.sas may be neither replaced nor removed, nor a second name of
            # it, whether the system would let it be linked or not.
            ("sticky, d.sas writable by all", 0o1777, (NOBODY, 0o644), (0, 0o666), False),
            ("sticky, d.sas readable by all", 0o1777, (NOBODY, 0o644), (0, 0o644), False),
            # d.sd2 cannot be linked aside (the system keeps others' files
            # from being linked) but may be moved aside.
            ("open, d.sd2 another user's", 0o777, (0, 0o644), (NOBODY, 0o644), True),
        ]
        os.chmod(self.work, 0o755)
        # A copy of kezconv in the work directory: the build may lie in a
        # directory of root's alone, which another user cannot enter.
        kezconv = self.path("kezconv")
        shutil.copy(KEZCONV, kezconv)
        if not nobody_can_run(kezconv):
            self.skipTest("needs to run kezconv as another user")
        for name, mode, sd2, sas, published in cases:
            with self.subTest(case=name):
                shared = self.path(name.replace(" ", "_").replace(",", "").replace("'", ""))
                os.mkdir(shared)
                os.chmod(shared, mode)
                self.dataset(shared, drop_record=True)
                shutil.copy(self.path("encoding.kez"), shared)
                for output, (owner, file_mode) in [("d.sd2", sd2), ("d.sas", sas)]:
                    path = os.path.join(shared, output)
                    with open(path, "wb") as handle:
                        handle.write(b"earlier " + output.encode())
                    os.chown(path, owner, owner)
                    os.chmod(path, file_mode)
                status, out = run(["d.dat", "sas"], cwd=shared, program=kezconv,
                                  preexec_fn=as_nobody)
                written = contents(shared, ["d.sd2", "d.sas"])
                if published:
                    self.assertEqual(status, 0, out[-300:])
                    self.assertEqual(written["d.sd2"].count(b"\n"), 5)
                    self.assertIn(b"infile", written["d.sas"])
                    self.assertEqual(os.stat(os.path.join(shared, "d.sd2")).st_uid, NOBODY)
                else:
                    self.assertEqual(status, 1, out[-300:])
                    self.assertRegex(out, rb"\nOutput failure: FAILURE, unable to rename"
                                          rb" d\.sas\.tmp\w{6} to d\.sas\n\Z")
                    self.assertEqual(written, {"d.sd2": b"earlier d.sd2",
                                               "d.sas": b"earlier d.sas"})
                    self.assertEqual(os.stat(os.path.join(shared, "d.sd2")).st_uid, sd2[0])
                self.assertEqual(temporaries(shared), [])


class FieldListTest(progtest.WorkDirTest):
    """fields.kez is a diagnostic beside the outputs: one that cannot be
    written is reported and otherwise ignored, and an earlier list that the
    run may remove goes, so that none passes for this run's."""

    def test_a_list_that_cannot_be_written_leaves_the_run_to_its_outputs(self):
        # (case, directory mode, the earlier list's owner and mode, quirks
        # or None for a run as another user, whether this run's list is
        # written, what stands at fields.kez when it is not)
        cases = [
            # A sticky folder keeps another user's list from being replaced
            # or removed, writable by all or not.
            ("sticky, another user's list", 0o1777, (0, 0o644), None, False, b"earlier"),
            ("sticky, another user's list writable by all", 0o1777, (0, 0o666), None, False,
             b"earlier"),
            ("sticky, the user's own list", 0o1777, (NOBODY, 0o644), None, True, None),
            ("open, another user's list", 0o777, (0, 0o644), None, True, None),
            # A rename that fails: the earlier list, which may be removed, goes.
            ("a rename that fails", 0o755, (0, 0o644), "rename=fields.kez.tmp", False, None),
        ]
        os.chmod(self.work, 0o755)
        copy_fixture("sample_dataset.tab", self.work, "d.dat")
        copy_fixture("encoding.kez", self.work)
        status, _ = run(["d.dat", "csv"], cwd=self.work)
        self.assertEqual(status, 0)
        reference = contents(self.work, ["d.csv", "fields.kez"])
        kezconv = self.path("kezconv")
        shutil.copy(KEZCONV, kezconv)
        another_user = nobody_can_run(kezconv)
        for name, mode, (owner, file_mode), quirks, written, left in cases:
            with self.subTest(case=name):
                if quirks is None and not another_user:
                    self.skipTest("needs to run kezconv as another user")
                if quirks is not None and not os.path.exists(publishtest.QUIRKS_LIBRARY):
                    self.skipTest("no quirks library at " + publishtest.QUIRKS_LIBRARY)
                shared = self.path(re.sub(r"\W+", "_", name))
                os.mkdir(shared)
                os.chmod(shared, mode)
                for fixture in ["d.dat", "encoding.kez"]:
                    shutil.copy(self.path(fixture), shared)
                earlier = os.path.join(shared, "fields.kez")
                with open(earlier, "wb") as handle:
                    handle.write(b"earlier")
                os.chown(earlier, owner, owner)
                os.chmod(earlier, file_mode)
                if quirks is None:
                    status, out = run(["d.dat", "csv"], cwd=shared, program=kezconv,
                                      preexec_fn=as_nobody)
                else:
                    done = subprocess.run([kezconv, "d.dat", "csv"], cwd=shared,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=publishtest.quirked(quirks),
                                          timeout=progtest.HANG_GUARD_SECONDS)
                    self.assertEqual(done.stderr, b"")
                    status, out = done.returncode, done.stdout
                self.assertEqual(status, 0, out[-300:])
                self.assertTrue(out.endswith(b"\nOutput finished\n"), out[-300:])
                self.assertEqual(contents(shared, ["d.csv"])["d.csv"], reference["d.csv"])
                self.assertEqual(publishtest.leftovers(shared), [])
                if written:
                    self.assertIn(b'\nField list output to "fields.kez"\n', out)
                    self.assertEqual(contents(shared, ["fields.kez"]),
                                     {"fields.kez": reference["fields.kez"]})
                else:
                    self.assertIn(b'\nFailed to open Field-list file "fields.kez"\n', out)
                    if left is None:
                        self.assertFalse(os.path.lexists(earlier))
                    else:
                        self.assertEqual(contents(shared, ["fields.kez"]), {"fields.kez": left})
                        self.assertEqual(os.stat(earlier).st_uid, owner)


class InputsAreNeverReplacedTest(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        copy_fixture("conv_dataset.tab", self.work, "d.tab")

    def assertUnchanged(self, name, before):
        with open(self.path(name), "rb") as handle:
            self.assertEqual(handle.read(), before, name)

    def test_a_field_list_given_back_is_kept(self):
        status, _ = run(["d.tab", "csv"], cwd=self.work)
        self.assertEqual(status, 0)
        edited = b"31\n34"
        self.write("fields.kez", edited)
        # The caveat of the column of type 999 comes with it where that column
        # is selected.
        for flag, columns, warnings in [("-ifields.kez", b'"eid","31-0.0","34-0.0"\n', 1),
                                        ("-xfields.kez", b'"eid","50-0.0",', 2)]:
            with self.subTest(flag=flag):
                status, out = run(["d.tab", "csv", flag], cwd=self.work)
                self.assertEqual(status, 0, out[-300:])
                self.assertIn(b'\nFailed to open Field-list file "fields.kez"', out)
                self.assertIn(b"\n%d warning messages were generated - see logfile." % warnings,
                              out)
                self.assertUnchanged("fields.kez", edited)
                with open(self.path("d.log"), "rb") as log:
                    self.assertIn(b"\n* fields.kez left as it is: this run reads that file",
                                  log.read())
                with open(self.path("d.csv"), "rb") as csv:
                    self.assertTrue(csv.read().startswith(columns))

    def test_no_output_replaces_a_list_or_the_encoding_file(self):
        self.write("keep.csv", b"31\n")
        copy_fixture("encoding.kez", self.work, "codes.sas")
        self.write("mine.txt", b"34\n")
        os.link(self.path("mine.txt"), self.path("d.csv"))  # another name of the list
        # (arguments, the file the run must leave, the end of its output)
        cases = [
            (["-okeep", "-ikeep.csv"], "keep.csv",
             b"Output failure: FAILURE, unable to open output file keep.csv" + REPLACES_INPUT),
            (["-imine.txt"], "mine.txt",
             b"Output failure: FAILURE, unable to open output file d.csv" + REPLACES_INPUT),
            (["-xkeep.csv", "-okeep", "txt"], "keep.csv", None),
            (["-ecodes.sas", "-ocodes", "sas"], "codes.sas",
             b"Output failure: FAILURE, unable to create codes.sas" + REPLACES_INPUT),
            (["-id.log"], "d.log",
             b'Output failure: Failed to open logfile "d.log"' + READ_BY_THE_RUN),
            (["-ed.log", "sas"], "d.log",
             b'Output failure: Failed to open logfile "d.log"' + READ_BY_THE_RUN),
        ]
        for flags, kept, ending in cases:
            with self.subTest(flags=flags):
                fmt = flags[-1] if not flags[-1].startswith("-") else "csv"
                flags = [flag for flag in flags if flag.startswith("-")]
                if kept == "d.log":
                    shutil.copy(self.path("keep.csv" if fmt == "csv" else "codes.sas"),
                                self.path("d.log"))
                with open(self.path(kept), "rb") as handle:
                    before = handle.read()
                status, out = run(["d.tab", fmt] + flags, cwd=self.work)
                self.assertUnchanged(kept, before)
                self.assertEqual(temporaries(self.work), [])
                if ending is None:
                    self.assertEqual(status, 0, out[-300:])  # keep.txt is no input
                else:
                    self.assertEqual(status, 1, out[-300:])
                    self.assertTrue(out.endswith(b"\n" + ending + b"\n"), out[-300:])

    def test_the_encoding_file_is_not_replaced_by_the_field_list(self):
        copy_fixture("sample_dataset.tab", self.work, "s.tab")
        copy_fixture("encoding.kez", self.work, "fields.kez")
        with open(self.path("fields.kez"), "rb") as handle:
            before = handle.read()
        status, out = run(["s.tab", "sas", "-efields.kez"], cwd=self.work)
        self.assertEqual(status, 0, out[-300:])
        self.assertIn(b'\nFailed to open Field-list file "fields.kez"', out)
        self.assertUnchanged("fields.kez", before)
        self.assertTrue(os.path.exists(self.path("s.sas")))


if __name__ == "__main__":
    unittest.main()
