"""Every program that publishes, on the file systems that researchers write
to as the quirks library gives them (LD_PRELOAD, core/test_fs_quirks.h): no
hard links and no no-replace rename (exFAT); and besides, no permissions or
truncation (FAT under FUSE) and a directory that cannot be flushed (network
and shared-folder mounts), all at once. Then the real failures that still
fail a run, what each run says and leaves then; and the mode of a file that
replaces an earlier one."""
import grp
import os
import re
import stat
import unittest

import downloadtest
import publishtest
import repo_server
from kezconv_run import KEZCONV
from pack_layout import KEY
from publishtest import DOWNLOADS, KEZ_UNPACK, PLAIN, DownloadsServed, put_dataset, quirked, run

class WherePlainCreatesWork(publishtest.PublishingChecks, DownloadsServed):

    def test_without_hard_links_or_a_no_replace_rename(self):
        self.check_every_program(self.work, quirked(publishtest.EXFAT))

    def test_without_permissions_truncation_or_a_directory_flush_either(self):
        self.check_every_program(self.work, quirked(publishtest.LACKING_ALL))


class RealFailures(DownloadsServed):
    """A directory whose flush fails (EIO) fails every run: each says so
    truthfully, and loses nothing: every output, whole, keeps its final
    name, which may not outlast a crash."""

    FAILING = "dirsync=EIO"

    def files(self):
        return sorted(os.listdir(self.work))

    def test_kezconv_keeps_the_new_outputs_and_fails(self):
        put_dataset(self.work, "sample_dataset.tab")
        reference = publishtest.reference_outputs()
        for fmt, names in [("csv", ["d.csv"]), ("sas", ["d.sd2", "d.sas"])]:
            with self.subTest(format=fmt):
                for name in names:
                    self.write(name, b"earlier " + name.encode())
                status, out = run(KEZCONV, ["d.dat", fmt], self.work, quirked(self.FAILING))
                self.assertEqual(status, 1, out[-300:])
                self.assertTrue(out.endswith(
                    "\nOutput failure: FAILURE, unable to flush directory of output file %s"
                    " - input/output error\n" % names[0]), out[-300:])
                self.assertEqual(self.read(names[0]), reference[fmt])
                for name in names[1:]:
                    self.assertNotEqual(self.read(name), b"earlier " + name.encode())
                self.assertEqual(publishtest.leftovers(self.work), [])

    def test_kezconv_names_where_each_earlier_file_is_that_could_not_be_put_back(self):
        # Without hard links the earlier d.sd2 is copied aside (the larger
        # d.sas, renamed last, needs no copy); the rename of d.sas fails, and
        # so does the put-back of d.sd2's copy, which is named where it is.
        # The field list's rename fails too: the earlier list goes, as it
        # must not pass for this run's. No final name holds a file of the
        # failed run, and a later run leaves the kept file alone.
        put_dataset(self.work, "sample_dataset.tab")
        for name in ["d.sd2", "d.sas", "fields.kez"]:
            self.write(name, b"earlier " + name.encode() + (b", the larger" if name == "d.sas"
                                                            else b""))
        quirks = publishtest.EXFAT + ",rename=d.sas.tmp,rename=d.sd2.kept,rename=fields.kez.tmp"
        status, out = run(KEZCONV, ["d.dat", "sas"], self.work, quirked(quirks))
        self.assertEqual(status, 1, out[-300:])
        kept = [entry for entry in self.files() if entry.startswith("d.sd2.kept")]
        self.assertEqual(len(kept), 1, self.files())
        self.assertIn('\nFailed to open Field-list file "fields.kez"\n', out)
        self.assertRegex(out, r"\nOutput failure: FAILURE, unable to rename d\.sas\.tmp\w{6}"
                              r" to d\.sas; the earlier d\.sd2 could not be put back and is now"
                              r" %s\n\Z" % re.escape(kept[0]))
        self.assertEqual(self.files(), sorted(["d.dat", "encoding.kez", "d.log", "d.sas",
                                               kept[0]]))
        self.assertEqual(self.read("d.sas"), b"earlier d.sas, the larger")
        self.assertEqual(self.read(kept[0]), b"earlier d.sd2")
        status, out = run(KEZCONV, ["d.dat", "sas"], self.work)
        self.assertEqual(status, 0, out[-300:])
        self.assertEqual(self.read(kept[0]), b"earlier d.sd2")
        self.assertEqual(publishtest.leftovers(self.work), kept)

    def test_kez_unpack_names_the_step_and_its_reason(self):
        self.write("data", PLAIN)
        status, out = run(KEZ_UNPACK, ["-e", "data", KEY], self.work)
        self.assertEqual(status, 0, out)
        os.rename(self.path("data_bpd"), self.path("p_bpd"))
        packed = self.read("p_bpd")
        for mode, args, kind, output in [("Pack", ["-e", "data", KEY], "packed", "data_bpd"),
                                         ("Unpack", ["p_bpd", KEY], "plain", "p_bpd_kez")]:
            with self.subTest(mode=mode):
                status, out = run(KEZ_UNPACK, args, self.work, quirked(self.FAILING))
                self.assertEqual(status, 1, out[-300:])
                self.assertTrue(out.endswith(
                    "\nFAIL: %s : failed to flush directory of %s file - input/output error\n"
                    % (mode, kind)), out[-300:])
                self.assertIn(output, self.files())
                self.assertEqual(publishtest.leftovers(self.work), [])
        self.assertEqual(self.read("p_bpd_kez"), PLAIN)
        self.assertEqual(len(self.read("data_bpd")), len(packed))

    def test_a_download_whose_name_may_not_last_keeps_it_and_says_so(self):
        # Renamed, checked and on the disk: the file keeps its final name,
        # over an earlier file as over none, and the run says that name may
        # not outlast a crash; nothing to discard, and no final name left
        # empty with the only copy under a temporary.
        with open(downloadtest.KEY_FILE, "rb") as key:
            self.write(".kezkey", key.read())
        for program, args, name, data in DOWNLOADS:
            for earlier in [None, b"an earlier download"]:
                with self.subTest(program=os.path.basename(program), earlier=bool(earlier)):
                    if earlier:
                        self.write(name, earlier)
                    status, out = run(program, args, self.work, quirked(self.FAILING))
                    self.assertEqual(status, 1, out[-300:])
                    self.assertRegex(out, r"\nError, directory not flushed - %s may not outlast "
                                          r"a crash\nRun end : " % re.escape(name))
                    self.assertNotIn("DISCARD", out)
                    self.assertEqual(self.files(), [".kezkey", name])
                    self.assertEqual(self.read(name), data)
                    os.remove(self.path(name))


