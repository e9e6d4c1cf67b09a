"""The fetch library against a web server nobody here wrote: Debian's
lighttpd on port 80 of 127.0.0.1, in a network namespace of this test's own,
running the test repository (tests/repo_server.py) as a CGI program. Its
keep-alive time is far longer than the client's time-out, so a download
completes only if the client asks for the connection to be closed."""
import json
import os
import subprocess
import time
import unittest

import fetchtest
import repo_server
from pack_layout import dataset_text

LIGHTTPD = "/usr/sbin/lighttpd"
CONFIG = """server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = 80
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "")
server.max-keep-alive-idle = 60
server.errorlog = "{root}/error.log"
"""


class BehindLighttpd(fetchtest.ProbeTest):
    def setUp(self):
        super().setUp()
        root = self.path("www")
        os.makedirs(os.path.join(root, "capture"))
        self.data = dataset_text(30000, seed=9)
        with open(os.path.join(root, "file.bin"), "wb") as handle:
            handle.write(self.data)
        repo_server.write_cgi(root, repo_server.Settings.header_path(), fetchtest.KEY_FILE,
                              [{"match": {"dt": "affy", "ch": 5}, "path": root + "/file.bin",
                                "parts": 3, "sfx": "_chr5", "ext": "txt", "chunk_size": 4000}],
                              os.path.join(root, "capture"))
        with open(os.path.join(root, "lighttpd.conf"), "w") as handle:
            handle.write(CONFIG.format(root=root))
        self.root = root
        self.server = subprocess.Popen([LIGHTTPD, "-D", "-f", os.path.join(root, "lighttpd.conf")],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for _ in range(100):  # up to 10 s for the server to listen
            if b":80 " in subprocess.run(["ss", "-ltn"], stdout=subprocess.PIPE).stdout:
                break
            time.sleep(0.1)

    def tearDown(self):
        self.server.terminate()
        self.server.communicate(timeout=10)
        super().tearDown()

    def test_a_file_in_three_parts(self):
        for method in ([], ["--get"]):
            with self.subTest(method=method):
                status, out = self.probe("download", "--key", ".kezkey", "--hosts", "127.0.0.1",
                                         "--tn", fetchtest.TN, "--timeout", 20, "--base", "kezfile",
                                         *method, "--gene", "affy", 5, 0, 0, timeout=120)
                self.assertEqual(status, 0, out)
                self.assertTrue(out.endswith("\nCreated kezfile_chr5.txt\n"), out)
                self.assertEqual(self.read("kezfile_chr5.txt"), self.data)
        captured = []
        for name in sorted(os.listdir(os.path.join(self.root, "capture"))):
            with open(os.path.join(self.root, "capture", name)) as handle:
                captured.append(json.load(handle))
        self.assertEqual([(c["method"], c["fields"]["pix"]) for c in captured],
                         [("POST", "0"), ("POST", "1"), ("POST", "2"),
                          ("GET", "0"), ("GET", "1"), ("GET", "2")])


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
