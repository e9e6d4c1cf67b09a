"""kezlink: its command line (-b and -r, their values and their exclusion,
every flag it shares with kezgene, the usage text in both modes), and its
downloads of bridging files and returned datasets from the test repository
on 127.0.0.1 in this test's own network namespace, read back from the
requests the server got."""
import os
import re
import unittest

import downloadtest
import repo_server
from downloadtest import DEBUG_FLAG, KEZLINK, RUN_END
from pack_layout import dataset_text

BRIDGE = dataset_text(2500, seed=41)
RETURNED = dataset_text(9000, seed=42)


class Kezlink(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.repo = downloadtest.new_repository()
        cls.repo.add_file({"br": 2000}, BRIDGE, ext="tab")
        cls.repo.add_file({"br": 12}, BRIDGE)
        cls.repo.add_file({"rc": 7}, RETURNED, parts=3, sfx="_v2", ext="txt", chunk_size=1000)
        # Noise, which deflate cannot shrink, in two chunks of the container.
        cls.noise = os.urandom(10000001)
        cls.repo.add_file({"rc": 9}, cls.noise)
        # A million parts announced for a file all in the first, the rest
        # empty (the server says there are no more after the first 40).
        cls.repo.add_file({"rc": 10}, BRIDGE, sizes=[len(BRIDGE)] + [0] * 39, nprt=1000000)
        # Uneven parts and an empty last one.
        cls.repo.add_file({"rc": 11}, RETURNED, sizes=[8998, 1, 1, 0])
        # Noise packed in small chunks, and a file smaller than its count of
        # even parts (1, 1, 1, 0, 0).
        cls.small_chunks = os.urandom(200000)
        cls.repo.add_file({"rc": 12}, cls.small_chunks, parts=2, chunk_size=1000)
        cls.repo.add_file({"rc": 13}, b"abc", parts=5)
        cls.server = repo_server.RepoServer(cls.repo, "127.0.0.1")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def kezlink(self, *args):
        self.server.requests.clear()
        self.repo.copies.clear()
        return self.run_program(KEZLINK, *args)

    def test_refused_command_lines(self):
        either = "\nEither -b or -r must be specified"
        cases = [
            ([], either),
            (["-b0"], either),
            (["-bxyz"], either),
            (["-r-4"], either),
            (["-b5", "-r7"], "\nOnly one of -b or -r can be specified"),
            (["-R7", "-B5"], "\nOnly one of -b or -r can be specified"),
            (["b5"], "\nFlags must begin with '-'"),
            (["-b5", "-c3"], "\nUnrecognised flag -c"),
            (["-m"], "\nUnrecognised flag -m"),
            (["-b5", "-urepo_1"], '\nUNACCEPTABLE SERVER NAME\nInvalid repository "repo_1"'),
            (["-a~/key", "-b5"], '\nInvalid authentication file\nInvalid character (~) in filename"'),
            (["-s%2e", "-b5"], '\nSpecifying alternate CGI script "%2e"\nUNACCEPTABLE SCRIPT NAME'),
        ]
        for args, message in cases:
            with self.subTest(args):
                status, rest, stamp = self.kezlink("-u127.0.0.1", *args)
                self.assertEqual(status, 1, rest)
                self.assertEqual(self.assertUsage(KEZLINK, rest, stamp), message)
                self.assertEqual(self.server.requests, [])
        status, rest, stamp = self.kezlink(DEBUG_FLAG, "-x")
        self.assertEqual(status, 1)
        self.assertEqual(self.assertUsage(KEZLINK, rest, stamp, debug=True), "\nUnrecognised flag -x")

    def test_help_and_report(self):
        for args, debug in [(["-h"], False), ([DEBUG_FLAG, "-H"], True), (["-h", DEBUG_FLAG], False),
                            (["-b5", "-r7", "-h"], False)]:
            with self.subTest(args):
                status, rest, stamp = self.kezlink(*args)
                self.assertEqual(status, 0)
                self.assertEqual(rest, downloadtest.usage("kezlink", stamp, debug))
        status, rest, _ = self.kezlink("-i", "-b5")
        self.assertEqual(status, 0)
        self.assertTrue(rest.startswith('\nThis is kezlink\nCompiled unx at '), rest)
        self.assertIn('\nService  "ward.cgi"\n', rest)

    def test_bridging_files(self):
        for args, bridge, name, data in [(["-b2000"], 2000, "kez4711bridge2000.tab", BRIDGE),
                                         (["-B12abc", "-r0"], 12, "kez4711bridge12.dat", BRIDGE)]:
            with self.subTest(args):
                status, rest, _ = self.kezlink("-u127.0.0.1", *args)
                self.assertEqual(status, 0, rest)
                self.assertRegex(rest, re.escape("\nCreated %s" % name) + RUN_END.pattern)
                self.assertEqual(self.read(name), data)
                # The request line shows the returned-dataset id, here 0.
                self.assertIn('\nRequest(1)  for Returned dataset "0"\n', rest)
                [request] = self.server.requests
                self.assertEqual(list(request.fields),
                                 ["ai", "br", "tn", "wsq", "wos", "un", "mp", "wbu", "pix", "par"])
                self.assertEqual((request.fields["ai"], request.fields["br"], request.fields["mp"]),
                                 ("4711", str(bridge), "0"))
                self.assertEqual(self.repo.copies[0]["wbk"], downloadtest.KEY24)

    def test_a_returned_dataset_in_parts(self):
        status, rest, _ = self.kezlink("-r7", "-u127.0.0.1", "-g", "-t", DEBUG_FLAG)
        self.assertEqual(status, 0, rest)
        self.assertRegex(rest, re.escape("\nCreated kezreturn7_v2.txt") +
                         r"\nOutput took [0-9.]+secs, [0-9.]+MB/s" + RUN_END.pattern)
        self.assertEqual(self.read("kezreturn7_v2.txt"), RETURNED)
        self.assertIn('\nRequest(1)  for Returned dataset "7"\n', rest)
        self.assertIn("\nDebug mode activated", rest)
        self.assertEqual([(r.method, r.fields["rc"], r.fields["pix"]) for r in self.server.requests],
                         [("GET", "7", "0"), ("GET", "7", "1"), ("GET", "7", "2")])
        self.assertNotIn("br", self.server.requests[0].fields)
        self.assertEqual(self.repo.copies[0]["dbg"], "fopen()")
        self.assertNotIn(downloadtest.KEY24, rest.lower())

    def test_a_failed_download(self):
        status, rest, _ = self.kezlink("-r8", "-u127.0.0.1")
        self.assertEqual(status, 1)
        self.assertRegex(rest, r"\nError: No such file\n\nDownload failure" + RUN_END.pattern)
        self.assertEqual(self.files(), [])

    def test_what_a_file_can_need(self):
        for args, name, data in [(["-r9"], "kezreturn9.dat", self.noise),
                                 (["-r11"], "kezreturn11.dat", RETURNED),
                                 (["-r12"], "kezreturn12.dat", self.small_chunks),
                                 (["-r13"], "kezreturn13.dat", b"abc")]:
            with self.subTest(args):
                status, rest, _ = self.kezlink("-u127.0.0.1", *args)
                self.assertEqual(status, 0, rest)
                self.assertEqual(self.read(name), data)
                os.remove(self.path(name))
        # More parts than a download may have are refused at the first reply;
        # a payload longer than its part can need, unreceived.
        cases = [(["-r10"], None, r"\nMulti-part error, nparts=1000000, more than the %d parts "
                                  r"allowed" % downloadtest.SETTINGS.most_parts),
                 (["-b2000"], {"payload": lambda key: self.noise, "meta": {"rsiz": ("l", 10)}},
                  r"\nInconsistent size (\d+)\+10000001<>\1")]
        for args, action, message in cases:
            with self.subTest(args):
                if action is not None:
                    self.server.script(action)
                status, rest, _ = self.kezlink("-u127.0.0.1", *args)
                self.assertEqual(status, 1, rest)
                self.assertRegex(rest, message + r"\nDownload failure" + RUN_END.pattern)
                self.assertEqual(len(self.server.requests), 1)
                self.assertEqual(self.files(), [])


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
