"""kezgene against a server that trickles its reply (one byte now and then,
tests/repo_server.py), in a build of its own whose time-out window is 12
seconds and whose least bytes per window are 500, so that the build
settings are seen to reach the program: the attempt fails with the reason,
and the next server delivers the file; and against servers that send in
bursts, which must bring the least bytes in every window from the reply's
first byte on. The server's pauses keep seconds away from the windows'
ends, which a busy machine, where a pause may last longer than asked, does
not reach. Only the program is built (about a minute), in a temporary
directory; the network is this test's own."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import downloadtest
import progtest
import repo_server
from downloadtest import RUN_END
from pack_layout import dataset_text

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SMALL = dataset_text(4000, seed=51)
SETTINGS = {"KEZ_FETCH_TIMEOUT_SECONDS": "12", "KEZ_FETCH_LEAST_BYTES": "500"}
TRICKLED = (r"\nFailure: Failed to receive the reply\nReason: fewer than 500 bytes in 12 seconds")


class TricklingServer(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="kezpace")
        configure = ["cmake", "-S", SOURCE, "-B", cls.build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=None"] + ["-D%s=%s" % item for item in SETTINGS.items()]
        jobs = str(min(4, os.cpu_count() or 1))
        build = ["cmake", "--build", cls.build, "-j", jobs, "--target", "kezgene"]
        for command in (configure, build):
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=progtest.HANG_GUARD_SECONDS)
            if done.returncode != 0:
                shutil.rmtree(cls.build)
                raise AssertionError("build failed:\n" + done.stdout.decode(errors="replace"))
        cls.kezgene_path = os.path.join(cls.build, "bin", "kezgene")
        settings = repo_server.Settings.from_build(
            os.path.join(cls.build, "generated", "kez_settings.h"))
        cls.repo = repo_server.Repository(settings, downloadtest.KEY_FILE)
        cls.repo.add_file({"dt": "affy"}, SMALL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build)

    def test_a_trickling_server_fails_the_attempt_and_the_next_one_delivers(self):
        with repo_server.RepoServer(self.repo, "127.0.0.1") as trickling, \
                repo_server.RepoServer(self.repo, "127.0.0.2"):
            with self.subTest("alone"):
                trickling.script("trickle")
                status, rest, _ = self.run_program(self.kezgene_path, "affy", "-u127.0.0.1")
                self.assertEqual(status, 1, rest)
                self.assertRegex(rest, TRICKLED + r"\nDownload failure" + RUN_END.pattern)
            with self.subTest("with a second server"):
                # Whichever the random order tries first, the file comes.
                trickling.script("trickle")
                status, rest, _ = self.run_program(self.kezgene_path, "affy", "-u127.0.0.1",
                                                   "-u127.0.0.2")
                self.assertEqual(status, 0, rest)
                self.assertEqual(self.read("kez_affy.dat"), SMALL)
                tried = re.findall(r'\nContacting "([0-9.]+)"', rest)
                if tried[0] == "127.0.0.1":
                    self.assertEqual(tried, ["127.0.0.1", "127.0.0.2"])
                    self.assertRegex(rest, TRICKLED + r'\nContacting "127\.0\.0\.2"')

    def test_every_window_from_the_first_byte_brings_the_least_bytes(self):
        # (bytes, seconds after them) in turn; the reply is about 1,250
        # bytes. A pause as long as a window times the attempt out by
        # itself: every pause here is 3 seconds shorter. The windows follow
        # one another from the reply's first byte, wherever the bursts fall:
        # 499 bytes, and one more 9 seconds on, fill the first window; the
        # second holds only the next 499 bytes, sent in its middle, and the
        # attempt fails at its end, 3 seconds before the byte after them. A
        # window that opened with each burst of 499 bytes would be filled by
        # the byte after it: only windows counted from the first byte stop a
        # reply that comes at two thirds of the least rate for as long as it
        # goes on. A pause up to 3 seconds longer than asked, or a first
        # byte that the program sees up to 3 seconds after it came, still
        # fails the attempt for its rate.
        #
        # 500 bytes every 8 seconds: twice the least bytes in the first
        # window, the rest of the reply in the second, and delivered until a
        # pause lasts 4 seconds longer than asked.
        cases = [
            ("below the least rate, filling windows that open with a burst",
             [(499, 9), (1, 9)], False),
            ("the least bytes in every window", [(500, 8)], True),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, pace, delivered in cases:
                with self.subTest(what):
                    server.script({"connection": "paced", "pace": pace})
                    status, rest, _ = self.run_program(self.kezgene_path, "affy", "-u127.0.0.1")
                    if delivered:
                        self.assertEqual(status, 0, rest)
                        self.assertEqual(self.read("kez_affy.dat"), SMALL)
                    else:
                        self.assertEqual(status, 1, rest)
                        self.assertRegex(rest, TRICKLED + r"\nDownload failure" + RUN_END.pattern)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
