"""Two runs at once into one output set: the first stops between two of its
renames (the quirks library pauses it there), the second starts meanwhile
and must wait until the first has published, or the two would leave a set
part one run's and part the other's, or one would fail with its whole file
left under a temporary. Both succeed, and the names hold the second run's
outputs. kezconv's SAS set in one folder, on each kind of file system; two
downloads of one file over SFTP, where a rename never replaces."""
import os
import subprocess
import unittest

import downloadtest
import progtest
import publishtest
import repo_server
from kezconv_run import KEZCONV
from publishtest import EXFAT, DownloadsServed, put_dataset, quirked
from test_publish_faults import SFTP, SMB, same_but_for_the_run

FILE_SYSTEMS = [("ext4", ""), ("exfat", EXFAT), ("smb", SMB), ("sftp", SFTP)]


def waits_for_a_lock(pid):
    """Whether the process waits for a lock (/proc/locks lists each waiter
    after "->"); False where that cannot be read."""
    try:
        with open("/proc/locks") as locks:
            return any("->" in line and (" %d " % pid) in line for line in locks)
    except OSError:
        return False


class TwoRunsAtOnce(DownloadsServed):

    def start(self, program, args, folder, quirks):
        return subprocess.Popen([program] + args, cwd=folder, env=quirked(quirks or None),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_both(self, program, first_args, second_args, folder, quirks, pause_after):
        """Starts the first run, paused after its first rename from a path
        holding pause_after; once it has paused, the second; lets the first
        go on once the second has ended or waits for a lock. Both (exit
        status, output)."""
        pause_file = self.path("paused")
        pausing = ",".join(filter(None, [quirks, "pauseafter=" + pause_after,
                                         "pausefile=" + pause_file]))
        first = self.start(program, first_args, folder, pausing)
        try:
            self.assertTrue(progtest.wait_until(
                lambda: os.path.exists(pause_file) or first.poll() is not None))
            self.assertTrue(os.path.exists(pause_file), "the first run ended before it paused")
            second = self.start(program, second_args, folder, quirks)
            self.assertTrue(progtest.wait_until(
                lambda: second.poll() is not None or waits_for_a_lock(second.pid)))
        finally:
            if os.path.exists(pause_file):
                os.remove(pause_file)
        results = []
        for process in (first, second):
            out, err = process.communicate(timeout=progtest.HANG_GUARD_SECONDS)
            self.assertEqual(err, b"")
            results.append((process.returncode, out.decode("latin-1")))
        return results

    def test_kezconv_sas_runs_into_one_set(self):
        # Run A converts every field, run B all but the interviewer comment:
        # their scripts give different record lengths.
        folder = os.path.join(self.work, "run")
        os.mkdir(folder)
        put_dataset(folder, "sample_dataset.tab")
        with open(os.path.join(folder, "less"), "w") as handle:
            handle.write("41230")
        names = ["out.sd2", "out.sas"]
        every, fewer = ["d.dat", "sas", "-oout"], ["d.dat", "sas", "-oout", "-xless"]
        made = {}
        for label, args in [("every", every), ("fewer", fewer)]:
            status, out = publishtest.run(KEZCONV, args, folder)
            self.assertEqual(status, 0, out[-300:])
            made[label] = [publishtest.read(folder, name) for name in names]
        self.assertNotEqual(made["every"][1], made["fewer"][1])
        for label, quirks in FILE_SYSTEMS:
            for earlier in (False, True):
                with self.subTest(file_system=label, earlier=earlier):
                    for name in names:
                        if os.path.exists(os.path.join(folder, name)):
                            os.remove(os.path.join(folder, name))
                    if earlier:
                        for name in names:
                            publishtest.put_earlier(folder, name)
                    results = self.run_both(KEZCONV, every, fewer, folder, quirks, "out.s")
                    for status, out in results:
                        self.assertEqual(status, 0, out[-300:])
                        self.assertTrue(out.endswith("\nOutput finished\n"), out[-300:])
                    got = [publishtest.read(folder, name) for name in names]
                    self.assertEqual(got[0], made["fewer"][0])
                    self.assertTrue(same_but_for_the_run(got[1], made["fewer"][1]))
                    self.assertEqual(publishtest.leftovers(folder), [])

    def test_two_downloads_of_one_file_over_sftp(self):
        # The first moves the earlier file aside and stops before its rename:
        # the name is free for that moment.
        program, args, name, data = publishtest.DOWNLOADS[0]
        with open(downloadtest.KEY_FILE, "rb") as key:
            self.write(".kezkey", key.read())
        self.write(name, b"an earlier download")
        results = self.run_both(program, args, args, self.work, SFTP, name)
        for status, out in results:
            self.assertEqual(status, 0, out[-300:])
            self.assertIn("\nCreated %s\n" % name, out)
        self.assertEqual(self.read(name), data)
        self.assertEqual(sorted(os.listdir(self.work)), [".kezkey", name])


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
