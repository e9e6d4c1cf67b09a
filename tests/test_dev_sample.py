"""./dev sample on a copy of the source tree with no build: it builds the
five programs and nothing else (no test program, no benchmark, no test
library), says how long that took, runs the sample, and leaves its copy of
the plain dataset as it was (the R outputs are named with -o). It builds a
Release tree of its own whatever build runs it: the sanitizer builds skip
it. As root, as ./dev runs."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import progtest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ["kez_md5", "kez_unpack", "kezconv", "kezgene", "kezlink"]


def without_builds(folder, names):
    """What copytree leaves out: the build trees and the repository."""
    if os.path.abspath(folder) != SOURCE:
        return []
    return [name for name in names if name.startswith("build") or name == ".git"]


class DevSample(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("./dev runs as root (it installs what is missing)")
        if progtest.sanitized():
            self.skipTest("./dev sample makes a Release build of its own: the Release stage runs it")
        self._tmp = tempfile.TemporaryDirectory(prefix="kezdev")
        self.tree = os.path.join(self._tmp.name, "kez")
        shutil.copytree(SOURCE, self.tree, ignore=without_builds, symlinks=True)

    def tearDown(self):
        self._tmp.cleanup()

    def test_sample_builds_only_the_programs_and_keeps_its_dataset(self):
        jobs = os.environ.get("KEZ_JOBS", "4")
        done = subprocess.run(["./dev", "sample"], cwd=self.tree, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, KEZ_JOBS=jobs),
                              timeout=progtest.BUILD_HANG_GUARD_SECONDS)
        out = done.stdout.decode("latin-1")
        self.assertEqual(done.returncode, 0, out[-3000:])
        timed = (r"\n== build: the programs \(%s, in build/bin\) built in \d+ s\n"
                 % " ".join(PROGRAMS))
        self.assertIsNotNone(re.search(timed, out), out[:3000])

        build = os.path.join(self.tree, "build")
        # Every program, test program, benchmark and library the build made
        # (CMake's own probes of the compiler aside).
        made = [os.path.relpath(os.path.join(folder, name), build)
                for folder, _, names in os.walk(build) for name in names
                if "CMakeFiles" not in folder.split(os.sep)
                and (os.access(os.path.join(folder, name), os.X_OK) or name.endswith(".so"))]
        self.assertEqual(sorted(made), sorted("bin/" + name for name in PROGRAMS))

        sample = os.path.join(build, "sample")
        with open(progtest.data("sample_dataset.tab"), "rb") as fixture, \
                open(os.path.join(sample, "sample_dataset.tab"), "rb") as copy:
            self.assertEqual(copy.read(), fixture.read())
        for name in ["sample_dataset_r.tab", "sample_dataset_r.r", "sample_dataset.csv",
                     "sample_dataset.sas", "sample_dataset.do", "sample_lims.xml",
                     "sample_bulk.bulk"]:
            self.assertTrue(os.path.isfile(os.path.join(sample, name)), name)


if __name__ == "__main__":
    unittest.main()
