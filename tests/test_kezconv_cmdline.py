"""kezconv's command line: usage and format list, the program-name check,
every flag and its refusals, the exclusive selections, and exit statuses."""
import os
import unittest

import progtest
from kezconv_run import KEZCONV, USAGE, copy_fixture, run, split_format_list

REFUSED = 1


class CommandLineTest(progtest.WorkDirTest):

    def setUp(self):
        super().setUp()
        copy_fixture("conv_dataset.tab", self.work, "data.tab")

    def kezconv(self, *args, **kwargs):
        return run(list(args), cwd=self.work, **kwargs)

    def assertUsage(self, out, before=b""):
        """out is `before`, the usage text, then the format list."""
        head, formats = split_format_list(out)
        self.assertEqual(head, before + USAGE)
        return formats

    def test_format_list_holds_csv_and_txt(self):
        status, out = self.kezconv()
        self.assertEqual(status, 0)
        formats = self.assertUsage(out)
        entries = {name: description for _, name, description in formats}
        self.assertEqual(entries["csv"], "Basic comma-separated-variable output, double-quoted")
        self.assertEqual(entries["txt"], "Basic tab-separated-variable output")
        names = [name for _, name, _ in formats]
        self.assertEqual(names, [name.lower() for name in names])
        self.assertLess(names.index("csv"), names.index("txt"))
        # Names are padded to eight characters.
        self.assertIn(b"] csv      Basic comma", out)

    def test_usage_on_request_is_not_a_failure(self):
        # No argument at all asks for the usage; an input file without a
        # format is a conversion that cannot be done.
        for args, status_wanted in [([], 0), (["data.tab"], REFUSED)]:
            with self.subTest(args=args):
                status, out = self.kezconv(*args)
                self.assertEqual(status, status_wanted)
                self.assertUsage(out)
        self.assertEqual(os.listdir(self.work), ["data.tab"])

    def test_program_name_must_contain_kezconv(self):
        cases = [("conv", False), ("kez_conv", False), ("KezConv2", True),
                 ("opt/kezconv.d/runner", True), ("KEZCONV", True)]
        for name, accepted in cases:
            with self.subTest(name=name):
                link = self.path("links/" + name)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(KEZCONV, link)
                status, out = self.kezconv("data.tab", "csv", "-onamed", program=link)
                if accepted:
                    self.assertEqual(status, 0, out)
                    self.assertTrue(out.endswith(b"\nOutput finished\n"), out)
                else:
                    self.assertEqual((status, out), (REFUSED, b"\nFAIL: invalid exe name"))
                os.remove(link)

    def test_program_name_is_checked_before_the_arguments(self):
        link = self.path("conv")
        os.symlink(KEZCONV, link)
        self.assertEqual(self.kezconv(program=link), (REFUSED, b"\nFAIL: invalid exe name"))

    def test_refused_flags_print_their_message_then_the_usage(self):
        long_name = "e" * 65
        cases = [
            (["-o"], b'\nFile names must be 1-64 characters long\nInvalid output file ""'),
            (["-oa b"], b'\nCharacter " " is not allowed in filenames\nInvalid output file "a b"'),
            (["-e"], b'\nFile names must be 1-64 characters long\nInvalid encoding file ""'),
            (["-E" + long_name], b'\nFile names must be 1-64 characters long'
                                 b'\nInvalid encoding file "%s"' % long_name.encode()),
            (["-ea b.kez"], b'\nCharacter " " is not allowed in filenames'
                            b'\nInvalid encoding file "a b.kez"'),
            (["-i>x"], b'\nCharacter ">" is not allowed in filenames'
                       b'\nInvalid field-inclusion ">x"'),
            (["-x'x"], b'\nCharacter "\'" is not allowed in filenames'
                       b'\nInvalid field-exclusion "\'x"'),
            (["-g0"], b'\nInvalid group "0"'),
            (["-Gx"], b'\nInvalid group "x"'),
            (["-s0"], b'\nInvalid single field-id "0"'),
            (["-s-4"], b'\nInvalid single field-id "-4"'),
            (["-sabc"], b'\nInvalid single field-id "abc"'),
            (["-s1234567890"], b'\nInvalid single field-id "1234567890"'),
            (["-q"], b"\nUnrecognised flag -q"),
            (["-Zed"], b"\nUnrecognised flag -Z"),
            (["x"], b"\nFlags must begin with '-'"),
            (["-s31", "-s0"], b'\nInvalid single field-id "0"'),
        ]
        for flags, message in cases:
            with self.subTest(flags=flags):
                status, out = self.kezconv("data.tab", "csv", *flags)
                self.assertEqual(status, REFUSED)
                self.assertUsage(out, before=message)
                self.assertEqual(os.listdir(self.work), ["data.tab"])

    def test_largest_single_field_id_is_accepted(self):
        status, out = self.kezconv("data.tab", "csv", "-s123456789")
        self.assertEqual(status, 0, out)
        self.assertTrue(out.startswith(b"\nFlagged (only) field 123456789 for conversion"), out)
        with open(self.path("data.csv"), "rb") as handle:
            self.assertEqual(handle.readline(), b'"eid"\n')  # the identifier stays

    def test_selections_exclude_each_other(self):
        self.write("i.txt", "31\n")
        self.write("x.txt", "34\n")
        conflict = b"\nInclusion and exclusion options (-i, -s, -x ) cannot be used together"
        for flags in [["-ii.txt", "-xx.txt"], ["-ii.txt", "-s31"], ["-s31", "-xx.txt"],
                      ["-Ii.txt", "-S31", "-Xx.txt"]]:
            with self.subTest(flags=flags):
                status, out = self.kezconv("data.tab", "csv", *flags)
                self.assertEqual(status, REFUSED)
                self.assertUsage(out, before=conflict)
        for flags in [["-ii.txt"], ["-xx.txt"], ["-s31"]]:
            with self.subTest(flags=flags):
                status, out = self.kezconv("data.tab", "csv", *flags)
                self.assertEqual(status, 0, out)

    def test_unrecognised_format_names_it_then_lists_the_formats(self):
        for fmt in ["xls", "cs", "csvx"]:
            with self.subTest(fmt=fmt):
                status, out = self.kezconv("data.tab", fmt)
                self.assertEqual(status, REFUSED)
                head, _ = split_format_list(out)
                self.assertEqual(head, b'\nUnrecognised format "%s"' % fmt.encode())

    def test_flag_before_the_format_is_taken_as_the_input(self):
        status, out = self.kezconv("-s31", "data.tab")
        self.assertEqual(status, REFUSED)
        head, _ = split_format_list(out)
        self.assertEqual(head, b'\nUnrecognised format "data.tab"')
        # With the format after them, the format is read as a flag.
        status, out = self.kezconv("-s31", "data.tab", "csv")
        self.assertEqual(status, REFUSED)
        self.assertUsage(out, before=b"\nFlags must begin with '-'")

    def test_encoding_file_that_cannot_be_loaded(self):
        status, out = self.kezconv("data.tab", "csv", "-emissing.kez")
        self.assertEqual((status, out), (
            REFUSED, b'\nLoading encodings "missing.kez" - not found'
                     b'\nInvalid encoding file "missing.kez"'))
        self.assertEqual(os.listdir(self.work), ["data.tab"])

    def test_encoding_file_is_loaded_at_once(self):
        copy_fixture("encoding.kez", self.work, "enc.kez")
        status, out = self.kezconv("data.tab", "txt", "-eenc.kez")
        self.assertEqual(status, 0, out)
        self.assertTrue(out.startswith(b'\nLoading encodings "enc.kez"'), out)

    def test_list_files_that_cannot_be_opened(self):
        # Only a regular file is a list: a directory is no empty list, and
        # /dev/zero no endless one.
        os.mkdir(self.path("folder"))
        for name in ["missing", "folder", "/dev/zero"]:
            for letter, kind in [("i", b"inclusion"), ("x", b"exclusion")]:
                with self.subTest(name=name, flag=letter):
                    expected = (b'\nUnable to open field-list file "%s"\nInvalid field-%s list'
                                b"\ncontents should be a series of distinct positive numbers,"
                                b" one per line.\n" % (name.encode(), kind))
                    self.assertEqual(self.kezconv("data.tab", "csv", "-" + letter + name),
                                     (REFUSED, expected))
        self.assertEqual(sorted(os.listdir(self.work)), ["data.tab", "folder"])


if __name__ == "__main__":
    unittest.main()
