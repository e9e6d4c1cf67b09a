"""Publishing outputs on the file systems that researchers write to: every
program that publishes (kezconv in each format, kez_unpack both ways,
kezgene, kezlink) run in one directory, with and without earlier outputs,
and what it must leave there.

Two ways to get such a file system: a real FUSE mount (exFAT through
exfat-fuse on a loop device, FAT through fusefat on an image file), which is
skipped where FUSE, loop devices or the mount helpers are missing; or the
quirks of test_fs_quirks.h put in front of the C library (LD_PRELOAD of the
library the build makes, chosen by KEZ_FS_QUIRKS), which works anywhere.
The download programs need the test repository (repo_server.RepoServer on
127.0.0.1, in the test's own network namespace)."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import downloadtest
import progtest
import repo_server
from kezconv_run import KEZCONV
from pack_layout import KEY, dataset_text

KEZ_UNPACK = progtest.program("kez_unpack")
QUIRKS_LIBRARY = os.environ.get(
    "KEZ_FS_QUIRKS_LIBRARY",
    os.path.abspath(os.path.join(progtest.BIN_DIR, "..", "lib", "libkez_fs_quirks.so")))

# The file systems as the quirks give them: exFAT; and one that lacks what
# FAT under FUSE lacks besides, and a directory flush too, as some network
# and shared-folder mounts do.
EXFAT = "link=EPERM,noreplace=EINVAL"
LACKING_ALL = EXFAT + ",chmod=ENOSYS,truncate=EPERM,dirsync=EINVAL"

# Each format: its dataset fixture and the suffixes of its files, the data
# file first.
FORMATS = [
    ("csv", "sample_dataset.tab", [".csv"]),
    ("txt", "sample_dataset.tab", [".txt"]),
    ("docs", "sample_dataset.tab", [".html"]),
    ("sas", "sample_dataset.tab", [".sd2", ".sas"]),
    ("stata", "sample_dataset.tab", [".raw", ".dct", ".do"]),
    ("r", "sample_dataset.tab", [".tab", ".r"]),
    ("lims", "sample_lims.tab", [".xml"]),
    ("bulk", "sample_bulk.tab", [".bulk"]),
]
PLAIN = dataset_text(300000, seed=7)
# What the test repository serves, and the files the downloads make of it.
GENE_DATA = dataset_text(60000, seed=8)
LINK_DATA = dataset_text(40000, seed=9)
DOWNLOADS = [(downloadtest.KEZGENE, ["affy", "-u127.0.0.1"], "kez_affy.dat", GENE_DATA),
             (downloadtest.KEZLINK, ["-b2000", "-u127.0.0.1"], "kez4711bridge2000.tab",
              LINK_DATA)]


def repository():
    """A test repository holding the files of DOWNLOADS (the second in
    parts)."""
    repo = downloadtest.new_repository()
    repo.add_file({"dt": "affy", "ch": 0}, GENE_DATA)
    repo.add_file({"br": 2000}, LINK_DATA, parts=2, ext="tab")
    return repo


def quirked(quirks):
    """The environment for a program run with the quirks (None: none)."""
    env = dict(os.environ)
    if quirks is None:
        return env
    if not os.path.exists(QUIRKS_LIBRARY):
        raise unittest.SkipTest("no quirks library at " + QUIRKS_LIBRARY)
    env["LD_PRELOAD"] = QUIRKS_LIBRARY
    env["KEZ_FS_QUIRKS"] = quirks
    # A sanitizer runtime wants to come first; the library needs none.
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "verify_asan_link_order=0"
    return env


def run(program, args, cwd, env=None, preexec_fn=None):
    """(exit status, standard output as text) of a run."""
    return run_together([(program, args, cwd)], env, preexec_fn)[0]


def run_together(runs, env=None, preexec_fn=None):
    """Starts every (program, args, directory) at once, for the time they
    spend waiting on the disk; [(exit status, standard output as text)] in
    the same order."""
    started = [subprocess.Popen([program] + list(args), cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
               for program, args, cwd in runs]
    results = []
    for process in started:
        out, err = process.communicate(timeout=progtest.HANG_GUARD_SECONDS)
        assert err == b"", err
        results.append((process.returncode, out.decode("latin-1")))
    return results


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as handle:
        return handle.read()


def put_earlier(directory, name):
    """An earlier output under name, made anew: fusefat does not truncate a
    file opened for writing, and a file so left damages its file system."""
    path = os.path.join(directory, name)
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as handle:
        handle.write(b"earlier")


def leftovers(directory):
    """Names that a finished run must not leave: temporaries, kept-aside
    earlier files and download temporaries."""
    return sorted(name for name in os.listdir(directory)
                  if ".tmp" in name or ".kept" in name)


def put_dataset(directory, fixture):
    shutil.copyfile(progtest.data(fixture), os.path.join(directory, "d.dat"))
    shutil.copyfile(progtest.data("encoding.kez"), os.path.join(directory, "encoding.kez"))


_reference = {}


def reference_outputs():
    """{format: its data file} as kezconv writes it where nothing is odd."""
    if not _reference:
        with tempfile.TemporaryDirectory(prefix="keztest") as plain:
            runs = []
            for fmt, fixture, _ in FORMATS:
                os.mkdir(os.path.join(plain, fmt))
                put_dataset(os.path.join(plain, fmt), fixture)
                runs.append((KEZCONV, ["d.dat", fmt], os.path.join(plain, fmt)))
            for (fmt, _, suffixes), (status, out) in zip(FORMATS, run_together(runs)):
                assert status == 0, out[-300:]
                _reference[fmt] = read(os.path.join(plain, fmt), "d" + suffixes[0])
    return _reference


class DownloadsServed(progtest.WorkDirTest):
    """Test cases with the test repository serving DOWNLOADS on 127.0.0.1."""

    @classmethod
    def setUpClass(cls):
        cls.server = repo_server.RepoServer(repository(), "127.0.0.1")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class PublishingChecks:
    """Checks for a unittest.TestCase: every program publishes in a folder of
    its own inside a directory, all at once, first where nothing stands at
    its final names, then over its earlier outputs."""

    def check_every_program(self, directory, env=None):
        reference = reference_outputs()
        conv = {fmt: os.path.join(directory, "conv_" + fmt) for fmt, _, _ in FORMATS}
        pack = os.path.join(directory, "pack")
        get = {name: os.path.join(directory, "get_" + os.path.basename(program))
               for program, _, name, _ in DOWNLOADS}
        for folder in list(conv.values()) + [pack] + list(get.values()):
            os.mkdir(folder)
        for fmt, fixture, _ in FORMATS:
            put_dataset(conv[fmt], fixture)
        with open(os.path.join(pack, "data"), "wb") as handle:
            handle.write(PLAIN)
        for folder in get.values():
            shutil.copyfile(downloadtest.KEY_FILE, os.path.join(folder, ".kezkey"))
        conv_runs = [(KEZCONV, ["d.dat", fmt], conv[fmt]) for fmt, _, _ in FORMATS]
        get_runs = [(program, args, get[name]) for program, args, name, _ in DOWNLOADS]
        packing = (KEZ_UNPACK, ["-e", "data", KEY], pack)
        unpacking = (KEZ_UNPACK, ["data_bpd", KEY], pack)

        # Nothing under the final names; then the same names taken by earlier
        # outputs, which kezconv and the downloads replace; then kez_unpack
        # once more over names it never replaces.
        first = run_together(conv_runs + get_runs + [packing], env)
        self.check_conversions(conv, first[:len(FORMATS)], reference, earlier=False)
        self.check_downloads(get, first[len(FORMATS):-1], earlier=False)
        self.check_packer_run(pack, "Pack", "data_bpd", first[-1])
        for fmt, _, suffixes in FORMATS:
            for name in ["d" + suffix for suffix in suffixes] + ["fields.kez"]:
                put_earlier(conv[fmt], name)
        for _, _, name, _ in DOWNLOADS:
            put_earlier(get[name], name)
        second = run_together(conv_runs + get_runs + [unpacking], env)
        self.check_conversions(conv, second[:len(FORMATS)], reference, earlier=True)
        self.check_downloads(get, second[len(FORMATS):-1], earlier=True)
        self.check_packer_run(pack, "Unpack", "data_bpd_kez", second[-1])
        packed, plain = read(pack, "data_bpd"), read(pack, "data_bpd_kez")
        self.assertEqual(plain, PLAIN)
        for (mode, kind), (status, out) in zip([("Pack", "packed"), ("Unpack", "plain")],
                                               run_together([packing, unpacking], env)):
            with self.subTest(mode=mode, earlier=True):
                self.assertEqual(status, 1, out[-300:])
                self.assertTrue(out.endswith("\nFAIL: %s : %s file already exists\n"
                                             % (mode, kind)), out[-300:])
        self.assertEqual((read(pack, "data_bpd"), read(pack, "data_bpd_kez")), (packed, plain))
        self.assertEqual(sorted(os.listdir(pack)), ["data", "data_bpd", "data_bpd_kez"])
        for folder in list(conv.values()) + [pack] + list(get.values()):
            shutil.rmtree(folder)

    def check_conversions(self, conv, results, reference, earlier):
        """Each format's run succeeded and left exactly its files, each a new
        one."""
        for (fmt, _, suffixes), (status, out) in zip(FORMATS, results):
            with self.subTest(format=fmt, earlier=earlier):
                names = ["d" + suffix for suffix in suffixes]
                self.assertEqual(status, 0, out[-400:])
                self.assertTrue(out.endswith("\nOutput finished\n"), out[-400:])
                self.assertEqual(sorted(os.listdir(conv[fmt])),
                                 sorted(names + ["d.dat", "d.log", "encoding.kez", "fields.kez"]))
                self.assertEqual(read(conv[fmt], names[0]), reference[fmt])
                for name in names[1:] + ["fields.kez"]:
                    self.assertNotEqual(read(conv[fmt], name), b"earlier", name)

    def check_downloads(self, get, results, earlier):
        """Each download created its file, over an earlier one or not."""
        for (program, _, name, data), (status, out) in zip(DOWNLOADS, results):
            with self.subTest(program=os.path.basename(program), earlier=earlier):
                self.assertEqual(status, 0, out[-400:])
                self.assertIn("\nCreated %s\n" % name, out)
                self.assertNotIn("DISCARD", out)
                self.assertEqual(read(get[name], name), data)
                self.assertEqual(sorted(os.listdir(get[name])), [".kezkey", name])

    def check_packer_run(self, pack, mode, output, result):
        status, out = result
        with self.subTest(mode=mode):
            self.assertEqual(status, 0, out[-300:])
            self.assertIn('\n%s output as "%s"\n' % (mode, output), out)
            self.assertEqual(leftovers(pack), [])


# --- Real mounts ---

# How long a FUSE daemon may take to mount, or to end once unmounted: well
# under a second where FUSE works at all.
MOUNT_SECONDS = 30


def _tool(name):
    return shutil.which(name) or next(
        (path for path in ("/usr/sbin/" + name, "/sbin/" + name) if os.path.exists(path)), None)


def _run_quietly(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=progtest.HANG_GUARD_SECONDS)


def _require(*names):
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting needs the superuser")
    if not os.path.exists("/dev/fuse"):
        raise unittest.SkipTest("no /dev/fuse")
    missing = [name for name in names if _tool(name) is None]
    if missing:
        raise unittest.SkipTest("missing " + ", ".join(missing))


def _unmount(mount_point):
    """Unmounts, waiting for a busy mount a moment; lazily as a last
    resort."""
    if not os.path.ismount(mount_point):
        return
    for _ in range(20):
        if _run_quietly(["umount", mount_point]).returncode == 0:
            return
        time.sleep(0.1)
    _run_quietly(["umount", "-l", mount_point])


def _wait_for_mount(mount_point, daemon):
    """Whether the FUSE daemon has mounted within MOUNT_SECONDS (False when
    it ended without it, or is still trying)."""
    deadline = time.monotonic() + MOUNT_SECONDS
    while not os.path.ismount(mount_point):
        if daemon.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def _fresh_image(scratch, size_mb, mkfs):
    """An image file in scratch made into an empty file system by mkfs."""
    image = os.path.join(scratch, "fs.img")
    with open(image, "wb") as handle:
        handle.truncate(size_mb << 20)
    made = _run_quietly([_tool(mkfs), image])
    if made.returncode != 0:
        raise unittest.SkipTest("%s failed: %s" % (mkfs, made.stdout[-200:]))
    return image


@contextlib.contextmanager
def _fuse_mounted(command, mount_point):
    """Runs the FUSE daemon's command, which mounts at mount_point and stays
    in the foreground (so that it is this process's to wait for); yields
    once it has mounted, and unmounts in every case. A daemon that has not
    mounted within MOUNT_SECONDS (a FUSE device that cannot be used here)
    skips the test, and one still running that long after the unmount is
    ended."""
    daemon = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not _wait_for_mount(mount_point, daemon):
            raise unittest.SkipTest("%s could not mount" % os.path.basename(command[0]))
        yield mount_point
    finally:
        _unmount(mount_point)
        try:
            daemon.wait(timeout=MOUNT_SECONDS)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait(timeout=progtest.HANG_GUARD_SECONDS)
            # It may have mounted after all, just before its end.
            _unmount(mount_point)


@contextlib.contextmanager
def exfat_mount(size_mb=48):
    """A fresh exFAT file system through exfat-fuse on a loop device, its
    mount point given; unmounted and detached in every case."""
    _require("mkfs.exfat", "losetup", "mount.exfat-fuse", "umount")
    with tempfile.TemporaryDirectory(prefix="keztest_exfat") as scratch:
        image = _fresh_image(scratch, size_mb, "mkfs.exfat")
        mount_point = os.path.join(scratch, "mount")
        os.mkdir(mount_point)
        attached = _run_quietly([_tool("losetup"), "-f", "--show", image])
        if attached.returncode != 0:
            raise unittest.SkipTest("no loop device: %s" % attached.stdout[-200:])
        device = attached.stdout.decode().strip()
        try:
            # -d: in the foreground (and its trace of every call, unread).
            with _fuse_mounted([_tool("mount.exfat-fuse"), "-d", device, mount_point],
                               mount_point):
                yield mount_point
        finally:
            _run_quietly([_tool("losetup"), "-d", device])


@contextlib.contextmanager
def fusefat_mount(size_mb=32):
    """A fresh FAT file system through fusefat on an image file (no loop
    device), its mount point given; unmounted in every case."""
    _require("mkfs.vfat", "fusefat", "umount")
    with tempfile.TemporaryDirectory(prefix="keztest_fat") as scratch:
        image = _fresh_image(scratch, size_mb, "mkfs.vfat")
        mount_point = os.path.join(scratch, "mount")
        os.mkdir(mount_point)
        # One request at a time, in the foreground.
        with _fuse_mounted([_tool("fusefat"), "-f", "-s", "-o", "rw+", image, mount_point],
                           mount_point):
            yield mount_point
