"""kez_unpack as a user runs it: arguments and prompts, keys and key files,
the messages and exit statuses, progress lines, and damaged packed files.
Packed files are made here by an independent writer (pack_layout), so the
program's reader is not only checked against its own writer."""
import fcntl
import hashlib
import os
import re
import resource
import signal
import subprocess
import unittest
import zlib

import pack_layout
import progtest
from pack_layout import KEY, dataset_text

OTHER_KEY = "0" * 63 + "1"
BANNER = re.compile(rb"^\nCorvane kez_unpack_lx\. Compiled [A-Z][a-z]{2} [ \d]\d \d{4} "
                    rb"\d\d:\d\d:\d\d\.\n")
USAGE = b"\nusage: kez_unpack encrypted-file keyfile|password\n"
EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"


class KezUnpackTest(progtest.WorkDirTest):
    def kez_unpack(self, *args, stdin=b""):
        status, out, err = progtest.run([progtest.program("kez_unpack")] + list(args),
                                        stdin=stdin, cwd=self.work)
        self.assertRegex(out, BANNER)
        self.assertEqual(err, b"")
        return status, BANNER.sub(b"", out)

    def attempting(self, mode, path, key=KEY):
        return ('\nAttempting %s of "%s"\nPassword: "%s...%s"\n'
                % (mode, path, key[:3], key[-3:])).encode()

    def success(self, mode, path, content):
        return ('\n%s output as "%s"\nBytes written: %d\nMD5 computed:  %s\n'
                % (mode, path, len(content), hashlib.md5(content).hexdigest())).encode()


