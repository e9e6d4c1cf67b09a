"""Publishing where the file systems that researchers write to answer
otherwise than ext4, as the quirks library gives them (LD_PRELOAD,
core/test_fs_quirks.h): an SMB share (an open file cannot be renamed, and the
client removes the target first), SFTP without its posix-rename and hardlink
extensions (a rename never replaces), a mount that refuses changes of
permissions; a run killed between any two of its steps, on each of them;
and the group of a file that replaces one of a group the user is not in."""
import grp
import os
import pwd
import re
import shutil
import stat
import unittest

import downloadtest
import publishtest
import repo_server
from kezconv_run import KEZCONV
from pack_layout import KEY
from publishtest import (DOWNLOADS, EXFAT, KEZ_UNPACK, PLAIN, DownloadsServed, put_dataset,
                         quirked, run)

# An SMB share: besides, an open file cannot be removed, a close completes on
# the server a moment after the call returns (the first unlinks of a file
# answer EBUSY), and the share says names may be 4096 bytes long.
SMB = EXFAT + ",openrename=EBUSY,openunlink=EBUSY,busyunlinks=2,namemax=4096"
SFTP = EXFAT + ",replace=EPERM"
# Each file system, by the quirks that make it: ext4 and tmpfs have none.
FILE_SYSTEMS = [("ext4", ""), ("exfat", EXFAT), ("smb", SMB), ("sftp", SFTP)]
# No run makes nearly this many calls that change names.
MOST_CALLS = 400


RUN_TAG = re.compile(rb"\nfilename f(\w+) ")
RUN_DATE = re.compile(rb"^(/\* SAS program \S+ created ).*? by ")


def without_run_tag(script):
    """A SAS script with what names its run masked: the date in its first
    line, and the word made of the time in its file reference and data set
    names."""
    script = RUN_DATE.sub(rb"\1DATE by ", script, count=1)
    tag = RUN_TAG.search(script)
    return script.replace(tag.group(1), b"RUN") if tag else script


def same_but_for_the_run(content, reference):
    """Whether content is reference written again: a script names its run."""
    if content.startswith(b"/* SAS program"):
        return without_run_tag(content) == without_run_tag(reference)
    return content == reference


class EveryProgramPublishes(publishtest.PublishingChecks, DownloadsServed):

    def test_on_an_smb_share(self):
        self.check_every_program(self.work, quirked(SMB))

    def test_over_sftp_where_a_rename_never_replaces(self):
        self.check_every_program(self.work, quirked(SFTP))


class TheFieldList(DownloadsServed):

    def test_a_list_that_cannot_be_published_is_reported_and_leaves_no_earlier_one(self):
        put_dataset(self.work, "sample_dataset.tab")
        self.write("fields.kez", b"earlier fields.kez")
        status, out = run(KEZCONV, ["d.dat", "csv"], self.work, quirked("rename=fields.kez.tmp"))
        self.assertEqual(status, 0, out[-300:])
        self.assertIn('\nFailed to open Field-list file "fields.kez"', out)
        self.assertNotIn("Output failure", out)
        self.assertTrue(out.endswith("\nOutput finished\n"), out[-300:])
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["d.csv", "d.dat", "d.log", "encoding.kez"])
        self.assertEqual(self.read("d.csv"), publishtest.reference_outputs()["csv"])


class KeptNamesThatCannotBeRemoved(DownloadsServed):
    """A share that answers EBUSY to every unlink of a kept name for longer
    than the retries wait: the rerun's outputs are whole and its status 0,
    and each earlier file left beside them is a warning of the run's log."""

    def test_a_rerun_says_which_earlier_files_stay_beside_its_outputs(self):
        put_dataset(self.work, "sample_dataset.tab")
        self.assertEqual(run(KEZCONV, ["d.dat", "csv"], self.work)[0], 0)
        # The log is written in place: an earlier one would have to go first.
        os.unlink(os.path.join(self.work, "d.log"))
        status, out = run(KEZCONV, ["d.dat", "csv"], self.work, quirked("busyunlinks=1000"))
        self.assertEqual(status, 0, out[-300:])
        self.assertTrue(out.endswith("\nOutput finished\n"), out[-300:])
        self.assertEqual(self.read("d.csv"), publishtest.reference_outputs()["csv"])
        log = self.read("d.log").decode()
        for name in ("d.csv", "fields.kez"):
            kept = [entry for entry in os.listdir(self.work) if entry.startswith(name + ".kept")]
            self.assertEqual(len(kept), 1, sorted(os.listdir(self.work)))
            self.assertIn("the earlier %s is still beside it as %s, which could not be removed"
                          % (name, kept[0]), log)