class ModesOfPublishedFiles(DownloadsServed):
    """A file that replaces an earlier one keeps that file's mode and group;
    a new one gets 0666 less the umask the program started with."""

    @staticmethod
    def other_group():
        """A group other than this process's, when the superuser may give it."""
        if os.geteuid() != 0:
            return None
        return next((entry.gr_gid for entry in grp.getgrall() if entry.gr_gid != os.getegid()),
                    os.getegid() + 4242)

    def restrict(self, name, mode, group):
        os.chmod(self.path(name), mode)
        if group is not None:
            os.chown(self.path(name), -1, group)

    def assertModeAndGroup(self, name, mode, group):
        info = os.stat(self.path(name))
        self.assertEqual(stat.S_IMODE(info.st_mode), mode, name)
        self.assertEqual(info.st_gid, os.getegid() if group is None else group, name)

    def test_a_replaced_file_keeps_its_owners_restrictions(self):
        group = self.other_group()
        put_dataset(self.work, "sample_dataset.tab")
        with open(downloadtest.KEY_FILE, "rb") as key:
            self.write(".kezkey", key.read())
        # Each program's outputs, restricted by their owner after a first run.
        runs = [(KEZCONV, ["d.dat", "csv", "-operm"], ["perm.csv", "fields.kez", "d.log"]),
                (KEZCONV, ["d.dat", "sas"], ["d.sd2", "d.sas"])]
        runs += [(program, args, [name]) for program, args, name, _ in DOWNLOADS]
        for program, args, names in runs:
            with self.subTest(program=os.path.basename(program), args=args):
                status, out = run(program, args, self.work)
                self.assertEqual(status, 0, out[-300:])
                for index, name in enumerate(names):
                    self.restrict(name, 0o600 if index == 0 else 0o640, group)
                status, out = run(program, args, self.work)
                self.assertEqual(status, 0, out[-300:])
                for index, name in enumerate(names):
                    self.assertModeAndGroup(name, 0o600 if index == 0 else 0o640, group)

    def test_a_new_file_follows_the_umask_the_program_started_with(self):
        put_dataset(self.work, "sample_dataset.tab")
        self.write("data", PLAIN)
        with open(downloadtest.KEY_FILE, "rb") as key:
            self.write(".kezkey", key.read())
        runs = [(KEZCONV, ["d.dat", "csv"], ["d.csv", "fields.kez", "d.log"]),
                (KEZ_UNPACK, ["-e", "data", KEY], ["data_bpd"])]
        runs += [(program, args, [name]) for program, args, name, _ in DOWNLOADS]
        for program, args, names in runs:
            with self.subTest(program=os.path.basename(program)):
                status, out = run(program, args, self.work, preexec_fn=lambda: os.umask(0o027))
                self.assertEqual(status, 0, out[-300:])
                for name in names:
                    self.assertModeAndGroup(name, 0o640, None)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