class Arguments(KezUnpackTest):
    def setUp(self):
        super().setUp()
        self.plain = dataset_text(5000)
        self.write("in", pack_layout.pack(self.plain, KEY, 10_000_000))

    def test_without_arguments_it_asks_for_the_file_then_the_key_and_unpacks(self):
        status, out = self.kez_unpack(stdin=("in\n%s\n" % KEY).encode())
        self.assertEqual(status, 0)
        self.assertEqual(out, b"\nInput file: \nPassword (64 char hex) or keyfile: "
                         + self.attempting("Unpack", "in") + b"\nUnpacking, 0 chunks\n."
                         + self.success("Unpack", "in_kez", self.plain))
        self.assertEqual(self.read("in_kez"), self.plain)

    def test_pack_flag_alone_asks_for_both_and_packs(self):
        self.write("plain", self.plain)
        for flag in ("-e", "-E"):
            with self.subTest(flag=flag):
                status, out = self.kez_unpack(flag, stdin=("plain %s" % KEY).encode())
                self.assertEqual(status, 0)
                packed = self.read("plain_bpd")
                self.assertEqual(out, b"\nInput file: \nPassword (64 char hex) or keyfile: "
                                 + self.attempting("Pack", "plain")
                                 + self.success("Pack", "plain_bpd", packed))
                self.assertEqual(pack_layout.unpack(packed, KEY), self.plain)
                os.unlink(self.path("plain_bpd"))

    def test_missing_key_alone_is_asked_for(self):
        status, out = self.kez_unpack("in", stdin=KEY.encode())
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"\nPassword (64 char hex) or keyfile: \nAttempting"))

    def test_any_other_first_argument_is_the_input_file(self):
        status, out = self.kez_unpack("-x", KEY)
        self.assertEqual(status, 1)
        self.assertEqual(out, self.attempting("Unpack", "-x")
                         + b"\nFAIL: Unpack : suspect packed file does not exist\n")

    def test_key_file(self):
        status, out = self.kez_unpack("in", progtest.data("sample.key"))
        self.assertEqual(status, 0)
        self.assertIn(self.attempting("Unpack", "in"), out)
        self.assertEqual(self.read("in_kez"), self.plain)

    def test_refused_keys(self):
        not_hex = KEY[:20] + "g" + KEY[21:]
        fail = b"\nFAIL: password must be exactly 64 hexadecimal characters"
        cases = [
            ("key file with a 24-digit key", progtest.data("keyfile_key24.txt"), fail),
            ("64 characters, not all hex", not_hex, fail),
            ("63 characters: a key file name", KEY[:63],
             b'\nFailed to open authentication file "' + KEY[:63].encode() + b'"' + USAGE),
            ("key file name with a blank", "a b",
             b"\nInvalid character ( ) in filename" + USAGE),
            ("key file with no key", progtest.data("sample.txt"),
             b"\nFailed to find application-id and/or decryption key" + USAGE),
        ]
        for what, key, expected in cases:
            with self.subTest(what):
                status, out = self.kez_unpack("in", key)
                self.assertEqual(status, 1)
                self.assertEqual(out, expected)
                self.assertFalse(os.path.exists(self.path("in_kez")))

    def test_input_ending_before_an_answer_gives_empty_answers(self):
        status, out = self.kez_unpack()
        self.assertEqual(status, 1)
        self.assertEqual(out, b"\nInput file: \nPassword (64 char hex) or keyfile: "
                         b"\nFile names must be 1-64 characters long" + USAGE)

    def test_an_answer_ends_at_white_space(self):
        status, out = self.kez_unpack(stdin=("  in\t\n  %s trailing" % KEY).encode())
        self.assertEqual(status, 0)
        self.assertIn(self.attempting("Unpack", "in"), out)

    def test_an_overlong_answer_is_refused_whole(self):
        # Its tail must not become the next answer.
        status, out = self.kez_unpack(stdin=("x" * 6000 + " " + KEY).encode())
        self.assertEqual(status, 1)
        self.assertEqual(out, b"\nInput file: \nPassword (64 char hex) or keyfile: "
                         + self.attempting("Unpack", "")
                         + b"\nFAIL: Unpack : suspect packed file does not exist\n")

    def test_existing_output_is_refused_and_kept(self):
        self.write("in_kez", b"mine")
        self.write("plain", b"data")
        self.write("plain_bpd", b"mine too")
        status, out = self.kez_unpack("in", KEY)
        self.assertEqual(status, 1)
        self.assertEqual(out, self.attempting("Unpack", "in")
                         + b"\nFAIL: Unpack : plain file already exists\n")
        status, out = self.kez_unpack("-e", "plain", KEY)
        self.assertEqual(status, 1)
        self.assertEqual(out, self.attempting("Pack", "plain")
                         + b"\nFAIL: Pack : packed file already exists\n")
        self.assertEqual(self.read("in_kez"), b"mine")
        self.assertEqual(self.read("plain_bpd"), b"mine too")
        self.assertEqual(sorted(os.listdir(self.work)), ["in", "in_kez", "plain", "plain_bpd"])

    def test_empty_plain_file_packs_and_unpacks(self):
        self.write("empty", b"")
        status, out = self.kez_unpack("-e", "empty", KEY)
        self.assertEqual(status, 0)
        packed = self.read("empty_bpd")
        self.assertEqual(pack_layout.unpack(packed, KEY), b"")
        status, out = self.kez_unpack("empty_bpd", KEY)
        self.assertEqual(status, 0)
        self.assertEqual(self.read("empty_bpd_kez"), b"")
        self.assertTrue(out.endswith(b"\nUnpacking, 0 chunks\n.\nUnpack output as "
                                     b"\"empty_bpd_kez\"\nBytes written: 0\nMD5 computed:  "
                                     + EMPTY_MD5.encode() + b"\n"))


class InputsThatAreNotFiles(KezUnpackTest):
    """Only a regular file has a size to pack by: a pipe, a device, a folder
    or a pseudo-file whose size reads as 0 must not pack into an empty file."""

    def test_packing_them_is_refused(self):
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        os.symlink("/dev/zero", self.path("zero"))
        os.symlink("/proc/self/status", self.path("proc"))
        not_regular = "plain file is not a regular file"
        cases = [("fifo", not_regular), ("zero", not_regular), ("folder", not_regular),
                 ("proc", "plain file is longer than its size")]
        for name, text in cases:
            with self.subTest(name):
                # A pipe nobody writes to must not be waited for.
                status, out, _ = progtest.run([progtest.program("kez_unpack"), "-e", name, KEY],
                                              cwd=self.work, timeout=progtest.HANG_GUARD_SECONDS)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(("\nFAIL: Pack : %s\n" % text).encode()), out)
                self.assertEqual(sorted(os.listdir(self.work)),
                                 ["fifo", "folder", "proc", "zero"])

    def test_unpacking_them_is_refused(self):
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        os.symlink("/dev/zero", self.path("zero"))
        for name in ["fifo", "folder", "zero"]:
            with self.subTest(name):
                # Refused before anything is read: a pipe nobody writes to
                # must not be waited for.
                status, out, _ = progtest.run([progtest.program("kez_unpack"), name, KEY],
                                              cwd=self.work)
                self.assertEqual(status, 1)
                self.assertTrue(
                    out.endswith(b"\nFAIL: Unpack : packed file is not a regular file\n"), out)
                self.assertEqual(sorted(os.listdir(self.work)), ["fifo", "folder", "zero"])


