"""Packed files against an implementation nobody here wrote: the openssl
command line for AES-256 (CBC without padding, single blocks for the stolen
tail) and Python's zlib. Files that kez_unpack packs are taken apart and
opened with those tools, and files those tools build are unpacked by
kez_unpack; both ways the bytes must match exactly."""
import hashlib
import os
import unittest
import zlib

import pack_layout
import progtest
from pack_layout import KEY, dataset_text

CHUNK = 10_000_000  # kez_unpack's packing chunk size


class Interop(progtest.WorkDirTest):
    def kez_unpack(self, *args):
        status, out, err = progtest.run([progtest.program("kez_unpack")] + list(args),
                                        cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertEqual(err, b"")
        return out

    def test_files_packed_by_kez_unpack_open_with_openssl_and_zlib(self):
        # A shorter text of the same seed is a prefix of a longer one.
        text = dataset_text(CHUNK + 17)
        cases = [
            ("empty", b""),
            ("stream under 16 bytes", b"x"),
            ("a few lines", dataset_text(3000)),
            ("chunk size - 1", text[:CHUNK - 1]),
            ("chunk size", text[:CHUNK]),
            ("chunk size + 1", dataset_text(CHUNK + 1, seed=2)),
            ("three chunks of noise and text", os.urandom(CHUNK) + text),
        ]
        for what, plain in cases:
            with self.subTest(what):
                self.write("plain", plain)
                out = self.kez_unpack("-e", "plain", KEY)
                packed = self.read("plain_bpd")
                self.assertIn(("MD5 computed:  %s\n" % hashlib.md5(packed).hexdigest()).encode(),
                              out)
                pieces, terminal = pack_layout.split_packed(packed)
                chunks = max(1, -(-len(plain) // CHUNK))
                self.assertEqual(len(pieces), chunks)
                if chunks == 1:
                    self.assertIsNone(pieces[0][0])
                    self.assertEqual(len(packed), len(zlib_default(plain)) + 16)
                else:
                    first = pieces[0][0]
                    self.assertEqual(list(first), ["chunk_count", "total_size_raw", "chunk_part",
                                                   "chunk_size_raw", "chunk_size_pack"])
                    self.assertEqual(first["chunk_count"], ("i", str(chunks)))
                    self.assertEqual(first["total_size_raw"], ("l", str(len(plain))))
                    for part, (header, body) in enumerate(pieces):
                        raw = min(CHUNK, len(plain) - part * CHUNK)
                        self.assertEqual(header["chunk_part"], ("i", str(part)))
                        self.assertEqual(header["chunk_size_raw"], ("i", str(raw)))
                        self.assertEqual(header["chunk_size_pack"], ("i", str(len(body))))
                    self.assertEqual(list(terminal), ["time_packed"])
                    self.assertRegex(terminal["time_packed"][1],
                                     r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
                    self.assertEqual(terminal["time_packed"][0], "t")
                self.assertEqual(pack_layout.unpack(packed, KEY), plain)
                os.unlink(self.path("plain"))
                os.unlink(self.path("plain_bpd"))

    def test_files_built_with_openssl_and_zlib_unpack_with_kez_unpack(self):
        text = dataset_text(5000, seed=3)
        cases = [
            ("unchunked, empty", b"", CHUNK),
            ("unchunked, stream under 16 bytes", b"aaaa", CHUNK),
            ("unchunked, lines", text, CHUNK),
            ("chunks of one byte", text[:40], 1),
            ("chunks of 16 bytes", text[:300], 16),
            ("last chunk of one byte", text[:2001], 1000),
            ("many chunks", text, 97),
            ("best compression", text, 1000, 9),
            ("no compression", text, 1000, 0),
        ]
        for what, plain, chunk, *level in cases:
            with self.subTest(what):
                self.write("in", pack_layout.pack(plain, KEY, chunk, level=(level or [6])[0]))
                out = self.kez_unpack("in", KEY)
                self.assertEqual(self.read("in_kez"), plain)
                self.assertTrue(out.endswith(('\nUnpack output as "in_kez"\nBytes written: %d\n'
                                              'MD5 computed:  %s\n'
                                              % (len(plain), hashlib.md5(plain).hexdigest())
                                              ).encode()))
                os.unlink(self.path("in_kez"))

    def test_stolen_tail_of_every_length(self):
        # Blob lengths cover every remainder modulo 16 and the short layout.
        for size in range(0, 40):
            with self.subTest(size=size):
                plain = os.urandom(size)
                stream = zlib_default(plain)
                self.write("in", pack_layout.blob_encrypt(KEY, stream))
                self.kez_unpack("in", KEY)
                self.assertEqual(self.read("in_kez"), plain)
                os.unlink(self.path("in_kez"))
                self.write("plain", plain)
                self.kez_unpack("-e", "plain", KEY)
                self.assertEqual(pack_layout.unpack(self.read("plain_bpd"), KEY), plain)
                os.unlink(self.path("plain_bpd"))


def zlib_default(data):
    return zlib.compress(data, 6)


if __name__ == "__main__":
    unittest.main()
