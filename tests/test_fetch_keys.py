"""The transfer keys of the fetch library against the test repository's own
derivation from the build's settings (tests/repo_server.py), which shares no
code with it."""
import unittest

import fetchtest
import repo_server

SETTINGS = repo_server.Settings.from_build()
KEY24 = "6b3f0e9a2c8d4f1b7e5a9c3d"


def key(*args):
    status, out = fetchtest.probe("keys", *args)
    assert status == 0, out
    return out.strip()


class TransferKeys(unittest.TestCase):
    def test_upload_keys(self):
        cases = [
            (4711, 0, "affy", fetchtest.TN, 1),    # no chromosome
            (4711, 23, "affy66", fetchtest.TN, 1),  # a six-character type: three count
            (4711, 7, "rc", fetchtest.TN, 1),      # two characters and a blank
            (4711, 2000, "br", fetchtest.TN, 2),
            (-5, -1, "x", -1, -2147483648),       # signed decimals throughout
            (2147483647, 2147483647, "", 2147483647, 2147483647),
        ]
        for case in cases:
            with self.subTest(case=case):
                want = repo_server.upload_key(SETTINGS, *case)
                self.assertRegex(want, "^[0-9a-f]{64}$")
                self.assertEqual(key("upload", *case), want)

    def test_download_keys(self):
        cases = [
            (4711, fetchtest.TN, KEY24, "0123456789abcdef0123456789abcdef"),
            (4711, fetchtest.TN, KEY24, ""),  # an empty emd5 still gives a key
            (1, -7, "000000000000000000000000", "ffffffffffffffffffffffffffffffff"),
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(key("download", *case), repo_server.download_key(SETTINGS, *case))

    def test_file_keys(self):
        for case in [(1, 2, 3, 4, 5, 6, 7), (-1, 0, 2147483647, 9, 8, 7, -6)]:
            with self.subTest(case=case):
                self.assertEqual(key("file", *case), repo_server.file_key(SETTINGS, *case))


if __name__ == "__main__":
    unittest.main()
