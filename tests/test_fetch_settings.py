"""The configure-time checks of the repository fetch settings
(cmake/kez_settings.cmake, run in CMake's script mode): a value whose shape
the code relies on stops the configuration with its reason."""
import os
import subprocess
import tempfile
import unittest

import progtest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def configure(**settings):
    """(exit status, messages, generated header or None)."""
    with tempfile.TemporaryDirectory(prefix="kezsettings") as build:
        args = ["cmake", "-DPROJECT_SOURCE_DIR=" + SOURCE, "-DPROJECT_BINARY_DIR=" + build]
        args += ["-D%s=%s" % item for item in settings.items()]
        done = subprocess.run(args + ["-P", os.path.join(SOURCE, "cmake", "kez_settings.cmake")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=progtest.HANG_GUARD_SECONDS)
        header = os.path.join(build, "generated", "kez_settings.h")
        text = open(header).read() if os.path.exists(header) else None
        return done.returncode, " ".join(done.stdout.decode().split()), text


class FetchSettings(unittest.TestCase):
    def test_refused_values(self):
        cases = [
            ("KEZ_UPLOAD_TEMPLATE_A", "kz%d:%d/ap%d@tn%d.upA", "must be 22 characters long, not 21"),
            ("KEZ_UPLOAD_TEMPLATE_A", "kz%s:%d/ap%d@tn%d.upAx", "only the conversions %d,"),
            ("KEZ_UPLOAD_TEMPLATE_A", "kz%d:%d/ap%d@tn%5d.upA", "only the conversions %d,"),
            ("KEZ_UPLOAD_TEMPLATE_B", "ch%d|tn%-3.3s|tag=%d|kezup.B", "must have the fields d d s3"),
            ("KEZ_DOWNLOAD_TEMPLATE", "+ap%d+tn%d+kezd%n", "only the conversions"),
            ("KEZ_DOWNLOAD_TEMPLATE", "+ap%d+tn%d+kez\"l.", "without quotes, backslashes"),
            ("KEZ_FILE_TEMPLATE_E", "fE%d.%d.%d.%%d:kezup.e", "must have the fields d d d d"),
            ("KEZ_DOWNLOAD_SALT_2", "D768bb6e25cd290f", "16 lower-case hexadecimal digits"),
            ("KEZ_DOWNLOAD_SALT_2", "d768bb6e25cd290", "16 lower-case hexadecimal digits"),
            ("KEZ_UPLOAD_CUTS", "6,6,21", "must ascend strictly between 1 and 31"),
            ("KEZ_DOWNLOAD_CUTS", "0,4", "must ascend strictly between 1 and 31"),
            ("KEZ_DOWNLOAD_CUTS", "4,32", "must ascend strictly between 1 and 31"),
            ("KEZ_REPOSITORY_HOST_2", "repo-2.example", "ASCII letters, digits and points"),
            ("KEZ_FETCH_TIMEOUT_SECONDS", "0", "whole number of seconds"),
            ("KEZ_FETCH_LEAST_BYTES", "0", "whole number of bytes, 1 to 999999999"),
            ("KEZ_FETCH_LEAST_BYTES", "1000000000", "whole number of bytes, 1 to 999999999"),
            ("KEZ_FETCH_LEAST_BYTES", "1e3", "whole number of bytes, 1 to 999999999"),
            ("KEZ_FETCH_LEAST_BYTES", "-5", "whole number of bytes, 1 to 999999999"),
            ("KEZ_FETCH_MOST_PARTS", "0", "whole number of parts, 1 to 999999999"),
            ("KEZ_FETCH_MOST_PARTS", "1000000000", "whole number of parts, 1 to 999999999"),
            ("KEZ_FETCH_MOST_PARTS", "1e5", "whole number of parts, 1 to 999999999"),
            ("KEZ_FETCH_LONGEST_METADATA", "2", "whole number of bytes, 3 to 99999999"),
            ("KEZ_FETCH_LONGEST_METADATA", "100000000", "whole number of bytes, 3 to 99999999"),
            ("KEZ_FETCH_LONGEST_METADATA", "-1000", "whole number of bytes, 3 to 99999999"),
            ("KEZ_FETCH_METADATA_MEMBERS", "0", "whole number of members, 1 to 99999999"),
            ("KEZ_FETCH_METADATA_MEMBERS", "100000000", "whole number of members, 1 to 99999999"),
            ("KEZ_TRANSFER_PREFIX_1", "Kz7fR", "must be 6 printable ASCII characters"),
            ("KEZ_TRANSFER_PREFIX_1", "Kz7fRqq", "must be 6 printable ASCII characters"),
            ("KEZ_TRANSFER_PREFIX_2", 'w2"n9x', "without quotes, backslashes"),
            ("KEZ_TRANSFER_PREFIX_2", "w2\\n9x", "without quotes, backslashes"),
            ("KEZ_TRANSFER_PREFIX_2", "w2;n9x", "without quotes, backslashes"),
            ("KEZ_TRANSFER_PREFIX_2", "w2\tn9x", "must be 6 printable ASCII characters"),
            ("KEZ_TRANSFER_ALPHABET", "0" * 36, "must be 37 characters"),
            ("KEZ_TRANSFER_ALPHABET", "0" * 38, "must be 37 characters"),
            ("KEZ_TRANSFER_ALPHABET", "0" * 36 + "A", "a lower-case letter"),
            ("KEZ_TRANSFER_ALPHABET", "0" * 36 + "-", "a lower-case letter"),
        ]
        for name, value, reason in cases:
            with self.subTest(name=name, value=value):
                status, messages, header = configure(**{name: value})
                self.assertNotEqual(status, 0)
                self.assertIn(name, messages)
                self.assertIn(reason, messages)
                self.assertIsNone(header)

    def test_accepted_values_reach_the_header(self):
        status, messages, header = configure(KEZ_UPLOAD_TEMPLATE_A="kz%d:%d/ap%d@tn%d%%upA",
                                             KEZ_UPLOAD_CUTS="1,31", KEZ_FETCH_TIMEOUT_SECONDS="7",
                                             KEZ_FETCH_LEAST_BYTES="999999999",
                                             KEZ_FETCH_MOST_PARTS="1",
                                             KEZ_FETCH_LONGEST_METADATA="3",
                                             KEZ_FETCH_METADATA_MEMBERS="99999999")
        self.assertEqual(status, 0, messages)
        self.assertIn('kUploadTemplateA[] = "kz%d:%d/ap%d@tn%d%%upA";', header)
        self.assertIn("kUploadCuts[] = {1,31};", header)
        self.assertIn("kFetchTimeoutSeconds = 7;", header)
        self.assertIn("kFetchLeastBytes = 999999999;", header)
        self.assertIn("kFetchMostParts = 1;", header)
        self.assertIn("kFetchLongestMetadata = 3;", header)
        self.assertIn("kFetchMetadataMembers = 99999999;", header)
        # The defaults: the least bytes a window of the time-out must bring,
        # the most parts of a download and what a reply's metadata may hold.
        defaults = configure()[2]
        for line in ("kFetchLeastBytes = 1000;", "kFetchMostParts = 100000;",
                     "kFetchLongestMetadata = 1000000;", "kFetchMetadataMembers = 1000;"):
            self.assertIn(line, defaults)

    def test_accepted_transfer_naming_values_reach_the_header(self):
        status, messages, header = configure(KEZ_TRANSFER_PREFIX_1="a] ~#<",
                                             KEZ_TRANSFER_ALPHABET="0" * 37)
        self.assertEqual(status, 0, messages)
        self.assertIn('kTransferPrefix1[] = "a] ~#<";', header)
        self.assertIn('kTransferAlphabet[] = "%s";' % ("0" * 37), header)


if __name__ == "__main__":
    unittest.main()
