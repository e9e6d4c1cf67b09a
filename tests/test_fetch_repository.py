"""Downloads through the fetch library from the test repository
(tests/repo_server.py) on port 80 of 127.0.0.1 to 127.0.0.3, in a network
namespace of this test's own: whole files and parts, the request copy the
server must open, fail-over between servers, and every way a reply can be
wrong, each failing its attempt with the driver's message."""
import hashlib
import os
import re
import unittest

import fetchtest
import progtest
import repo_server
import reply_faults
from pack_layout import dataset_text

HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
# A seed of the C library's rand with which two servers without failures
# are tried in the order given (glibc's generator).
SEED_BAD_FIRST = 1


class Downloads(fetchtest.ProbeTest):
    @classmethod
    def setUpClass(cls):
        cls.repo = repo_server.Repository(repo_server.Settings.from_build(), fetchtest.KEY_FILE)
        cls.small = dataset_text(4000, seed=7)
        cls.parted = os.urandom(5000) + dataset_text(20000, seed=8)
        cls.repo.add_file({"dt": "affy", "ch": 0}, cls.small, sfx="_b37", ext="txt")
        cls.repo.add_file({"dt": "affy", "ch": 22}, cls.parted, parts=3, ext="bgen",
                          chunk_size=3000)
        cls.repo.add_file({"br": 2000}, cls.small, parts=2, sfx="x" * 30, ext="a/b")
        cls.repo.add_file({"dt": "chunky"}, cls.small, chunk_size=1000)

    def download(self, hosts, *request, options=()):
        """(exit status, output) of a download of the request under the base
        name kezfile."""
        request = request or ("--gene", "affy", 0, 0, 0)
        return self.probe("download", "--key", ".kezkey", "--hosts", ",".join(hosts),
                          "--tn", fetchtest.TN, "--timeout", 1, "--base", "kezfile",
                          *options, *request, timeout=progtest.HANG_GUARD_SECONDS)

    def assertDownloaded(self, status, out, data, name):
        self.assertEqual(status, 0, out)
        self.assertEqual(self.read(name), data)
        self.assertTrue(out.endswith("\nCreated %s\n" % name), out)

    def test_whole_files_and_parts(self):
        cases = [
            ("one part, one blob", ("--gene", "affy", 0, 0, 0), self.small, "kezfile_b37.txt", 1),
            ("three parts in chunks", ("--gene", "affy", 22, 0, 0), self.parted,
             "kezfile.bgen", 3),
            ("linkage file, name parts unusable", ("--link", "br", 2000), self.small,
             "kezfile.dat", 2),
        ]
        for what, request, data, name, parts in cases:
            for method in ([], ["--get"]):
                with self.subTest(what, method=method), \
                        repo_server.RepoServer(self.repo, HOSTS[0]) as server:
                    status, out = self.download(HOSTS[:1], *request, options=method)
                    self.assertDownloaded(status, out, data, name)
                    self.assertEqual([r.fields["pix"] for r in server.requests],
                                     [str(i) for i in range(parts)])
                    self.assertEqual({r.method for r in server.requests},
                                     {"GET" if method else "POST"})

    def test_later_parts_differ_only_in_the_part_index(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            status, out = self.download(HOSTS[:1], "--gene", "affy", 22, 0, 0)
        self.assertEqual(status, 0, out)
        first, _, third = (r.raw for r in server.requests)
        self.assertEqual(third.replace(b"&pix=2&par=1", b"&pix=0&par=1"), first)
        self.assertTrue(first.endswith(b"&pix=0&par=1"))

    def test_debug_mode_adds_dbg_to_the_request_copy(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            status, out = self.download(HOSTS[:1], options=["--debug"])
        self.assertDownloaded(status, out, self.small, "kezfile_b37.txt")
        self.assertIn("\n----\nDEBUG_MSG\n\nMeta:\n[14&i#pi=1&i#prtix=0&", out)

    def test_a_wrong_key_is_refused_by_the_server(self):
        with open(self.path(".kezkey"), "w") as handle:
            handle.write("4711\n" + "0" * 64 + "\n")
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            status, out = self.download(HOSTS[:1])
        self.assertEqual(status, 1)
        self.assertIn("\nError: Authentication failed\n", out)

    def test_each_wrong_reply_fails_its_attempt(self):
        cases = reply_faults.wrong_replies(len(self.small))
        cases.insert(4, ("stall", "stall",
                         r"\nFailure: Failed to receive the reply\nReason: timed out after 1 seconds"))
        # A byte every 50 ms: every byte is well within the time-out, but a
        # window of it brings far fewer than the least bytes.
        cases.insert(5, ("trickle", "trickle",
                         r"\nFailure: Failed to receive the reply"
                         r"\nReason: fewer than 1000 bytes in 1 seconds"))
        with repo_server.RepoServer(self.repo, HOSTS[0]) as bad, \
                repo_server.RepoServer(self.repo, HOSTS[1]) as good:
            for what, action, message in cases:
                with self.subTest(what):
                    # Alone, the attempt fails the download; with a second
                    # server the same part comes from there.
                    bad.clear_script()
                    bad.script(action)
                    status, out = self.download(HOSTS[:1])
                    self.assertEqual(status, 1, out)
                    self.assertRegex(out, re.compile(message + r"\nDownload failure\n$", re.S))
                    self.assertNotIn("bytes written", out)
                    bad.script(action)
                    before = (bad.connections, len(good.requests))
                    status, out = self.download(HOSTS[:2], options=["--seed", SEED_BAD_FIRST])
                    self.assertDownloaded(status, out, self.small, "kezfile_b37.txt")
                    self.assertEqual((bad.connections, len(good.requests)),
                                     (before[0] + 1, before[1] + 1))
                    bad.clear_script()

    def test_a_reply_whole_by_its_framing_needs_no_close(self):
        # The server sends a reply and keeps the connection open: its
        # Content-Length, or where there is none the reply's own lengths,
        # say that it is whole, so the time-out (1 second here) never comes
        # into it, and a reply that is wrong fails in the driver's words.
        cases = [
            ("whole by its Content-Length", (), "open", None),
            ("whole by its own lengths", (), "open_unframed", None),
            ("parts whole by their own lengths", ("--gene", "affy", 22, 0, 0),
             "open_unframed", None),
            ("a refusal whole by its own lengths", ("--gene", "none", 0, 0, 0), "open_unframed",
             r"\nError: No such file\n"),
            ("an error page whole by its Content-Length", (),
             {"connection": "open", "body": repo_server.HTML_PAGE},
             r"\nNon-numeric header at position 0\nHeader:<html>.*</html>\nEND AT %d"
             % len(repo_server.HTML_PAGE)),
            ("bytes after the payload within the Content-Length", (),
             {"connection": "open", "reply": "trailing"}, r"\nInconsistent size \d+\+\d+<>\d+"),
        ]
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            for what, request, action, message in cases:
                with self.subTest(what):
                    server.clear_script()
                    server.script(*[action] * 3)
                    status, out = self.download(HOSTS[:1], *request)
                    if message is None:
                        data, name = ((self.parted, "kezfile.bgen") if request
                                      else (self.small, "kezfile_b37.txt"))
                        self.assertDownloaded(status, out, data, name)
                        os.remove(self.path(name))
                    else:
                        self.assertEqual(status, 1, out)
                        self.assertRegex(out, re.compile(message + r"\nDownload failure\n$", re.S))

    def test_a_chunked_payload_of_another_length_than_its_container(self):
        # The payload is unpacked as it comes, and its container's own
        # length ends it: a payload announced one byte longer, or shorter, or
        # sent longer than announced, is inconsistent in size; one
        # consistent in every size and digest the server states, yet not
        # the container it claims, fails on its digest, which leaves the
        # extra bytes out.
        served = next(f for f in self.repo.files if f.match == {"dt": "chunky"})
        length = len(served.packed(0)[1])
        inconsistent = r"\nInconsistent size \d+\+\d+<>\d+"
        cases = [
            ("announced a byte longer", "bad_esiz", inconsistent),
            ("announced a byte shorter", {"meta": {"esiz": ("l", length - 1)}}, inconsistent),
            ("sent longer", "trailing", inconsistent),
            ("bytes after the terminal header", "trailing_container",
             r"Error: MD5 mis-match in encrypted source\nExpected [0-9a-f]{32}\nFound [0-9a-f]{32}"),
        ]
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            for what, action, message in cases:
                with self.subTest(what):
                    server.script(action)
                    status, out = self.download(HOSTS[:1], "--gene", "chunky", 0, 0, 0)
                    self.assertEqual(status, 1, out)
                    self.assertRegex(out, re.compile(message + r"\nDownload failure\n$", re.S))

    def test_fail_over_between_three_servers(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]) as stalling, \
                repo_server.RepoServer(self.repo, HOSTS[1]) as erring, \
                repo_server.RepoServer(self.repo, HOSTS[2]) as good:
            stalling.script(*["stall"] * 3)
            erring.script(*["html"] * 3)
            status, out = self.download(HOSTS, "--gene", "affy", 22, 0, 0)
            self.assertDownloaded(status, out, self.parted, "kezfile.bgen")
            self.assertEqual([r.fields["pix"] for r in good.requests], ["0", "1", "2"])
            # No server is asked twice for one part.
            asked = [r.fields["pix"] for r in stalling.requests + erring.requests]
            self.assertTrue(all(asked.count(p) <= 2 for p in "012"), asked)

            stalling.script(*["stall"] * 3)
            erring.script(*["html"] * 3)
            good.script(*["bad_rmd5"] * 3)
            before = stalling.connections + erring.connections + good.connections
            status, out = self.download(HOSTS)
            self.assertEqual(status, 1, out)
            self.assertTrue(out.endswith("\nDownload failure\n"), out)
            self.assertEqual(stalling.connections + erring.connections + good.connections,
                             before + 3)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
