"""The configure-time check of the download programs' debug access text
(cmake/kez_settings.cmake, run in CMake's script mode): five printable
characters that can stand in the generated header as they are."""
import unittest

from test_fetch_settings import configure


class DownloadSettings(unittest.TestCase):
    def test_refused_values(self):
        for value in ["-kzd", " -kzdx", "", ' -k"d', " -k\\d", " -k\td", " -k\xe9d"]:
            with self.subTest(value=value):
                status, messages, header = configure(KEZ_DEBUG_ACCESS_TEXT=value)
                self.assertNotEqual(status, 0)
                self.assertIn("KEZ_DEBUG_ACCESS_TEXT must be 5 printable ASCII characters", messages)
                self.assertIsNone(header)

    def test_accepted_value_reaches_the_header(self):
        for value in [" -abc", "x%y;z"]:
            with self.subTest(value=value):
                status, messages, header = configure(KEZ_DEBUG_ACCESS_TEXT=value)
                self.assertEqual(status, 0, messages)
                self.assertIn('kDebugAccessText[] = "%s";' % value, header)


if __name__ == "__main__":
    unittest.main()