class Progress(KezUnpackTest):
    def test_sixty_chunks(self):
        plain = dataset_text(6_000_000)
        self.write("in", pack_layout.pack(plain, KEY, 100_000))
        status, out = self.kez_unpack("in", KEY)
        self.assertEqual(status, 0)
        # Chunks 0..25 are written (2.6 MB) before the first line, 0..50
        # (5.1 MB) before the second; the time estimate depends on the clock.
        self.assertRegex(out, re.escape(self.attempting("Unpack", "in"))
                         + rb"\nUnpacking, 60 chunks\n\.{25} 2 MB unpacked, \d+ seconds remaining\n"
                         rb"\.{25} 5 MB unpacked, \d+ seconds remaining\n\.{10}"
                         + re.escape(self.success("Unpack", "in_kez", plain)) + b"$")
        self.assertEqual(self.read("in_kez"), plain)


class Interrupted(KezUnpackTest):
    def test_a_killed_run_leaves_no_partial_output(self):
        self.write("in", pack_layout.pack(dataset_text(3_000_000), KEY, 100_000))
        command = [progtest.program("kez_unpack"), "in", KEY]
        # What the run prints up to the dot of its first chunk.
        _, out, _ = progtest.run(command, cwd=self.work)
        os.unlink(self.path("in_kez"))
        upto_first_chunk = out[:out.index(b" chunks\n.") + len(b" chunks\n.")]
        # A pipe with room for exactly that much: the run blocks printing the
        # dot of its second chunk, with the first one written, until killed.
        # The pipe is made as small as the kernel allows, which is one page
        # of whatever size the machine's pages have; the kernel says which.
        reader, writer = os.pipe()
        capacity = fcntl.fcntl(writer, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1)
        self.assertEqual(capacity, fcntl.fcntl(writer, getattr(fcntl, "F_GETPIPE_SZ", 1032)))
        os.write(writer, b"x" * (capacity - len(upto_first_chunk)))
        child = subprocess.Popen(command, cwd=self.work, stdout=writer)
        os.close(writer)
        # More than one chunk in the temporary file: the run is past its
        # first dot and at, or on its way to, the print that blocks.
        def past_first_chunk():
            names = [name for name in os.listdir(self.work) if name != "in"]
            return names and os.path.getsize(self.path(names[0])) > 100_000
        self.assertTrue(progtest.wait_until(past_first_chunk), os.listdir(self.work))
        [temporary] = [name for name in os.listdir(self.work) if name != "in"]
        self.assertTrue(temporary.startswith("in_kez."), temporary)
        child.send_signal(signal.SIGTERM)
        self.assertEqual(child.wait(timeout=progtest.HANG_GUARD_SECONDS), -signal.SIGTERM)
        seen = b""
        while True:
            piece = os.read(reader, 65536)
            if not piece:
                break
            seen += piece
        os.close(reader)
        self.assertEqual(seen[capacity - len(upto_first_chunk):], upto_first_chunk)
        self.assertEqual(os.listdir(self.work), ["in"])


