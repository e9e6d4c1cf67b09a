"""The transfer file functions (FILER_ENC) through the test driver: the
per-file passwords derived here from the build's own settings, and the
containers packed under them opened with tests/pack_layout.py (Python's
zlib and python3-cryptography), and the other way round."""
import hashlib
import os
import unittest

import fetchtest
import pack_layout
import progtest
from pack_layout import dataset_text

pack_layout.use_cryptography()

SETTINGS = ("KEZ_TRANSFER_PREFIX_1", "KEZ_TRANSFER_PREFIX_2", "KEZ_TRANSFER_ALPHABET")
DEFAULTS = {"KEZ_TRANSFER_PREFIX_1": "Kz7fRq", "KEZ_TRANSFER_PREFIX_2": "w2Hn9x",
            "KEZ_TRANSFER_ALPHABET": "5uqbofys19ixn6lkd8hrcwptj3vg40ez7a2m5"}


def build_settings():
    """The transfer settings the driver was built with, from the CMake cache."""
    cache = os.path.join(progtest.BIN_DIR, "..", "CMakeCache.txt")
    found = {}
    with open(cache) as handle:
        for line in handle:
            name, _, value = line.rstrip("\n").partition("=")
            name = name.split(":")[0]
            if name in SETTINGS:
                found[name] = value
    return found


def password(name, settings):
    """The first 32 bytes of both prefix pieces, the name and the alphabet, in
    upper-case hexadecimal."""
    text = "".join(settings[s] for s in SETTINGS[:2]).encode() + name.encode()
    text += settings["KEZ_TRANSFER_ALPHABET"].encode()
    return text[:32].hex().upper()


def md5(data):
    return hashlib.md5(data).hexdigest() if data else ""


class TransferFiles(fetchtest.ProbeTest):
    settings = build_settings()

    def driver_password(self, name):
        status, out = self.probe("filenc", "password", name)
        self.assertEqual(status, 0, out)
        return out.rstrip("\n")

    def run_filenc(self, command, form, name, data, chunk=None):
        """(result, input MD5, length, output MD5, output bytes or None)."""
        self.write("in", data)
        if os.path.exists(self.path("out")):
            os.unlink(self.path("out"))
        status, out = self.probe("filenc", command, form, name, "in", "out",
                                 *([chunk] if chunk else []))
        self.assertEqual(status, 0, out)
        result, in_md5, length, out_md5 = out.split("\n")[-5:-1]
        produced = self.read("out") if os.path.exists(self.path("out")) else None
        return result, in_md5, int(length), out_md5, produced

    def test_passwords(self):
        twenty = "3_0_12_genotypes_chr"
        names = ["", "a", "3_0_12_data.csv", twenty, twenty + "1.bed", twenty + "22.bim",
                 "n\u00e4me.txt", "x" * 40]
        for name in names:
            with self.subTest(name=name):
                self.assertEqual(self.driver_password(name), password(name, self.settings))
        # Only the first 20 characters of a name count; short names are
        # filled from the alphabet.
        self.assertEqual(self.driver_password(twenty + "1.bed"),
                         self.driver_password(twenty + "22.bim"))
        fill = bytes.fromhex(self.driver_password("ab"))[14:].decode()
        self.assertEqual(fill, self.settings["KEZ_TRANSFER_ALPHABET"][:18])

    def test_password_of_the_default_settings(self):
        if self.settings != DEFAULTS:
            self.skipTest("built with other transfer settings")
        self.assertEqual(self.driver_password("3_0_12_data.csv"),
                         "4B7A376652717732486E3978335F305F31325F646174612E637376357571626F")

    def test_containers_open_on_both_sides(self):
        name = "3_0_12_data.csv"
        key = password(name, self.settings)
        cases = [
            ("no bytes", b"", None),
            ("one blob", dataset_text(3000, seed=7), None),
            ("chunks", dataset_text(5000, seed=8), 1000),
            ("noise in chunks", os.urandom(2500), 700),
        ]
        for form in ("buffer", "object"):
            for what, plain, chunk in cases:
                with self.subTest(form=form, what=what):
                    result, in_md5, length, out_md5, packed = self.run_filenc(
                        "pack", form, name, plain, chunk)
                    self.assertEqual(result, "")
                    self.assertEqual((in_md5, length, out_md5),
                                     (md5(plain), len(packed), md5(packed)))
                    pieces, _ = pack_layout.split_packed(packed)
                    self.assertEqual(len(pieces), -(-len(plain) // chunk) if chunk else 1)
                    self.assertEqual(pack_layout.unpack(packed, key), plain)

                    packed = pack_layout.pack(plain, key, chunk or 10 ** 7)
                    result, in_md5, length, out_md5, produced = self.run_filenc(
                        "unpack", form, name, packed)
                    self.assertEqual(result, "")
                    self.assertEqual((in_md5, length, out_md5),
                                     (md5(packed), len(plain), md5(plain)))
                    self.assertEqual(produced or b"", plain)

                    other = pack_layout.pack(plain, password("4_0_12_data.csv", self.settings),
                                             chunk or 10 ** 7)
                    result, _, length, _, produced = self.run_filenc("unpack", form, name, other)
                    self.assertTrue(result.startswith("comcrypt unpack failure: "), result)
                    self.assertEqual((length, produced), (-1, None))


if __name__ == "__main__":
    unittest.main()
