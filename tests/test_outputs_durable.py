"""Published outputs last through a crash: each file is flushed to the disk
(fsync) before it is renamed to its final name, and the directory that holds
the name after the last rename, before the program reports success; and the
umask, which can be read only by setting it for the whole process, is read
once, before any thread runs. Checked on the system calls the programs make,
as strace sees them: kezconv's outputs and field list, kez_unpack's packed
and plain outputs."""
import os
import re
import subprocess
import unittest

import pack_layout
import progtest
from kezconv_run import copy_fixture

KEZCONV = progtest.program("kezconv")
KEZ_UNPACK = progtest.program("kez_unpack")
TRACED = "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,write,umask,clone,clone3"
CALL = re.compile(r"^\d+ +(\w+)\((.*)\) += (-?\d+)")
FD_PATH = re.compile(r"^\d+<(.*)>$")


def unquoted(argument):
    return argument.strip().strip('"')


@unittest.skipUnless(progtest.strace_works(), "strace cannot trace here")
class OutputsAreFlushedBeforeSuccessTest(progtest.WorkDirTest):

    def traced(self, args):
        """The successful calls of a run: (name, arguments) in order."""
        trace = os.path.join(self.work, "calls.trace")
        # The leak checker of a sanitizer build cannot work under a tracer.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        done = subprocess.run(["strace", "-f", "-qq", "-y", "-s", "4096", "-e", TRACED,
                               "-e", "signal=none", "-o", trace] + args,
                              cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env,
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 0, (done.stdout[-300:], done.stderr[-300:]))
        calls = []
        with open(trace) as lines:
            for line in lines:
                found = CALL.match(line)
                if found and found.group(3) != "-1":
                    calls.append((found.group(1), found.group(2)))
        return calls

    def assertPublishedDurably(self, calls, finals, success):
        """Each final name is renamed into place from a temporary flushed
        before; the working directory is flushed after the last rename and
        before the write that holds the success text."""
        work = os.path.realpath(self.work)
        flushed = []  # paths, in order, with the index of the call
        renamed = {}
        for index, (name, arguments) in enumerate(calls):
            if name in ("fsync", "fdatasync"):
                path = FD_PATH.match(arguments.split(",")[0])
                if path:
                    flushed.append((index, path.group(1)))
            elif name in ("rename", "renameat", "renameat2"):
                parts = [unquoted(part) for part in arguments.split(",")]
                paths = [part for part in parts if not part.startswith(("AT_", "RENAME_"))
                         and not part.isdigit()]
                paths = [FD_PATH.match(p).group(1) if FD_PATH.match(p) else p for p in paths]
                source, target = paths[0], paths[1]
                renamed[os.path.basename(target)] = (index, os.path.basename(source))
        reported = [i for i, (name, arguments) in enumerate(calls)
                    if name == "write" and success in arguments]
        self.assertEqual(len(reported), 1, calls[-5:])
        for final in finals:
            with self.subTest(final=final):
                self.assertIn(final, renamed)
                index, temporary = renamed[final]
                self.assertTrue(temporary.startswith(final + ".tmp"), temporary)
                self.assertTrue(any(i < index and path == os.path.join(work, temporary)
                                    for i, path in flushed), (temporary, flushed))
        last_rename = max(renamed[final][0] for final in finals)
        self.assertTrue(any(last_rename < i < reported[0] and path == work for i, path in flushed),
                        (last_rename, reported, flushed))

    def assertUmaskReadOnceBeforeAnyThread(self, calls):
        """One reading: the umask set and set back, before the first thread
        is started."""
        names = [name for name, _ in calls]
        umasks = [i for i, name in enumerate(names) if name == "umask"]
        threads = [i for i, name in enumerate(names) if name in ("clone", "clone3")]
        self.assertEqual(len(umasks), 2, umasks)
        if threads:
            self.assertLess(umasks[-1], threads[0])

    def test_kezconv(self):
        copy_fixture("sample_dataset.tab", self.work, "d.tab")
        copy_fixture("encoding.kez", self.work)
        for fmt, finals in [("csv", ["fields.kez", "d.csv"]),
                            ("sas", ["fields.kez", "d.sd2", "d.sas"])]:
            with self.subTest(format=fmt):
                calls = self.traced([KEZCONV, "d.tab", fmt])
                self.assertPublishedDurably(calls, finals, "Output finished")
                self.assertUmaskReadOnceBeforeAnyThread(calls)

    def test_kez_unpack(self):
        self.write("data", pack_layout.dataset_text(3000000))
        calls = self.traced([KEZ_UNPACK, "-e", "data", pack_layout.KEY])
        self.assertPublishedDurably(calls, ["data_bpd"], "Pack output as")
        self.assertUmaskReadOnceBeforeAnyThread(calls)
        calls = self.traced([KEZ_UNPACK, "data_bpd", pack_layout.KEY])
        self.assertPublishedDurably(calls, ["data_bpd_kez"], "Unpack output as")
        self.assertUmaskReadOnceBeforeAnyThread(calls)


if __name__ == "__main__":
    unittest.main()