class KilledBetweenSteps(DownloadsServed):
    """Each run killed before each of its calls that change names, in turn,
    until one ends by itself: under each final name the earlier file or the
    whole new one (on SFTP the name may be empty, the earlier file then
    under its kept name), never an empty or partial file, and a rerun does
    its job. On each file system of FILE_SYSTEMS (a label and its quirks),
    in the directory that where() gives."""

    FILE_SYSTEMS = FILE_SYSTEMS

    def where(self):
        return self.work

    def sweep(self, quirks, prepare, program, args, check):
        """Runs program in a fresh folder made by prepare for each call to
        be killed at; check(folder, killed) judges what is left."""
        folder = self.folder()
        for call in range(1, MOST_CALLS):
            os.mkdir(folder)
            prepare(folder)
            killing = (quirks + "," if quirks else "") + "kill=%d" % call
            status, out = run(program, args, folder, quirked(killing))
            try:
                with self.subTest(call=call):
                    if status == 0:
                        check(folder, killed=False)
                        return
                    self.assertEqual(status, -9, out[-300:])
                    check(folder, killed=True)
            finally:
                shutil.rmtree(folder)
        self.fail("never ended by itself")

    def folder(self):
        """The one folder each run is made in (a script names its data file
        by its path)."""
        return os.path.join(self.where(), "run")

    def whole_or_earlier(self, folder, name, new, earlier, may_be_empty):
        """The final name holds the earlier file or the new one; where it may
        be empty, a kept name holds the earlier file then."""
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            self.assertTrue(may_be_empty, "%s is gone" % name)
            kept = [entry for entry in os.listdir(folder) if entry.startswith(name + ".kept")]
            self.assertEqual([publishtest.read(folder, entry) for entry in kept], [earlier])
            return
        content = publishtest.read(folder, name)
        if content != earlier:
            self.assertTrue(same_but_for_the_run(content, new), name)

    def test_kezconv_replacing_a_set(self):
        names = ["d.sd2", "d.sas", "fields.kez"]
        reference = self.folder()
        os.mkdir(reference)
        put_dataset(reference, "sample_dataset.tab")
        status, out = run(KEZCONV, ["d.dat", "sas"], reference)
        self.assertEqual(status, 0, out[-300:])
        new = {name: publishtest.read(reference, name) for name in names}
        shutil.rmtree(reference)

        def prepare(folder):
            put_dataset(folder, "sample_dataset.tab")
            for name in names:
                with open(os.path.join(folder, name), "wb") as handle:
                    handle.write(b"earlier " + name.encode())

        for label, quirks in self.FILE_SYSTEMS:
            with self.subTest(file_system=label):
                def check(folder, killed):
                    for name in names:
                        self.whole_or_earlier(folder, name, new[name], b"earlier " + name.encode(),
                                              may_be_empty=label == "sftp")
                    if killed:
                        status, out = run(KEZCONV, ["d.dat", "sas"], folder)
                        self.assertEqual(status, 0, out[-300:])
                    for name in names:
                        self.assertTrue(same_but_for_the_run(publishtest.read(folder, name),
                                                             new[name]), name)

                self.sweep(quirks, prepare, KEZCONV, ["d.dat", "sas"], check)

    def test_kez_unpack(self):
        packed = os.path.join(self.where(), "packed")
        os.mkdir(packed)
        with open(os.path.join(packed, "p"), "wb") as handle:
            handle.write(PLAIN)
        status, out = run(KEZ_UNPACK, ["-e", "p", KEY], packed)
        self.assertEqual(status, 0, out[-300:])

        def prepare(folder):
            shutil.copyfile(os.path.join(packed, "p_bpd"), os.path.join(folder, "p_bpd"))

        for label, quirks in self.FILE_SYSTEMS:
            with self.subTest(file_system=label):
                def check(folder, killed):
                    output = os.path.join(folder, "p_bpd_kez")
                    if os.path.exists(output):
                        # Whole: a rerun finds it and leaves it.
                        self.assertEqual(publishtest.read(folder, "p_bpd_kez"), PLAIN)
                        if killed:
                            status, out = run(KEZ_UNPACK, ["p_bpd", KEY], folder)
                            self.assertTrue(out.endswith(
                                "\nFAIL: Unpack : plain file already exists\n"), out[-300:])
                    else:
                        self.assertTrue(killed)
                        status, out = run(KEZ_UNPACK, ["p_bpd", KEY], folder)
                        self.assertEqual(status, 0, out[-300:])
                        self.assertEqual(publishtest.read(folder, "p_bpd_kez"), PLAIN)

                self.sweep(quirks, prepare, KEZ_UNPACK, ["p_bpd", KEY], check)

    def test_a_download_replacing_an_earlier_file(self):
        program, args, name, data = DOWNLOADS[0]

        def prepare(folder):
            shutil.copyfile(downloadtest.KEY_FILE, os.path.join(folder, ".kezkey"))
            with open(os.path.join(folder, name), "wb") as handle:
                handle.write(b"an earlier download")

        for label, quirks in self.FILE_SYSTEMS:
            with self.subTest(file_system=label):
                def check(folder, killed):
                    self.whole_or_earlier(folder, name, data, b"an earlier download",
                                          may_be_empty=label == "sftp")
                    if killed:
                        status, out = run(program, args, folder)
                        self.assertEqual(status, 0, out[-300:])
                    self.assertEqual(publishtest.read(folder, name), data)

                self.sweep(quirks, prepare, program, args, check)


