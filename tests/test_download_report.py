"""The program report of kezgene and kezlink (-i) names, measures and
digests the program's own file however the program was started: by its bare
name along PATH (as an installed program is), by a path, or under a bare
name that is not its own; only a path that leads to no file gives none.
kez_md5's self-test finds its file the same way (test_kez_md5)."""
import hashlib
import os
import re
import shutil
import subprocess
import unittest

import progtest
from downloadtest import KEZGENE, KEZLINK

# The arguments after which each program prints its report.
REPORT_ARGS = {"kezgene": ["affy", "-i"], "kezlink": ["-i"]}


def md5_of(path):
    with open(path, "rb") as handle:
        return hashlib.md5(handle.read()).hexdigest()


class ProgramReport(progtest.WorkDirTest):

    def report(self, command, executable, path_folder=None, cwd=None):
        """Status and report lines (Command, Statsize, Exe MD5) of a run of
        executable under the argument list command (its first element the
        invocation name)."""
        env = dict(os.environ)
        if path_folder is not None:
            env["PATH"] = path_folder + os.pathsep + "/usr/bin:/bin"
        done = subprocess.run(command, executable=executable, cwd=cwd or self.work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.stderr, b"")
        text = done.stdout.decode("latin-1")
        found = re.search(r'\nCommand  "([^"\n]*)"\n(Statsize [^\n]*)\n(Exe MD5  [^\n]*)\n', text)
        self.assertIsNotNone(found, text)
        return done.returncode, found.groups()

    def test_the_report_is_of_the_programs_own_file(self):
        installed = self.path("bin")
        os.mkdir(installed)
        for program in [KEZGENE, KEZLINK]:
            name = os.path.basename(program)
            copy = os.path.join(installed, name)
            shutil.copy(program, copy)
            own = ("Statsize %d" % os.path.getsize(copy), "Exe MD5  %s" % md5_of(copy))
            nothing = ("Statsize FAILED", "Exe MD5  UNVERIFIED")
            args = REPORT_ARGS[name]
            cases = [
                # How an installed program is started: its bare name, found
                # along PATH, names no file in the working folder.
                ("bare name along PATH", [name], copy, installed, None,
                 (os.path.realpath(copy),) + own),
                ("absolute path", [copy], copy, None, None, (copy,) + own),
                ("relative path", ["./" + name], copy, None, installed, ("./" + name,) + own),
                # A bare name that is not its own still leads to the file
                # the kernel started.
                ("another bare name", ["nowhere"], copy, None, None,
                 (os.path.realpath(copy),) + own),
                # A path is taken as given, also when it leads nowhere.
                ("a path to no file", ["sub/nowhere"], copy, None, None,
                 ("sub/nowhere",) + nothing),
            ]
            for label, invocation, executable, path_folder, cwd, expected in cases:
                with self.subTest(program=name, started=label):
                    status, lines = self.report(invocation + args, executable, path_folder, cwd)
                    self.assertEqual(status, 0)
                    self.assertEqual(lines, expected)


if __name__ == "__main__":
    unittest.main()
