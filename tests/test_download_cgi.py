"""kezgene and kezlink end to end through a web server nobody here wrote:
the test repository as a CGI program behind lighttpd (tests/webserver.py)
on 127.0.0.1, in a network namespace of this test's own."""
import os
import re
import unittest

import downloadtest
import repo_server
import webserver
from downloadtest import KEZGENE, KEZLINK, RUN_END
from pack_layout import dataset_text


class BehindLighttpd(downloadtest.ProgramTest):
    def test_both_programs(self):
        root = self.path("www")
        os.makedirs(root)
        gene = os.urandom(4000) + dataset_text(40000, seed=51)
        bridge = dataset_text(5000, seed=52)
        for name, data in [("gene.bin", gene), ("bridge.bin", bridge)]:
            with open(os.path.join(root, name), "wb") as handle:
                handle.write(data)
        files = [{"match": {"dt": "affy", "ch": 24, "mp": 1}, "path": root + "/gene.bin",
                  "parts": 3, "ext": "fam", "chunk_size": 5000},
                 {"match": {"br": 2000}, "path": root + "/bridge.bin"}]
        cases = [(KEZGENE, ["affy", "-m", "-cY"], "kez4711_affy_chrY.fam", gene, 3),
                 (KEZLINK, ["-b2000", "-g"], "kez4711bridge2000.dat", bridge, 1)]
        with webserver.LighttpdRepository(root, downloadtest.KEY_FILE, files) as server:
            for program, args, name, data, parts in cases:
                with self.subTest(os.path.basename(program)):
                    status, rest, _ = self.run_program(program, *args, "-u127.0.0.1")
                    self.assertEqual(status, 0, rest)
                    self.assertRegex(rest, re.escape("\nCreated " + name) + RUN_END.pattern)
                    self.assertEqual(self.read(name), data)
            captured = server.captured()
        self.assertEqual([(c["method"], c["fields"]["pix"]) for c in captured],
                         [("POST", "0"), ("POST", "1"), ("POST", "2"), ("GET", "0")])


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