class ModesAndGroups(DownloadsServed):

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.path(name)).st_mode)

    def test_a_mount_that_refuses_changes_of_permissions(self):
        # bindfs --chmod-deny: every change of mode or group fails with EPERM.
        # New outputs get 0666 less the umask all the same, and files written
        # again keep theirs; only what must change asks for a change.
        put_dataset(self.work, "sample_dataset.tab")
        self.write("data", PLAIN)
        refusing = quirked("chmod=EPERM")
        umask = lambda: os.umask(0o022)
        for program, args in [(KEZCONV, ["d.dat", "csv"]), (KEZ_UNPACK, ["-e", "data", KEY])]:
            status, out = run(program, args, self.work, refusing, preexec_fn=umask)
            self.assertEqual(status, 0, out[-300:])
        for name in ["d.csv", "fields.kez", "d.log", "data_bpd"]:
            self.assertEqual(self.mode(name), 0o644, name)
        status, out = run(KEZCONV, ["d.dat", "csv"], self.work, refusing, preexec_fn=umask)
        self.assertEqual(status, 0, out[-300:])
        for name in ["d.csv", "fields.kez", "d.log"]:
            self.assertEqual(self.mode(name), 0o644, name)

    def test_a_group_that_cannot_be_given_is_cleared(self):
        # An earlier output of a group the user is not in, mode 0640: the
        # file written again by that user has the user's group, so no group
        # may read it (never wider than the earlier file let read).
        if os.geteuid() != 0:
            self.skipTest("needs the superuser, to make a file of another group")
        try:
            user = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        other = next((entry.gr_gid for entry in grp.getgrall()
                      if entry.gr_gid not in (0, user.pw_gid)
                      and "nobody" not in entry.gr_mem), None)
        if other is None:
            self.skipTest("no group that nobody is out of")
        put_dataset(self.work, "sample_dataset.tab")
        with open(downloadtest.KEY_FILE, "rb") as key:
            self.write(".kezkey", key.read())
        os.chmod(self.work, 0o777)
        for name in os.listdir(self.work):
            os.chown(self.path(name), user.pw_uid, user.pw_gid)
        os.chmod(self.path(".kezkey"), 0o600)

        def as_nobody():
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)

        runs = [(KEZCONV, ["d.dat", "csv"], ["d.csv", "fields.kez", "d.log"])]
        runs += [(program, args, [name]) for program, args, name, _ in DOWNLOADS]
        for program, args, names in runs:
            with self.subTest(program=os.path.basename(program)):
                status, out = run(program, args, self.work, preexec_fn=as_nobody)
                self.assertEqual(status, 0, out[-300:])
                for name in names:
                    os.chown(self.path(name), user.pw_uid, other)
                    os.chmod(self.path(name), 0o640)
                status, out = run(program, args, self.work, preexec_fn=as_nobody)
                self.assertEqual(status, 0, out[-300:])
                for name in names:
                    info = os.stat(self.path(name))
                    self.assertEqual(info.st_gid, user.pw_gid, name)
                    self.assertEqual(stat.S_IMODE(info.st_mode), 0o600, name)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
