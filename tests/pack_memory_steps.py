"""kez_unpack under an address-space limit (RLIMIT_AS, as `ulimit -v` sets
it), stepped from a little below the least limit at which one thread unpacks
(or packs) a file up to 1 GB, at one thread (KEZ_THREADS=1) and at the
default count (SteppedLimits; the scripts test_unpack_memory_threads.py,
test_unpack_mixed_memory_threads.py and test_pack_memory_threads.py take a
file each, so that they run side by side). Every run ends with status 0 or
1 and nothing on stderr (no abort of the C library or the C++ runtime) and
leaves no temporary file; a run that fails says that the memory ran out and
leaves nothing under the output's name; wherever one thread succeeds, the
default count succeeds too, with the same console and output.

The steps are fine (256 kB) around the least limit one thread needs, where
a run's first allocations meet the limit, then 1 MB apart through the
limits at which the default count takes one worker more, then coarse: a
worker's memory is several megabytes, and a limit at which the threads
would take more than they can have spans a megabyte or two at least. One
thread is run at the fine steps (and now and then above them): it needs no
more memory at a higher limit.

The files: thirty-two chunks of 2.1 MB (blocks mapped for large pages), a
file of thirteen chunks of mixed sizes from a kilobyte to 8 MB, some of
which do not compress (blocks made larger as the run goes, or bodies worked
in pieces), and for packing two chunks of the packer's 10,000,000 bytes and
one of a byte. Not in a sanitizer build, whose shadow memory needs more
address space than any limit here."""
import concurrent.futures
import os
import random
import re
import shutil
import tempfile
import zlib

import limit_steps
import pack_layout
import progtest
from limit_steps import KB, MB, run_limited

# Below this no program of the suite is even loaded.
LOWEST = 4 * MB
HIGHEST = 1024 * MB
FINE, MEDIUM = 256 * KB, 1 * MB
PARALLEL_RUNS = 3
# How a run that failed for memory says so: the packer's text for the step
# that found none, in the form the step's other failures take.
SAYS_OUT_OF_MEMORY = re.compile(rb"\nFAIL: (?:Unpack|Pack) : (?:[a-z ]+ - )?out of memory\n\Z")

pack_layout.use_cryptography()


def thirty_two_chunks():
    text = pack_layout.dataset_text(8_400_000, seed=31)
    # Tiled with a shift, so that no chunk is another's copy.
    plain = b"".join(text[at:] + text[:at] for at in range(0, 8 * 1_000_003, 1_000_003))
    return pack_layout.pack(plain[:32 * 2_100_000], pack_layout.KEY, 2_100_000)


def mixed_chunks():
    sizes = [1_000, 3_000_000, 100_000, 6_000_000, 2_000_000, 64_000, 5_000_000, 1_500_000,
             8_000_000, 500_000, 4_000_000, 1_000_000, 2_500_000]
    text = pack_layout.dataset_text(sum(sizes), seed=32)
    noise = random.Random(33)
    chunks, at = [], 0
    for index, size in enumerate(sizes):
        chunks.append(noise.randbytes(size) if index % 3 == 1 else text[at:at + size])
        at += size
    return pack_layout.chunked([(zlib.compress(chunk, 6), len(chunk)) for chunk in chunks],
                               pack_layout.KEY, sum(sizes))


def limits_from(start, least, top):
    """The limits to try from start, the least at which the program starts,
    around least, the least at which one thread succeeds, to top, past
    which the default count has every worker it takes."""
    steps = list(range(max(start, least - 2 * MB), least + 2 * MB, FINE))
    steps += list(range(least + 2 * MB, top, MEDIUM))
    return steps + [256 * MB, 512 * MB, HIGHEST]


class SteppedLimits(limit_steps.LimitedRunsTest):
    def kez_unpack(self, source, pack, limit, threads):
        """(status, console, output or None) of a run on source in a
        directory of its own, under the limit (bytes)."""
        directory = tempfile.mkdtemp(dir=self.runs)
        os.symlink(source, os.path.join(directory, "in"))
        args = [progtest.program("kez_unpack")] + (["-e"] if pack else []) + ["in",
                                                                              pack_layout.KEY]
        done = run_limited(args, directory, limit, threads)
        where = ("pack" if pack else "unpack", limit // KB, threads)
        self.assertEqual(done.stderr, b"", where)
        self.assertIn(done.returncode, (0, 1), (where, done.stdout[-300:]))
        output_name = "in_bpd" if pack else "in_kez"
        left = sorted(os.listdir(directory))
        self.assertEqual([name for name in left if name not in ("in", output_name)], [], where)
        made = None
        if output_name in left:
            with open(os.path.join(directory, output_name), "rb") as handle:
                made = handle.read()
            if not pack:
                # Beside the console's MD5, a checksum of the bytes as
                # Python's zlib reads them (faster to make on the many
                # runs).
                made = (len(made), zlib.crc32(made))
        shutil.rmtree(directory)
        console = pack_layout.unvarying_console(done.stdout, pack)
        if pack and made is not None:
            # Fresh vectors in every body and the time: the layout and the
            # headers are what two runs share.
            pieces, _ = pack_layout.split_packed(made)
            made = [(header, len(body)) for header, body in pieces]
        if done.returncode != 0:
            self.assertRegex(console, SAYS_OUT_OF_MEMORY, where)
            self.assertIsNone(made, where)
        return done.returncode, console, made

    def starts(self, limit):
        """Whether the program is loaded and runs under the limit."""
        done = run_limited([progtest.program("kez_unpack")], self.work, limit)
        return b"kez_unpack" in done.stdout

    def least(self, succeeds, low=LOWEST):
        """The least limit from low, in fine steps, at which succeeds(limit)
        (false at low)."""
        high = 128 * MB
        self.assertTrue(succeeds(high))
        return limit_steps.least(low, high, succeeds, FINE)

    def assertEveryLimitAsOneThread(self, source, pack, top):
        unhindered = self.kez_unpack(source, pack, HIGHEST * 4, "1")
        self.assertEqual(unhindered[0], 0, unhindered[1][-300:])
        start = self.least(self.starts)
        # From the step below the start, where nothing succeeds: the program
        # may succeed wherever it starts.
        least = self.least(lambda limit: self.kez_unpack(source, pack, limit, "1")[0] == 0,
                           start - FINE)

        def runs(limit):
            # One thread needs no more at a higher limit: it is run where it
            # starts to succeed, and now and then beyond, to show that.
            alone = None
            if limit < least + 2 * MB or limit % (16 * MB) == 0:
                alone = self.kez_unpack(source, pack, limit, "1")
            return limit, alone, self.kez_unpack(source, pack, limit, None)

        with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            for limit, alone, threaded in pool.map(runs, limits_from(start, least, top)):
                where = "%s at %d kB" % ("pack" if pack else "unpack", limit // KB)
                if alone is not None:
                    self.assertEqual(alone[0] == 0, limit >= least, where)
                if limit >= least:
                    self.assertEqual(threaded, unhindered, (where, threaded[1][-200:]))
                elif threaded[0] == 0:
                    self.assertEqual(threaded, unhindered, where)
