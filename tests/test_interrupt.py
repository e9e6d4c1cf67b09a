"""Runs that end early: kezconv ended by each clean-up signal and by a reader
of its output that stops (`| head`), both programs ended by a signal on an
SMB share (as the quirks library gives it), both programs under nohup, and
both under a file-size limit. An ended run leaves no staged temporary, and a
run under nohup survives its hangup."""
import os
import resource
import signal
import subprocess
import unittest

import progtest
from pack_layout import KEY
from publishtest import quirked
from test_publish_faults import SMB

KEZCONV = progtest.program("kezconv")
KEZ_UNPACK = progtest.program("kez_unpack")


def header_line():
    with open(progtest.data("conv_dataset.tab"), "rb") as fixture:
        return fixture.readline()


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def limit_file_size():
    # In the child only; SIGXFSZ keeps the default action subprocess gives it.
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))


class InterruptTest(progtest.WorkDirTest):

    def temporaries(self):
        return [name for name in os.listdir(self.work) if ".tmp" in name]

    def wait_for_temporary(self, child, final_name):
        """Waits until the running child has staged the output of that final
        name; fails when it ends first."""
        def staged():
            if any(name.startswith(final_name + ".tmp") for name in self.temporaries()):
                return True
            self.assertIsNone(child.poll(), "ended before it staged an output")
            return False
        self.assertTrue(progtest.wait_until(staged), "no staged output appeared")

    def noisy_dataset(self, records=40000):
        """A dataset whose every record makes kezconv print a warning line of
        about 110 bytes: several megabytes of output in all, more than any
        pipe holds, so a run whose output nobody reads blocks with its csv
        output staged."""
        lines = [b"@[2&i#c0=%d&s#c7=a!b]\n" % i for i in range(records)]
        self.write("d.tab", header_line() + b"".join(lines) + b"X[1&i#npids=%d]\n" % records)

    def start_kezconv(self, prefix=(), env=None):
        return subprocess.Popen(list(prefix) + [KEZCONV, "d.tab", "csv"], cwd=self.work, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, preexec_fn=no_core_dump)


