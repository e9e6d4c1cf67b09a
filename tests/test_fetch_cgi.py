"""The fetch library against a web server nobody here wrote: the test
repository as a CGI program behind lighttpd (tests/webserver.py), in a
network namespace of this test's own."""
import os
import unittest

import fetchtest
import progtest
import repo_server
import webserver
from pack_layout import dataset_text


class BehindLighttpd(fetchtest.ProbeTest):
    def test_a_file_in_three_parts(self):
        root = self.path("www")
        os.makedirs(root)
        data = dataset_text(30000, seed=9)
        with open(os.path.join(root, "file.bin"), "wb") as handle:
            handle.write(data)
        files = [{"match": {"dt": "affy", "ch": 5}, "path": root + "/file.bin", "parts": 3,
                  "sfx": "_chr5", "ext": "txt", "chunk_size": 4000}]
        with webserver.LighttpdRepository(root, fetchtest.KEY_FILE, files) as server:
            for method in ([], ["--get"]):
                with self.subTest(method=method):
                    status, out = self.probe("download", "--key", ".kezkey", "--hosts", "127.0.0.1",
                                             "--tn", fetchtest.TN, "--timeout", 20, "--base",
                                             "kezfile", *method, "--gene", "affy", 5, 0, 0,
                                             timeout=progtest.HANG_GUARD_SECONDS)
                    self.assertEqual(status, 0, out)
                    self.assertTrue(out.endswith("\nCreated kezfile_chr5.txt\n"), out)
                    self.assertEqual(self.read("kezfile_chr5.txt"), data)
            captured = server.captured()
        self.assertEqual([(c["method"], c["fields"]["pix"]) for c in captured],
                         [("POST", "0"), ("POST", "1"), ("POST", "2"),
                          ("GET", "0"), ("GET", "1"), ("GET", "2")])


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
