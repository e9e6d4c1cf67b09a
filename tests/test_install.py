"""cmake --install puts the programs, and only them, into the prefix's bin
folder, from where they run by their bare names along PATH."""
import os
import subprocess
import tempfile
import unittest

import progtest

BUILD_DIR = os.path.dirname(os.path.abspath(progtest.BIN_DIR))
PROGRAMS = ["kez_md5", "kez_unpack", "kezconv"]


class Install(unittest.TestCase):

    def test_programs_land_in_bin_and_run_from_the_search_path(self):
        with tempfile.TemporaryDirectory(prefix="kezinstall") as prefix:
            done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=progtest.HANG_GUARD_SECONDS)
            self.assertEqual(done.returncode, 0, done.stderr)
            installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                               for folder, _, names in os.walk(prefix) for name in names)
            # The programs of the build: those in its bin folder.
            built = sorted(name for name in os.listdir(progtest.BIN_DIR)
                           if os.path.isfile(os.path.join(progtest.BIN_DIR, name)))
            self.assertEqual(installed, ["bin/" + name for name in built])
            for name in PROGRAMS:
                self.assertIn("bin/" + name, installed)
                self.assertTrue(os.access(os.path.join(prefix, "bin", name), os.X_OK), name)

            env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + "/usr/bin:/bin")
            run = lambda *args: subprocess.run(list(args), stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, cwd=prefix, env=env,
                                               timeout=progtest.HANG_GUARD_SECONDS)
            self_test = run("kez_md5")
            self.assertEqual(self_test.returncode, 0, self_test.stdout)
            self.assertIn(b'\nInput file: "%s" opened\nSize=%d, MD5='
                          % (os.path.join(prefix, "bin", "kez_md5").encode(),
                             os.path.getsize(os.path.join(prefix, "bin", "kez_md5"))),
                          self_test.stdout)
            self.assertEqual(run("kezconv").returncode, 0)
            self.assertEqual(run("kez_unpack", "missing", "0" * 64).returncode, 1)


if __name__ == "__main__":
    unittest.main()