class MemoryBound(KezUnpackTest):
    """Memory is set by the program, not by the file: bodies are worked in
    pieces, whatever a file's size or its headers claim. Each run is made
    under an address-space limit far below what holding a chunk, a claimed
    size or the file would take (not in a sanitizer build, whose shadow
    memory needs more address space than any limit allows), and its peak
    resident size is checked against a bound."""

    LIMIT = 64 * 2 ** 20
    PEAK = 32 * 2 ** 20
    PEAK_SANITIZED = 64 * 2 ** 20

    def unpack_bounded(self, name):
        """Unpacks name: (exit status, output after the banner, peak RSS bytes).
        GNU time runs the program and reports its peak: a child of this
        process would start with this process's resident size as its own."""
        limit = None if progtest.sanitized() else self.LIMIT

        def limit_address_space():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        peak_file = self.path("peak")
        done = subprocess.run(["time", "-f", "%M", "-o", peak_file,
                               progtest.program("kez_unpack"), name, KEY],
                              stdout=subprocess.PIPE, cwd=self.work,
                              timeout=progtest.HANG_GUARD_SECONDS,
                              preexec_fn=limit_address_space)
        with open(peak_file) as report:
            peak = int(report.read().split()[-1]) * 1024
        os.unlink(peak_file)
        return done.returncode, BANNER.sub(b"", done.stdout), peak

    def test_claims_and_sizes_do_not_set_memory(self):
        big = 100_000_000
        zeros_stream = zlib.compress(bytes(big))
        zeros_body = pack_layout.blob_encrypt(KEY, zeros_stream)
        small = dataset_text(5000)
        small_body = pack_layout.blob_encrypt(KEY, zlib.compress(small))
        # Stored, not compressed: a body of about 1 MB that can only give that
        # much, with a header that claims 1 GB.
        noise_body = pack_layout.blob_encrypt(KEY, zlib.compress(os.urandom(990_000), 0))

        def chunked(first_raw, first_body, total):
            return (pack_layout.header_text(
                        [("i", "chunk_count", 2), ("l", "total_size_raw", total),
                         ("i", "chunk_part", 0), ("i", "chunk_size_raw", first_raw),
                         ("i", "chunk_size_pack", len(first_body))]).encode() + b"\0" + first_body
                    + pack_layout.header_text(
                        [("i", "chunk_part", 1), ("i", "chunk_size_raw", len(small)),
                         ("i", "chunk_size_pack", len(small_body))]).encode() + b"\0" + small_body
                    + b"[1&t#time_packed=2018-03-14T14:21:31]\0")

        mismatch = "\nFAIL: Unpack : raw chunk size mismatch\n"
        not_packed = "\nFAIL: Unpack : failed to get uncompressed data - uncompression failed\n"
        cases = [
            ("under 1 MB, a header claiming 1 GB", chunked(1_000_000_000, noise_body, 10 ** 9),
             None, mismatch),
            ("a chunk of 100 MB", chunked(big, zeros_body, big + len(small)),
             bytes(big) + small, None),
            ("one body of 100 MB without header", zeros_body, bytes(big), None),
            ("200 MB that were never packed", 200_000_000, None, not_packed),
        ]
        for what, content, plain, failure in cases:
            with self.subTest(what):
                if isinstance(content, int):
                    with open(self.path("in"), "wb") as sparse:
                        sparse.truncate(content)  # zeros, without writing them
                else:
                    self.write("in", content)
                status, out, peak = self.unpack_bounded("in")
                if failure is None:
                    self.assertEqual(status, 0, out)
                    self.assertTrue(out.endswith(self.success("Unpack", "in_kez", plain)), out)
                    self.assertEqual(os.path.getsize(self.path("in_kez")), len(plain))
                    os.unlink(self.path("in_kez"))
                else:
                    self.assertEqual(status, 1, out)
                    self.assertTrue(out.endswith(failure.encode()), out)
                self.assertEqual(os.listdir(self.work), ["in"])
                self.assertLess(peak, self.PEAK_SANITIZED if progtest.sanitized() else self.PEAK)


