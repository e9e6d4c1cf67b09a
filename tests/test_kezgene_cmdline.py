"""kezgene's command line: the data type, every flag (glued values, either
case, the order of -# and -h, refusals and their texts), the usage text in
both modes, the opening and closing lines, the program report, the user
name and the exit statuses. Runs that get past the command line download
from the test repository on 127.0.0.1, in this test's own network
namespace; what they asked for is read from the requests the server got."""
import hashlib
import os
import re
import shutil
import subprocess
import unittest

import downloadtest
import progtest
import repo_server
from downloadtest import DEBUG_FLAG, KEZGENE, RUN_END
from pack_layout import dataset_text

LOCAL = "-u127.0.0.1"
DATA = dataset_text(3000, seed=21)


class Cmdline(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.repo = downloadtest.new_repository()
        cls.repo.add_file({"dt": "affy"}, DATA)
        cls.repo.add_file({"dt": "abcdef"}, DATA, ext="bin")
        cls.server = repo_server.RepoServer(cls.repo, "127.0.0.1")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def kezgene(self, *args, **kwargs):
        """A run of its own: the server's record of requests starts empty."""
        self.server.requests.clear()
        self.repo.copies.clear()
        return self.run_program(KEZGENE, *args, **kwargs)

    def assertRefused(self, args, message, debug=False):
        """The run ends with the message, the usage and status 1."""
        status, rest, stamp = self.kezgene(*args)
        self.assertEqual(status, 1, rest)
        self.assertEqual(self.assertUsage(KEZGENE, rest, stamp, debug), message)
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.files(), [])

    def download(self, *args, **kwargs):
        """A run expected to succeed: (output, the fields of its only
        request)."""
        status, rest, _ = self.kezgene(*args, **kwargs)
        self.assertEqual(status, 0, rest)
        self.assertRegex(rest, RUN_END)
        self.assertEqual(len(self.server.requests), 1, rest)
        return rest, self.server.requests[0].fields

    def test_the_data_type(self):
        self.assertRefused([], "\nMissing compulsory parameters")
        for refused in ["ab", "abcdefg", "-h", "a/b", "x/../y", "/etc"]:
            with self.subTest(refused):
                self.assertRefused([refused, LOCAL], '\nInvalid datatype "%s"' % refused)
        for accepted, name in [("affy", "kez_affy.dat"), ("abcdef", "kez_abcdef.bin")]:
            with self.subTest(accepted):
                rest, fields = self.download(accepted, LOCAL)
                self.assertEqual(fields["dt"], accepted)
                self.assertIn("\nCreated %s" % name, rest)
                self.assertEqual(self.read(name), DATA)

    def test_refused_flags(self):
        invalid = "\nChromosome (%s) out of range 1-26 and not X, Y, XY or MT"
        cases = [
            (["x"], "\nFlags must begin with '-'"),
            (["-q"], "\nUnrecognised flag -q"),
            (["-Q"], "\nUnrecognised flag -Q"),
            (["-"], "\nUnrecognised flag -"),
            (["-c0"], invalid % "0"),
            (["-c27"], invalid % "27"),
            (["-c-1"], invalid % "-1"),
            (["-cZ"], invalid % "Z"),
            (["-c"], invalid % ""),
            (["-r0"], "\nData Release version (0) must be positive"),
            (["-R-3"], "\nData Release version (-3) must be positive"),
            (["-rabc"], "\nData Release version (0) must be positive"),
            (["-amy key"], '\nInvalid authentication file\nInvalid character ( ) in filename"'),
            (["-a"], '\nInvalid authentication file\nFile names must be 1-64 characters long"'),
            (["-a" + "k" * 65],
             '\nInvalid authentication file\nFile names must be 1-64 characters long"'),
            (["-scgi bin"], '\nSpecifying alternate CGI script "cgi bin"\nUNACCEPTABLE SCRIPT NAME'),
            (["-urepo-1.example"], '\nUNACCEPTABLE SERVER NAME\nInvalid repository "repo-1.example"'),
            # The first refusal ends the reading of the flags.
            (["-q", "-h"], "\nUnrecognised flag -q"),
            (["-c5", "-x", "-i"], "\nUnrecognised flag -x"),
            (["-m"], "\nChromosome must be specified when requesting map"),
            (["-M", "-c0"], invalid % "0"),
        ]
        for args, message in cases:
            with self.subTest(args):
                self.assertRefused(["affy", LOCAL] + args, message)
        # In debug mode the usage shows the hidden flags.
        self.assertRefused(["affy", DEBUG_FLAG, "-q"], "\nUnrecognised flag -q", debug=True)

    def test_help_in_both_modes(self):
        cases = [
            (["-h"], False),
            (["-H", "-q"], False),
            ([DEBUG_FLAG, "-h"], True),
            (["-h", DEBUG_FLAG], False),
            (["-#wrong", "-h"], False),
            (["-#" + DEBUG_FLAG[2:].upper(), "-h"], False),
        ]
        for args, debug in cases:
            with self.subTest(args):
                status, rest, stamp = self.kezgene("affy", *args)
                self.assertEqual(status, 0)
                self.assertEqual(rest, downloadtest.usage("kezgene", stamp, debug))

    def test_program_report(self):
        with open(KEZGENE, "rb") as handle:
            md5 = hashlib.md5(handle.read()).hexdigest()
        user = subprocess.run(["id", "-un"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        for args, service in [(["-i"], "ward.cgi"), (["-sother/x.cgi", "-I", "-q"], "other/x.cgi")]:
            with self.subTest(args):
                status, rest, _ = self.kezgene("affy", *args)
                self.assertEqual(status, 0, rest)
                prefix = '\nSpecifying alternate CGI script "other/x.cgi"' if len(args) > 1 else ""
                self.assertRegex(rest, re.compile(
                    re.escape(prefix) +
                    r'\nThis is kezgene\nCompiled unx at %s\nCommand  "%s"\nStatsize %d'
                    r'\nExe MD5  %s\nServer   ""\nService  "%s"\nUsername "%s"\nTimenow  %s\n\Z'
                    % (downloadtest.STAMP, re.escape(KEZGENE), os.path.getsize(KEZGENE), md5,
                       re.escape(service), re.escape(user), downloadtest.ISO)))
        # Started under a path that leads to no file (a bare name leads to
        # the program's own file: test_download_report).
        done = subprocess.run(["sub/nowhere", "affy", "-i"], executable=KEZGENE, cwd=self.work,
                              stdout=subprocess.PIPE, timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b'\nCommand  "sub/nowhere"\nStatsize FAILED\nExe MD5  UNVERIFIED\n',
                      done.stdout)

    def test_chromosomes_and_names(self):
        cases = [("-cx", 23, "X"), ("-cX", 23, "X"), ("-cy", 24, "Y"), ("-cxy", 25, "XY"),
                 ("-cXy", 25, "XY"), ("-cMt", 26, "MT"), ("-c12abc", 12, "12"), ("-C5", 5, "5"),
                 ("-c026", 26, "MT"), ("-c22", 22, "22"), ("-c1", 1, "1")]
        for flag, number, name in cases:
            with self.subTest(flag):
                rest, fields = self.download("affy", LOCAL, flag)
                self.assertEqual(fields["ch"], str(number))
                self.assertIn(' Chrom:%d' % number, rest)
                self.assertIn("\nCreated kez_affy_chr%s.dat" % name, rest)

    def test_flags_that_shape_the_request(self):
        rest, fields = self.download("affy", LOCAL)
        self.assertEqual(list(fields), ["ai", "ch", "dt", "tn", "wsq", "wos", "un", "mp", "wbu",
                                        "pix", "par"])
        self.assertEqual((fields["ai"], fields["ch"], fields["wsq"], fields["wos"], fields["mp"]),
                         ("4711", "0", "1", "unx", "0"))
        self.assertEqual(self.server.requests[0].method, "POST")
        self.assertTrue(self.server.requests[0].target == "/ward.cgi")
        self.assertIn('\nRequest(1)  for Datatype "affy"\n', rest)

        for args, field, value in [(["-r7"], "ve", "7"), (["-R12x"], "ve", "12"),
                                   (["-m", "-c3"], "mp", "1")]:
            with self.subTest(args):
                rest, fields = self.download("affy", LOCAL, *args)
                self.assertEqual(fields[field], value)
        self.assertIn('\nRequest(1) Mapping for Datatype "affy" Chrom:3', rest)
        self.assertIn("\nCreated kez4711_affy_chr3.dat", rest)

        for flag in ["-g", "-G"]:
            self.download("affy", LOCAL, flag)
            self.assertEqual(self.server.requests[0].method, "GET")

        rest, _ = self.download("affy", LOCAL, "-sother/x.cgi")
        self.assertEqual(self.server.requests[0].target, "/other/x.cgi")

        # -d names no file.
        os.remove(self.path("kez_affy.dat"))
        rest, _ = self.download("affy", LOCAL, "-dmine.txt")
        self.assertIn("\nCreated kez_affy.dat", rest)
        self.assertFalse(os.path.exists(self.path("mine.txt")))

    def test_modes(self):
        # Without -v the run is quiet; -u switches verbose mode on.
        status, rest, _ = self.kezgene("affy", "-u127.0.0.1", "-d")
        self.assertEqual(status, 0, rest)
        self.assertTrue(rest.startswith("\nVerbose mode activated\nForcing remote repository"
                                        '\nRegistering repository "127.0.0.1"\nUsrNm: '), rest)
        self.assertNotIn("Debug mode", rest)
        self.assertNotIn("took", rest)

        status, rest, _ = self.kezgene("affy", LOCAL, "-T", "-V")
        self.assertEqual(status, 0, rest)
        for step in ["Server download", "Unpack", "Write", "Output"]:
            self.assertRegex(rest, r"\n%s took \d+\.\d\dsecs, \d+\.\d\dMB/s" % step)

        status, rest, _ = self.kezgene("affy", LOCAL, DEBUG_FLAG)
        self.assertEqual(status, 0, rest)
        self.assertIn("\nDebug mode activated", rest)
        self.assertIn("\nSerialized meta (size ", rest)
        self.assertRegex(rest, r"\ndisk size=3000, MD5=[0-9a-f]{32}")
        self.assertEqual(self.repo.copies[0]["dbg"], "fopen()")
        self.assertEqual(self.repo.copies[0]["wbk"], downloadtest.KEY24)
        with open(self.path("webfetch.dbg"), "rb") as handle:
            dump = handle.read()
        self.assertTrue(dump.startswith(b'<p>\nREQ: "POST /ward.cgi HTTP/1.1\r\n'), dump[:80])
        # The key leaves the program only inside the encrypted request copy.
        for shown in [rest.encode("latin-1"), dump]:
            self.assertNotIn(downloadtest.KEY24.encode(), shown.lower())

        self.kezgene("affy", LOCAL, "-#wrong")
        self.assertNotIn("dbg", self.repo.copies[0])

    def test_key_files(self):
        os.makedirs(self.path("keys"))
        shutil.move(self.path(".kezkey"), self.path("keys/mine.key"))
        status, rest, _ = self.kezgene("affy", LOCAL)
        self.assertEqual(status, 1)
        self.assertEqual(rest, '\nVerbose mode activated\nForcing remote repository'
                               '\nRegistering repository "127.0.0.1"'
                               '\nFailed to open authentication file ".kezkey"\n'
                               '\nInvalid authentication\n')
        rest, fields = self.download("affy", LOCAL, "-Akeys/mine.key")
        self.assertEqual(fields["ai"], "4711")

    def test_user_name(self):
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
        for body, name in [("true", "error"), ("echo", ""), ("printf 'someone\\r\\n'", "someone")]:
            with self.subTest(body):
                with open(os.path.join(bin_dir, "whoami"), "w") as handle:
                    handle.write("#!/bin/sh\n%s\n" % body)
                os.chmod(os.path.join(bin_dir, "whoami"), 0o755)
                rest, fields = self.download("affy", LOCAL, env=env)
                self.assertEqual(fields["un"], name)
                self.assertIn("\nUsrNm: %s\nAppID: 4711" % name, rest)

    def test_no_repository(self):
        # An empty name counts as registered but leaves the list empty: the
        # one attempt has no host.
        status, rest, _ = self.kezgene("affy", "-u")
        self.assertEqual(status, 1)
        self.assertIn('\nContacting ""\nFailure: Could not resolve address \nReason: ', rest)
        self.assertRegex(rest, r"\nDownload failure\nRun end : %s\n\Z" % downloadtest.ISO)

    def test_built_in_servers(self):
        # The build's host names resolve to the test servers through a hosts
        # file of this run's own (a mount namespace), so nothing is looked
        # up elsewhere.
        hosts = self.write("hosts", "127.0.0.1 %s\n127.0.0.2 %s\n" % tuple(downloadtest.SETTINGS.hosts))
        prefix = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
        with repo_server.RepoServer(self.repo, "127.0.0.2") as second:
            status, rest, _ = self.kezgene("affy", "-v", prefix=prefix)
        self.assertEqual(status, 0, rest)
        first_host, second_host = downloadtest.SETTINGS.hosts
        self.assertIn('\nRegistering repository "%s"\nRegistering repository "%s"'
                      % (first_host, second_host), rest)
        self.assertNotIn("Forcing", rest)
        served = [(r, first_host) for r in self.server.requests] + \
                 [(r, second_host) for r in second.requests]
        self.assertEqual(len(served), 1)
        request, host = served[0]
        self.assertIn(b"\r\nHost: %s\r\n" % host.encode(), request.raw)
        self.assertIn('\nContacting "%s"' % host, rest)

if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
