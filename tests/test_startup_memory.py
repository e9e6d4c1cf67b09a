"""kez_md5 and kez_unpack (packing and unpacking) under the tightest
address-space limits (RLIMIT_AS, as `ulimit -v` sets it): 16 kB apart from
the least limit at which the dynamic loader can map the program (below it
no program can run) to past the least at which the run succeeds. There the
C++ runtime may have found no room for its reserve for exceptions, and the
program's static objects none either: every run still ends with status 0
and what it prints without a limit, or with status 1 and a text that says
the memory ran out; nothing on stderr (no abort), and no output under its
final name from a run that failed. The other programs' tightest limits are
stepped in memory_steps.py and test_kezgene_memory.py. Not in a sanitizer
build, whose shadow memory needs more address space than any limit here."""
import concurrent.futures
import os
import re
import shutil
import tempfile
import unittest

import limit_steps
import pack_layout
import progtest
from limit_steps import KB, MB

STEP = 16 * KB
LOWEST = 1 * MB
HIGHEST = 256 * MB
PAST_SUCCESS = 1 * MB
PLAIN = pack_layout.dataset_text(200_000, seed=7)
SAYS_OUT_OF_MEMORY = re.compile(rb"\n(?:Out of memory|FAIL: out of memory|"
                                rb"FAIL: (?:Pack|Unpack) : (?:[a-z ]+ - )?out of memory|"
                                rb"Input file: \"[^\"]*\" opened - memory allocation failure)\n?\Z")

pack_layout.use_cryptography()

# Each program's run: its arguments (the input in the work directory), the
# input's bytes and the output it makes, if any.
RUNS = {
    "kez_md5": (["kez_md5", "input"], PLAIN, None),
    "pack": (["kez_unpack", "-e", "input", pack_layout.KEY], PLAIN, "input_bpd"),
    "unpack": (["kez_unpack", "input", pack_layout.KEY],
               pack_layout.pack(PLAIN, pack_layout.KEY, 50_000), "input_kez"),
}


def run_limited(name, limit):
    """(status, stdout, stderr, output bytes or None) of the named run under
    the limit (bytes), in a work directory of its own."""
    args, content, output = RUNS[name]
    work = tempfile.mkdtemp(prefix="kezstart")
    try:
        with open(os.path.join(work, "input"), "wb") as handle:
            handle.write(content)
        done = limit_steps.run_limited([progtest.program(args[0])] + args[1:], work, limit)
        made = None
        if output is not None and os.path.exists(os.path.join(work, output)):
            with open(os.path.join(work, output), "rb") as handle:
                made = handle.read()
            if name == "pack":
                made = pack_layout.unpack(made, pack_layout.KEY)
        left = sorted(set(os.listdir(work)) - {"input", output})
        console = pack_layout.unvarying_console(done.stdout, name == "pack")
        return done.returncode, console, done.stderr, made, left
    finally:
        shutil.rmtree(work)


class StartingShortOfMemory(unittest.TestCase):
    def setUp(self):
        limit_steps.skip_when_sanitized(self)

    def test_every_limit_from_the_loader_on_ends_cleanly(self):
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for name in RUNS:
                with self.subTest(run=name):
                    unhindered = run_limited(name, HIGHEST)
                    self.assertEqual(unhindered[0], 0, unhindered[1][-300:])
                    loaded = limit_steps.least(
                        LOWEST, HIGHEST, lambda limit: run_limited(name, limit)[0] != 127, STEP)
                    success = limit_steps.least(
                        loaded, HIGHEST, lambda limit: run_limited(name, limit)[0] == 0, STEP)
                    steps = range(loaded, success + PAST_SUCCESS, STEP)
                    for limit, (status, out, err, made, left) in zip(
                            steps, pool.map(lambda limit: run_limited(name, limit), steps)):
                        where = "%s at %d kB" % (name, limit // KB)
                        self.assertEqual(err, b"", where)
                        self.assertEqual(left, [], where)
                        if status == 0:
                            self.assertEqual((out, made), unhindered[1:4:2], where)
                        else:
                            self.assertEqual(status, 1, where)
                            self.assertRegex(out, SAYS_OUT_OF_MEMORY, where)
                            self.assertIsNone(made, where)


if __name__ == "__main__":
    unittest.main()