class ChunksInflatingPastTheirSize(KezUnpackTest):
    """A file of about 1 MB whose chunks each say they hold some plain bytes
    but inflate to 64 MiB: a chunk's inflation stops as soon as its output
    passes its declared size, so the run fails having written little more
    than that size, whichever road the chunk takes (worked whole on a
    thread, streamed, or on one thread). The bytes written are counted with
    strace; a file size limit keeps a run that went on from filling the
    disk."""

    FILE_SIZE_LIMIT = 48 * 2 ** 20
    WRITTEN = re.compile(r"^\d+ +(?:write|pwrite64|writev)\((\d+),.*\) = (\d+)$", re.M)

    def test_the_run_fails_at_the_first_chunk_that_passes_its_size(self):
        stream = pack_layout.zeros_stream(64 * 2 ** 20)
        cases = [(1_000_000, 16, None), (20_000_000, 16, None), (20_000_000, 2, "1")]
        for declared, count, threads in cases:
            with self.subTest(declared=declared, chunks=count, threads=threads):
                self.write("in", pack_layout.chunked([(stream, declared)] * count, KEY,
                                                     declared * count))
                env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # none under strace
                if threads:
                    env["KEZ_THREADS"] = threads

                def limit_file_size():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (self.FILE_SIZE_LIMIT,) * 2)

                done = subprocess.run(["strace", "-f", "-qq", "-o", self.path("trace"),
                                       "-e", "trace=write,pwrite64,writev", "-e", "signal=none",
                                       progtest.program("kez_unpack"), "in", KEY],
                                      stdout=subprocess.PIPE, cwd=self.work, env=env,
                                      preexec_fn=limit_file_size,
                                      timeout=progtest.HANG_GUARD_SECONDS)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertTrue(done.stdout.endswith(b"\nFAIL: Unpack : raw chunk size mismatch\n"),
                                done.stdout)
                with open(self.path("trace")) as trace:
                    written = sum(int(n) for fd, n in self.WRITTEN.findall(trace.read())
                                  if fd != "1")
                os.unlink(self.path("trace"))
                self.assertLess(written, declared + 2_000_000)
                self.assertEqual(os.listdir(self.work), ["in"])


class DamagedFiles(KezUnpackTest):
    """Each damage surfaces as one exact FAIL text, and no output is left."""

    def test_damage_table(self):
        plain = dataset_text(3000)
        good = pack_layout.pack(plain, KEY, 1000)
        pieces, _ = pack_layout.split_packed(good)
        header0 = good.index(b"\0")
        body0 = header0 + 1
        header1 = body0 + len(pieces[0][1])
        end_of_bodies = len(good) - len(b"[1&t#time_packed=2018-03-14T14:21:31]\0")
        flipped = bytearray(good)
        flipped[body0 + 40] ^= 0x01
        lying = good.replace(b"&i#chunk_size_raw=1000&i#chunk_size_pack=%d]"
                             % len(pieces[1][1]),
                             b"&i#chunk_size_raw=1000&i#chunk_size_pack=%d]"
                             % (len(pieces[1][1]) + 5000), 1)
        self.assertNotEqual(lying, good)
        short_raw = good.replace(b"i#chunk_part=2&i#chunk_size_raw=1000",
                                 b"i#chunk_part=2&i#chunk_size_raw=999", 1)
        uncompressed = "failed to get uncompressed data - uncompression failed"
        cases = [
            ("truncated in the first header", good[:header0 - 5], uncompressed),
            ("truncated in a later header", good[:header1 + 10], "missing metadata"),
            ("truncated in a body", good[:body0 + 30], "failed to read from file"),
            ("terminal header missing", good[:end_of_bodies], "missing metadata"),
            ("terminal header cut", good[:-3], "missing metadata"),
            ("flipped byte in a body", bytes(flipped), uncompressed),
            ("wrong key", good, uncompressed),
            ("trailing bytes", good + b"\n", "internal error [kezpack:478]"),
            ("header lies about the packed size", lying, "failed to read from file"),
            ("header lies about the plain size", short_raw, "raw chunk size mismatch"),
            ("empty file", b"", "failed to decrypt data - "),
            ("not a packed file", plain, uncompressed),
        ]
        for what, data, text in cases:
            with self.subTest(what):
                self.write("in", data)
                key = OTHER_KEY if what == "wrong key" else KEY
                status, out = self.kez_unpack("in", key)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(("\nFAIL: Unpack : %s\n" % text).encode()), out)
                self.assertEqual(os.listdir(self.work), ["in"])


if __name__ == "__main__":
    unittest.main()