class KezconvEndedBySignal(InterruptTest):

    def test_each_signal_removes_the_staged_output(self):
        self.noisy_dataset()
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                              signal.SIGPIPE):
            with self.subTest(signal=signal_number.name):
                child = self.start_kezconv()
                self.wait_for_temporary(child, "d.csv")
                child.send_signal(signal_number)
                self.assertEqual(child.wait(timeout=progtest.HANG_GUARD_SECONDS), -signal_number)
                child.stdout.close()
                self.assertEqual(self.temporaries(), [])
                self.assertFalse(os.path.exists(self.path("d.csv")))

    def test_a_reader_that_stops_ends_the_run_without_leftovers(self):
        self.noisy_dataset()
        done = subprocess.run(
            ["bash", "-c", 'set -o pipefail; "$0" d.tab csv | head -n 3 >/dev/null', KEZCONV],
            cwd=self.work, stdin=subprocess.DEVNULL, timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 128 + signal.SIGPIPE)
        self.assertEqual(self.temporaries(), [])
        self.assertFalse(os.path.exists(self.path("d.csv")))

    def test_under_nohup_a_hangup_does_not_end_the_run(self):
        self.noisy_dataset()
        child = self.start_kezconv(prefix=["nohup"])
        self.wait_for_temporary(child, "d.csv")
        child.send_signal(signal.SIGHUP)
        out, _ = child.communicate(timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(child.returncode, 0, out[-300:])
        self.assertTrue(out.endswith(b"\nOutput finished\n"), out[-300:])
        self.assertEqual(self.temporaries(), [])
        with open(self.path("d.csv"), "rb") as csv:
            self.assertEqual(csv.read().count(b"\n"), 40001)


class EndedBySignalOnAnSmbShare(InterruptTest):
    """A share removes no file that is still open, and answers EBUSY for a
    moment after its close: the clean-up closes each temporary, then removes
    it, waiting the share out."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def end_by_signal(self, child, final_name, signal_number):
        self.wait_for_temporary(child, final_name)
        child.send_signal(signal_number)
        self.assertEqual(child.wait(timeout=progtest.HANG_GUARD_SECONDS), -signal_number)
        child.stdout.close()
        self.assertEqual(self.temporaries(), [])
        self.assertFalse(os.path.exists(self.path(final_name)))

    def start_kez_unpack(self, args):
        return subprocess.Popen([KEZ_UNPACK] + args + [KEY], cwd=self.work, env=quirked(SMB),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, preexec_fn=no_core_dump)

    def test_kezconv(self):
        self.noisy_dataset()
        for signal_number in self.SIGNALS:
            with self.subTest(signal=signal_number.name):
                self.end_by_signal(self.start_kezconv(env=quirked(SMB)), "d.csv", signal_number)

    def test_kez_unpack_packing_and_unpacking(self):
        # Random bytes pack slowly enough to be caught with the output staged;
        # zeros unpack into far more than they take packed.
        self.write("random", os.urandom(40_000_000))
        self.write("zeros", bytes(400_000_000))
        status, out, _ = progtest.run([KEZ_UNPACK, "-e", "zeros", KEY], cwd=self.work)
        self.assertEqual(status, 0, out[-300:])
        os.unlink(self.path("zeros"))
        for signal_number in self.SIGNALS:
            with self.subTest(mode="Pack", signal=signal_number.name):
                self.end_by_signal(self.start_kez_unpack(["-e", "random"]), "random_bpd",
                                   signal_number)
            with self.subTest(mode="Unpack", signal=signal_number.name):
                self.end_by_signal(self.start_kez_unpack(["zeros_bpd"]), "zeros_bpd_kez",
                                   signal_number)


class KezUnpackUnderNohup(InterruptTest):

    def test_a_hangup_does_not_end_the_run(self):
        # Random bytes pack slowly enough to be caught with the output staged.
        content = os.urandom(40_000_000)
        self.write("big", content)
        child = subprocess.Popen(["nohup", KEZ_UNPACK, "-e", "big", KEY], cwd=self.work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        self.wait_for_temporary(child, "big_bpd")
        child.send_signal(signal.SIGHUP)
        out, _ = child.communicate(timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(child.returncode, 0, out)
        self.assertIn(b'\nPack output as "big_bpd"\n', out)
        self.assertEqual(self.temporaries(), [])


class FileSizeLimit(InterruptTest):
    """A write past the limit fails as on a full disk: the run says so, ends
    with status 1 and leaves nothing staged."""

    def test_kezconv(self):
        records = [b"@[2&i#c0=%d&s#c7=%s]\n" % (i, b"x" * 200) for i in range(2000)]
        self.write("d.tab", header_line() + b"".join(records) + b"X[1&i#npids=2000]\n")
        status, out, _ = progtest.run([KEZCONV, "d.tab", "csv"], cwd=self.work)
        self.assertEqual(status, 0)
        os.unlink(self.path("d.csv"))
        done = subprocess.run([KEZCONV, "d.tab", "csv"], cwd=self.work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, preexec_fn=limit_file_size,
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stdout.endswith(
            b"\nOutput failure: FAILURE, unable to write output file d.csv\n"), done.stdout[-300:])
        self.assertEqual(self.temporaries(), [])
        self.assertFalse(os.path.exists(self.path("d.csv")))

    def test_kez_unpack(self):
        self.write("plain", os.urandom(300_000))
        for mode, args, output in [("Pack", ["-e", "plain"], "plain_bpd"),
                                   ("Unpack", ["packed"], "packed_kez")]:
            with self.subTest(mode=mode):
                if mode == "Unpack":
                    self.assertEqual(progtest.run([KEZ_UNPACK, "-e", "plain", KEY],
                                                  cwd=self.work)[0], 0)
                    os.rename(self.path("plain_bpd"), self.path("packed"))
                done = subprocess.run([KEZ_UNPACK] + args + [KEY], cwd=self.work,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      preexec_fn=limit_file_size,
                                      timeout=progtest.HANG_GUARD_SECONDS)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stdout.endswith(
                    b"\nFAIL: %s : failed to write to file\n" % mode.encode()), done.stdout)
                self.assertEqual(self.temporaries(), [])
                self.assertFalse(os.path.exists(self.path(output)))


if __name__ == "__main__":
    unittest.main()
