"""kez_unpack on several threads against its single-threaded run
(KEZ_THREADS=1): the same printed texts, progress lines, output bytes, exit
statuses and first failure, at thread counts below and above the number of
chunks. Packed files are made by an independent writer (pack_layout), and
what kez_unpack packs is opened with Python's zlib and the openssl command
line. The files to unpack hold a few megabytes in chunks of tens of
kilobytes at least: less work is unpacked on one thread at any count, which
strace shows for the small sound files, as it shows that the larger ones
are unpacked on threads wherever more than one core is allowed (where strace
cannot trace, that check is skipped and says so)."""
import hashlib
import os
import random
import re
import resource
import unittest
import zlib

import pack_layout
import progtest
from limit_steps import skip_when_sanitized
from pack_layout import KEY, dataset_text

# Files of hundreds of blobs: a process of the openssl command for each
# would cost more than the runs.
pack_layout.use_cryptography()

THREADS = ["1", "2", "4", "8", "33"]
# Whether strace can count the threads that a run starts.
TRACING = progtest.strace_works()
# The one figure of the output that depends on the clock.
SECONDS = re.compile(rb"unpacked, -?\d+ seconds remaining")


class ThreadsTest(progtest.WorkDirTest):
    def kez_unpack(self, threads, *args, file_limit=None, address_limit=None, trace=None):
        """(status, stdout) of a run at the thread count; with trace, a file
        to which strace writes the threads that the run starts."""
        env = dict(os.environ, KEZ_THREADS=threads)
        command = [progtest.program("kez_unpack")] + list(args)
        if trace is not None:
            command = progtest.tracing_threads(command, trace)

        def limit():
            # A write past the file limit fails as on a full disk.
            if file_limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            if address_limit:
                resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))

        done = progtest.subprocess.run(command,
                                       stdout=progtest.subprocess.PIPE,
                                       stderr=progtest.subprocess.PIPE,
                                       cwd=self.work, env=env, timeout=progtest.HANG_GUARD_SECONDS,
                                       preexec_fn=limit if file_limit or address_limit else None)
        self.assertEqual(done.stderr, b"")
        return done.returncode, SECONDS.sub(b"unpacked, N seconds remaining", done.stdout)

    def unpack_at_every_count(self, packed, what, threaded=None):
        """Unpacks packed at every thread count; (status, output, plain bytes
        or None) of the single-threaded run, which every other run equals.
        With threaded true or false, a run on eight threads (as many as the
        cores allowed) starts threads, or starts none."""
        self.write("in", packed)
        runs = []
        for threads in THREADS:
            status, out = self.kez_unpack(threads, "in", KEY)
            plain = self.read("in_kez") if os.path.exists(self.path("in_kez")) else None
            if plain is not None:
                os.unlink(self.path("in_kez"))
            self.assertEqual(os.listdir(self.work), ["in"], (what, threads))
            runs.append((status, out, plain))
        for threads, run in zip(THREADS[1:], runs[1:]):
            self.assertEqual(run, runs[0], (what, threads))
        if threaded is not None:
            with self.subTest(what, check="threads started"):
                if not TRACING:
                    self.skipTest("strace cannot trace here: the threads a run starts cannot be"
                                  " counted")
                trace = self.path("trace")
                self.assertEqual(self.kez_unpack("8", "in", KEY, trace=trace), runs[0][:2], what)
                started = progtest.threads_started(trace)
                for name in ("trace", "in_kez"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                cores = len(os.sched_getaffinity(0))
                self.assertEqual(started > 0, threaded and cores > 1, (what, started, cores))
        return runs[0]


class Unpacking(ThreadsTest):
    def test_sound_files_at_every_thread_count(self):
        # (what, plain bytes, chunk size, whether threads unpack it). Each
        # small file has a counterpart of its shape that is large enough to
        # take workers: few chunks, a count of chunks that the workers share
        # unevenly, a last chunk much shorter than the others, small chunks.
        text = dataset_text(3_000_000, seed=11)
        cases = [
            ("two chunks", text[:150_000], 100_000, False),
            ("five chunks", text[:480_000], 100_000, False),
            ("unchunked", text[:90_000], 100_000, False),
            ("chunks of a few bytes", text[:300], 7, False),
            ("eight chunks", text[:2_400_000], 300_000, True),
            ("eleven chunks", text[:2_750_000], 250_000, True),
            ("sixty chunks", text[:2_990_000], 50_000, True),
            ("nine chunks, the last of a byte", text[:2_400_001], 300_000, True),
            ("a hundred and fifty chunks", text[:3_000_000], 20_000, True),
            ("chunks of 17 kB", text[:2_210_000], 17_000, True),
        ]
        for what, plain, chunk, threaded in cases:
            with self.subTest(what):
                status, out, unpacked = self.unpack_at_every_count(
                    pack_layout.pack(plain, KEY, chunk), what, threaded)
                self.assertEqual(status, 0)
                self.assertEqual(unpacked, plain)
                self.assertTrue(out.endswith(('\nBytes written: %d\nMD5 computed:  %s\n'
                                              % (len(plain), hashlib.md5(plain).hexdigest())
                                              ).encode()), out)

    def test_damaged_files_fail_alike(self):
        plain = dataset_text(2_400_000, seed=12)
        good = pack_layout.pack(plain, KEY, 120_000)
        pieces, _ = pack_layout.split_packed(good)

        def body_start(part):
            at = 0
            for index, (header, body) in enumerate(pieces):
                at = good.index(b"\0", at) + 1
                if index == part:
                    return at
                at += len(body)

        def rebodied(packed, part, key, damage):
            body = pieces[part][1]
            stream = bytearray(pack_layout.blob_decrypt(KEY, body))
            damage(stream)
            at = body_start(part)
            return packed[:at] + pack_layout.blob_encrypt(key, bytes(stream)) \
                + packed[at + len(body):]

        def flip_check(stream):
            stream[-1] ^= 0x04

        def flipped(*parts):
            # The stream's checksum no longer matches: the same failure,
            # whatever the vector.
            damaged = good
            for part in parts:
                damaged = rebodied(damaged, part, KEY, flip_check)
            return damaged

        def raw_size(part, size):
            old = b"i#chunk_part=%d&i#chunk_size_raw=%s&" % (
                part, pieces[part][0]["chunk_size_raw"][1].encode())
            new = b"i#chunk_part=%d&i#chunk_size_raw=%d&" % (part, size)
            self.assertIn(old, good)
            return good.replace(old, new, 1)


        uncompressed = "failed to get uncompressed data - uncompression failed"
        cases = [
            ("a damaged chunk in the middle", flipped(10), uncompressed),
            ("several damaged chunks", flipped(4, 9, 15), uncompressed),
            ("a size mismatch before a damaged chunk",
             raw_size(3, 119_999)[:body_start(12)] + flipped(12)[body_start(12):],
             "raw chunk size mismatch"),
            ("the last chunk damaged", flipped(19), uncompressed),
            ("cut short in a late body", good[:body_start(17) + 100], "failed to read from file"),
            ("a byte after the terminal header", good + b"\0", "internal error [kezpack:478]"),
        ]
        for what, packed, text in cases:
            with self.subTest(what):
                status, out, unpacked = self.unpack_at_every_count(packed, what)
                self.assertEqual(status, 1)
                self.assertIsNone(unpacked)
                self.assertTrue(out.endswith(("\nFAIL: Unpack : %s\n" % text).encode()), out)

    def test_damaged_headers_fail_alike(self):
        # Every member of a chunk header made 0, 1, negative and huge, in
        # header 0 (the file's members and the chunk's) and in a header
        # further on, in a file of thirty chunks: one thread and eight give
        # the same texts, statuses and outputs.
        plain = dataset_text(3_000_000, seed=16)
        good = pack_layout.pack(plain, KEY, 100_000)
        headers = [match for match in re.finditer(rb"\[\d+(?:&[a-z]#[a-z_]+=-?\d+)+\]\0", good)]
        self.assertEqual(len(headers), 30)
        values = {"i": [b"0", b"1", b"-1", b"2147483647"],
                  "l": [b"0", b"1", b"-1", b"9223372036854775807"]}
        texts = set()
        for part in (0, 12):
            header = headers[part]
            for letter, name in re.findall(rb"&([a-z])#([a-z_]+)=", header.group(0)):
                for value in values[letter.decode()]:
                    what = "%s=%s in header %d" % (name.decode(), value.decode(), part)
                    with self.subTest(what):
                        damaged = re.sub(rb"(&" + letter + rb"#" + name + rb"=)-?\d+",
                                         rb"\g<1>" + value, header.group(0))
                        packed = good[:header.start()] + damaged + good[header.end():]
                        self.write("in", packed)
                        runs = []
                        for threads in ["1", "8"]:
                            status, out = self.kez_unpack(threads, "in", KEY)
                            made = os.path.exists(self.path("in_kez"))
                            unpacked = self.read("in_kez") if made else None
                            if made:
                                os.unlink(self.path("in_kez"))
                            self.assertEqual(os.listdir(self.work), ["in"], (what, threads))
                            runs.append((status, out, unpacked))
                        self.assertEqual(runs[1], runs[0], what)
                        texts.add(runs[0][1].rsplit(b"\n", 2)[-2])
        # The damage is seen: the checks' own texts, the body's, the read's.
        for text in [b"FAIL: Unpack : bad chunk_count", b"FAIL: Unpack : bad total_size_raw",
                     b"FAIL: Unpack : bad chunk_part", b"FAIL: Unpack : unexpected chunk_part",
                     b"FAIL: Unpack : raw chunk size mismatch",
                     b"FAIL: Unpack : failed to decrypt data - ",
                     b"FAIL: Unpack : failed to read from file"]:
            self.assertIn(text, texts)

    def test_a_chunk_larger_than_a_worker_holds(self):
        # 11 MB of one byte in one chunk: more than the default chunk size,
        # worked in pieces; small chunks before and after it, enough of them
        # for two workers.
        small = dataset_text(70_000, seed=13)
        large = b"z" * 11_000_000
        chunks = [small[:10_000], large] + [small[at:at + 10_000]
                                            for at in range(10_000, 70_000, 10_000)]
        packed = b""
        total = sum(len(chunk) for chunk in chunks)
        for part, chunk in enumerate(chunks):
            body = pack_layout.blob_encrypt(KEY, zlib.compress(chunk, 6))
            members = [("i", "chunk_count", len(chunks)), ("l", "total_size_raw", total)] \
                if part == 0 else []
            members += [("i", "chunk_part", part), ("i", "chunk_size_raw", len(chunk)),
                        ("i", "chunk_size_pack", len(body))]
            packed += pack_layout.header_text(members).encode() + b"\0" + body
        packed += b"[1&t#time_packed=2018-03-14T14:21:31]\0"
        status, out, unpacked = self.unpack_at_every_count(packed, "large chunk")
        self.assertEqual(status, 0, out)
        self.assertEqual(unpacked, b"".join(chunks))

    def test_chunks_larger_than_the_blocks_made_under_an_address_space_limit(self):
        # The first chunk is small, and so are the blocks made for every job
        # before the threads start; each chunk after it holds 10 MB that do
        # not compress. Under a limit that leaves no room for such chunks to
        # be held whole beside each other, they are worked in pieces: at
        # every limit the threads give what one thread gives.
        skip_when_sanitized(self)
        noise = random.Random(15)
        chunks = [dataset_text(1_000, seed=15)] + [noise.randbytes(10_000_000) for _ in range(7)]
        self.write("in", pack_layout.chunked([(zlib.compress(chunk, 6), len(chunk))
                                              for chunk in chunks], KEY, sum(map(len, chunks))))
        for limit in [24, 40, 56, 96]:
            runs = []
            for threads in ["1", "4"]:
                status, out = self.kez_unpack(threads, "in", KEY, address_limit=limit * 2 ** 20)
                plain = self.read("in_kez") if os.path.exists(self.path("in_kez")) else None
                if plain is not None:
                    os.unlink(self.path("in_kez"))
                self.assertEqual(os.listdir(self.work), ["in"], (limit, threads))
                runs.append((status, out, plain == b"".join(chunks)))
            self.assertEqual(runs[0], (0, runs[0][1], True), limit)
            self.assertEqual(runs[1], runs[0], limit)


class Packing(ThreadsTest):
    def test_packed_streams_are_zlibs_at_every_thread_count(self):
        # Three chunks of kez_unpack's 10,000,000 bytes, the last one short.
        plain = dataset_text(23_000_017, seed=14)
        self.write("plain", plain)
        expected = [zlib.compress(plain[at:at + 10_000_000], 6)
                    for at in range(0, len(plain), 10_000_000)]
        outputs = []
        for threads in ["1", "3", "8"]:
            with self.subTest(threads=threads):
                status, out = self.kez_unpack(threads, "-e", "plain", KEY)
                self.assertEqual(status, 0, out)
                packed = self.read("plain_bpd")
                os.unlink(self.path("plain_bpd"))
                self.assertEqual(sorted(os.listdir(self.work)), ["plain"])
                # The vectors are random; everything else is the same.
                outputs.append(out.replace(hashlib.md5(packed).hexdigest().encode(), b"MD5"))
                pieces, terminal = pack_layout.split_packed(packed)
                self.assertEqual(len(pieces), 3)
                self.assertEqual(list(terminal), ["time_packed"])
                for part, (header, body) in enumerate(pieces):
                    self.assertEqual(header["chunk_part"], ("i", str(part)))
                    self.assertEqual(header["chunk_size_pack"], ("i", str(len(body))))
                    self.assertEqual(pack_layout.blob_decrypt(KEY, body), expected[part])
        self.assertEqual(outputs[1], outputs[0])
        self.assertEqual(outputs[2], outputs[0])


class WriteFailure(ThreadsTest):
    def test_a_write_past_a_file_size_limit_fails_at_the_same_chunk(self):
        # The limit falls inside a late chunk: the chunks before it are
        # written and their progress printed, then the run fails, at every
        # thread count as on one thread, and leaves nothing behind.
        plain = os.urandom(3_000_000)
        self.write("in", pack_layout.pack(plain, KEY, 20_000))
        self.write("plain", os.urandom(25_000_000))
        cases = [
            ("Unpack", ["in"], 65_536),
            ("Pack", ["-e", "plain"], 15_000_000),
        ]
        for mode, args, limit in cases:
            with self.subTest(mode):
                names = sorted(os.listdir(self.work))
                runs = [self.kez_unpack(threads, *args, KEY, file_limit=limit)
                        for threads in ["1", "3", "8"]]
                status, out = runs[0]
                self.assertEqual(status, 1, out)
                self.assertTrue(out.endswith(b"\nFAIL: %s : failed to write to file\n"
                                             % mode.encode()), out)
                if mode == "Unpack":
                    # 3 chunks of 20,000 bytes fit under the limit.
                    self.assertIn(b"\nUnpacking, 150 chunks\n" + b"." * 3 + b"\nFAIL", out)
                self.assertEqual(runs[1:], [runs[0]] * 2)
                self.assertEqual(sorted(os.listdir(self.work)), names)


if __name__ == "__main__":
    unittest.main()
