"""kez_unpack's questions asked at a terminal (a pseudo-terminal made with
Python's pty module): the key typed there is not echoed, its line end is,
the file name typed before it is echoed as usual, and the terminal has its
settings back however the run ends: unpacked, refused, at the end of
input, or ended by a signal while it waits for the key. (Answers from a
pipe: test_kez_unpack.)"""
import os
import pty
import select
import signal
import subprocess
import termios
import time
import unittest

import pack_layout
import progtest
from pack_layout import KEY, dataset_text

KEZ_UNPACK = progtest.program("kez_unpack")
INPUT_PROMPT = b"\nInput file: "
KEY_PROMPT = b"\nPassword (64 char hex) or keyfile: "


class AtATerminal(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        self.plain = dataset_text(2000)
        self.write("in", pack_layout.pack(self.plain, KEY, 10_000_000))
        self.master, self.slave = pty.openpty()
        self.settings = termios.tcgetattr(self.slave)
        self.assertTrue(self.settings[3] & termios.ECHO)
        self.seen = b""

    def tearDown(self):
        os.close(self.master)
        os.close(self.slave)
        super().tearDown()

    def start(self):
        self.process = subprocess.Popen([KEZ_UNPACK], stdin=self.slave, stdout=self.slave,
                                        stderr=subprocess.PIPE, cwd=self.work)

    def read_until(self, text):
        """What the terminal showed up to and including text."""
        deadline = time.monotonic() + progtest.HANG_GUARD_SECONDS
        while text not in self.seen:
            self.assertLess(time.monotonic(), deadline, self.seen)
            if select.select([self.master], [], [], 0.1)[0]:
                self.seen += os.read(self.master, 4096)
        return self.seen

    def finish(self):
        """The exit status; self.seen then holds all the run showed."""
        status = self.process.wait(timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(self.process.stderr.read(), b"")
        self.process.stderr.close()
        while select.select([self.master], [], [], 0)[0]:
            self.seen += os.read(self.master, 4096)
        return status

    def at_the_key_prompt(self):
        """Started, the file name typed and the key prompt shown."""
        self.start()
        self.read_until(INPUT_PROMPT)
        os.write(self.master, b"in\n")
        self.read_until(KEY_PROMPT)

    def assertSettingsBack(self):
        self.assertEqual(termios.tcgetattr(self.slave), self.settings)

    def test_the_key_typed_is_not_shown_but_its_line_end_is(self):
        for answer in [KEY, progtest.data("sample.key")]:
            with self.subTest(answer=answer):
                self.seen = b""
                for name in os.listdir(self.work):
                    if name != "in":
                        os.remove(self.path(name))
                self.at_the_key_prompt()
                os.write(self.master, answer.encode() + b"\n")
                self.assertEqual(self.finish(), 0, self.seen)
                # The file name typed is echoed; the key's line shows as a
                # line end only (the terminal writes it as CR LF).
                self.assertIn(INPUT_PROMPT.replace(b"\n", b"\r\n") + b"in\r\n", self.seen)
                shown = self.seen.split(KEY_PROMPT.replace(b"\n", b"\r\n"), 1)[1]
                self.assertTrue(shown.startswith(b"\r\n\r\nAttempting Unpack of \"in\"\r\n"),
                                shown)
                self.assertNotIn(answer.encode(), self.seen)
                self.assertNotIn(KEY[3:-3].encode(), self.seen)
                self.assertEqual(self.read("in_kez"), self.plain)
                self.assertSettingsBack()

    def test_the_terminal_is_given_back_however_the_run_ends(self):
        # (what is typed at the key prompt, the exit status)
        ends = [(b"wrong\n", 1), (b"\x04", 1), (b"0" * 63 + b"g\n", 1)]
        for typed, status in ends:
            with self.subTest(typed=typed):
                self.seen = b""
                self.at_the_key_prompt()
                os.write(self.master, typed)
                self.assertEqual(self.finish(), status, self.seen)
                self.assertSettingsBack()
        for ending in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]:
            with self.subTest(signal=ending.name):
                self.seen = b""
                self.at_the_key_prompt()
                os.write(self.master, KEY[:10].encode())
                self.process.send_signal(ending)
                self.assertEqual(self.finish(), -ending)
                self.assertNotIn(KEY[:10].encode(), self.seen)
                self.assertSettingsBack()


if __name__ == "__main__":
    unittest.main()
