"""The payload container (COMCRYPT) against tests/pack_layout.py, which lays
the chunked container out with Python's zlib and python3-cryptography only:
what COMCRYPT packs must open there, what is built there must open in
COMCRYPT, and damaged containers fail with COMCRYPT's own texts."""
import hashlib
import os
import unittest
import zlib

import fetchtest
import pack_layout
from pack_layout import KEY, dataset_text

pack_layout.use_cryptography()

X2 = '\nPossible (X2) co-incidental rosetta-like "[n&" sequence starting unchunked file\n'


def md5(data):
    return hashlib.md5(data).hexdigest() if data else ""


class Container(fetchtest.ProbeTest):
    def run_box(self, command, data, *extra):
        """COMCRYPT over data: (result, input MD5, length, output MD5,
        output bytes or None, what was printed before)."""
        self.write("in", data)
        if os.path.exists(self.path("out")):
            os.unlink(self.path("out"))
        status, out = self.probe(command, KEY, "in", "out", *extra)
        self.assertEqual(status, 0, out)
        lines = out.split("\n")
        result, in_md5, length, out_md5 = lines[-5:-1]
        printed = "\n".join(lines[:-5])
        produced = self.read("out") if os.path.exists(self.path("out")) else None
        return result, in_md5, int(length), out_md5, produced, printed

    def test_packed_containers_open_with_zlib_and_cryptography(self):
        text = dataset_text(5000)
        cases = [
            ("no bytes", b"", 1000),
            ("under one chunk", text[:999], 1000),
            ("exactly one chunk", text[:1000], 1000),
            ("one byte more", text[:1001], 1000),
            ("chunks of 20 from 50 bytes", text[:50], 20),
            ("noise in chunks", os.urandom(3000), 1000),
        ]
        for what, plain, chunk in cases:
            with self.subTest(what):
                result, in_md5, length, out_md5, packed, printed = self.run_box(
                    "pack", plain, chunk)
                self.assertEqual((result, printed), ("", ""))
                self.assertEqual(in_md5, md5(plain))
                self.assertEqual((length, out_md5), (len(packed), md5(packed)))
                pieces, terminal = pack_layout.split_packed(packed)
                chunks = max(1, -(-len(plain) // chunk))
                self.assertEqual(len(pieces), chunks)
                if chunks == 1:
                    self.assertIsNone(terminal)
                    self.assertEqual(len(packed), len(zlib_default(plain)) + 16)
                else:
                    self.assertEqual(list(pieces[0][0]), ["chunk_count", "total_size_raw",
                                                          "chunk_part", "chunk_size_raw",
                                                          "chunk_size_pack"])
                    self.assertEqual(pieces[0][0]["total_size_raw"], ("l", str(len(plain))))
                    raws = [int(header["chunk_size_raw"][1]) for header, _ in pieces]
                    self.assertEqual(raws, [min(chunk, len(plain) - k * chunk)
                                            for k in range(chunks)])
                    self.assertEqual(list(terminal), ["time_packed"])
                    self.assertEqual(terminal["time_packed"][0], "t")
                self.assertEqual(pack_layout.unpack(packed, KEY), plain)

    def test_containers_built_with_zlib_and_cryptography_unpack(self):
        text = dataset_text(6000, seed=4)
        cases = [
            ("no bytes", b"", 1000),
            ("one blob", text, 10000),
            ("stream under 16 bytes", b"a", 1000),
            ("chunks", text, 700),
            ("chunks of one byte", text[:30], 1),
            ("best compression", text, 1000, 9),
        ]
        for what, plain, chunk, *level in cases:
            with self.subTest(what):
                packed = pack_layout.pack(plain, KEY, chunk, level=(level or [6])[0])
                result, in_md5, length, out_md5, produced, printed = self.run_box("unpack", packed)
                self.assertEqual((result, printed), ("", ""))
                self.assertEqual(in_md5, md5(packed))
                self.assertEqual((length, out_md5), (len(plain), md5(plain)))
                self.assertEqual(produced or b"", plain)

    def chunked(self, plain=None, chunk=400):
        """A container of three chunks as (pieces, terminal text), for damage."""
        plain = dataset_text(1000, seed=5) if plain is None else plain
        packed = pack_layout.pack(plain, KEY, chunk)
        pieces, _ = pack_layout.split_packed(packed)
        return plain, [(dict(header), body) for header, body in pieces]

    @staticmethod
    def assemble(pieces, terminal="[1&t#time_packed=2018-03-14T14:21:31]"):
        out = b""
        for header, body in pieces:
            text = pack_layout.header_text([(letter, name, value)
                                            for name, (letter, value) in header.items()])
            out += text.encode() + b"\0" + body
        return out + (terminal.encode() + b"\0" if terminal is not None else b"")

    def test_damaged_containers(self):
        plain, pieces = self.chunked()

        def edit(k, **members):
            changed = [(dict(h), b) for h, b in pieces]
            for name, value in members.items():
                if value is None:
                    changed[k][0].pop(name)
                else:
                    changed[k][0][name] = value
            return self.assemble(changed)

        flipped = [(dict(h), b) for h, b in pieces]
        body = bytearray(flipped[1][1])
        body[20] ^= 0x40
        flipped[1] = (flipped[1][0], bytes(body))
        whole = self.assemble(pieces)
        cases = [
            ("second header says part 0", edit(1, chunk_part=("i", "0")),
             "chunk_part mis-match, expected 1, found 0 for"),
            ("negative raw size", edit(2, chunk_size_raw=("i", "-1")),
             "chunk_size_raw invalid/missing"),
            ("no pack size", edit(1, chunk_size_pack=None), "chunk_size_pack invalid/missing"),
            ("pack size as text", edit(1, chunk_size_pack=("s", "abc")),
             "invalid/missing chunk header"),
            ("body beyond the data", edit(2, chunk_size_pack=("i", "2147483647")),
             "header implies truncation"),
            ("cut inside a body", whole[:len(whole) // 2], "header implies truncation"),
            ("no terminal header", self.assemble(pieces, terminal=None),
             "invalid/missing chunk header"),
            ("terminal header not a tree", self.assemble(pieces, terminal="[1&t#time_packed"),
             "invalid/missing chunk header"),
            ("empty terminal header", self.assemble(pieces, terminal="[0]"),
             "invalid/missing chunk header"),
            ("damaged body", self.assemble(flipped), "error uncompressing, code=6"),
        ]
        for what, damaged, want in cases:
            with self.subTest(what):
                result, _, length, out_md5, produced, _ = self.run_box("unpack", damaged)
                self.assertEqual(result, want)
                self.assertEqual((length, out_md5, produced), (-1, "", None))

    def test_sizes_that_lie_deliver_the_data_with_a_warning(self):
        plain, pieces = self.chunked()
        for what, total in [("one more", len(plain) + 1), ("a petabyte", 10 ** 15)]:
            with self.subTest(what):
                pieces[0][0]["total_size_raw"] = ("l", str(total))
                result, _, length, out_md5, produced, _ = self.run_box(
                    "unpack", self.assemble(pieces))
                self.assertEqual(result, "warning : original size mis-match")
                self.assertEqual((length, out_md5, produced), (len(plain), md5(plain), plain))

    def test_bytes_after_the_terminal_header_are_left_out(self):
        plain, pieces = self.chunked()
        whole = self.assemble(pieces)
        result, in_md5, length, _, produced, _ = self.run_box("unpack", whole + b"trailing")
        self.assertEqual((result, produced), ("", plain))
        # So a digest of the bytes as sent differs from the container's.
        self.assertEqual(in_md5, md5(whole))

    def test_data_that_only_look_like_a_header(self):
        plain = dataset_text(500, seed=6)
        stream = zlib_default(plain)
        cases = [
            # The first bytes of the blob are its vector, in the clear.
            ("[nn& and a NUL, not a tree", b"[12&a\0" + bytes(10), True),
            ("[n& and a NUL, not a tree", b"[3&i#\0" + bytes(10), True),
            ("three digits", b"[100&i#a=1]\0" + bytes(4), False),
            ("[0]", b"[0]\0" + bytes(12), False),
        ]
        for what, iv, warned in cases:
            with self.subTest(what):
                blob = pack_layout.blob_encrypt(KEY, stream, iv=iv)
                result, _, length, _, produced, printed = self.run_box("unpack", blob)
                self.assertEqual((result, produced), ("", plain))
                self.assertEqual(printed + "\n" if printed else "", X2 if warned else "")
        # A chunked container whose first header count has three digits is
        # taken for one blob, which it is not.
        _, pieces = self.chunked()
        whole = self.assemble(pieces)
        self.assertTrue(whole.startswith(b"[5&"))
        result, _, _, _, produced, printed = self.run_box("unpack", b"[105" + whole[2:])
        self.assertEqual((result, produced, printed), ("error uncompressing, code=6", None, ""))


def zlib_default(data):
    return zlib.compress(data, 6)


if __name__ == "__main__":
    unittest.main()
