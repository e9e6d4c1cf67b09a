"""What the tests of runs under an address-space limit (RLIMIT_AS, as
`ulimit -v` sets it) share: a program run under a limit, the least limit at
which something holds, and a test case that is skipped in a sanitizer build
(whose shadow memory needs more address space than any limit here) and
keeps its many runs' directories on a memory file system."""
import os
import resource
import subprocess
import tempfile

import progtest

KB = 1024
MB = 1024 * KB


def run_limited(args, cwd, limit, threads=None):
    """The finished run of args under the address-space limit (bytes; None:
    none) with KEZ_THREADS=threads (None: unset, the default count), its
    standard input empty."""
    env = dict(os.environ)
    env.pop("KEZ_THREADS", None)
    if threads is not None:
        env["KEZ_THREADS"] = threads

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd, env=env,
                          timeout=progtest.HANG_GUARD_SECONDS,
                          preexec_fn=limit_address_space if limit else None)


def skip_when_sanitized(case):
    """Skips the test case in a sanitizer build."""
    if progtest.sanitized():
        case.skipTest("a sanitizer's shadow memory needs more address space than the limits")


def least(low, high, holds, step):
    """The least limit from low to high, step apart, at which holds(limit)
    (false at low, true at high, and true above any limit it holds at),
    found by bisection."""
    while high - low > step:
        middle = low + (high - low) // step // 2 * step
        if holds(middle):
            high = middle
        else:
            low = middle
    return high


class LimitedRunsTest(progtest.WorkDirTest):
    """Skipped in a sanitizer build; self.runs is a directory for the runs,
    on a memory file system where there is one: the runs flush their
    outputs to the disk before they publish them, which costs nothing
    there, and they are many."""

    def setUp(self):
        skip_when_sanitized(self)
        super().setUp()
        memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.runs_directory = tempfile.TemporaryDirectory(prefix="keztest", dir=memory)
        self.runs = self.runs_directory.name

    def tearDown(self):
        self.runs_directory.cleanup()
        super().tearDown()
