"""No program registers a destructor of a thread-local object with the C
library. The registration allocates, the first time a thread touches such
an object, and when the memory has run short by then (a run under
`ulimit -v` that has taken its big buffers) the C library aborts the
process. The programs' imports are read from their dynamic symbol tables."""
import subprocess
import unittest

import progtest

PROGRAMS = ["kezconv", "kez_unpack", "kezgene", "kezlink", "kez_md5"]


class ThreadLocalsTest(unittest.TestCase):
    def test_no_program_registers_a_thread_local_destructor(self):
        for name in PROGRAMS:
            with self.subTest(name):
                done = subprocess.run(["nm", "-D", "--undefined-only", progtest.program(name)],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=progtest.HANG_GUARD_SECONDS)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"malloc", done.stdout)
                self.assertNotIn(b"__cxa_thread_atexit", done.stdout)


if __name__ == "__main__":
    unittest.main()
