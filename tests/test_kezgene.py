"""kezgene end to end against the test repository (tests/repo_server.py) on
127.0.0.1 to 127.0.0.3, in this test's own network namespace: whole files,
per-chromosome and mapping files, "rel", files in parts, fail-over with the
servers' failure records, every way a reply can be wrong, the checks of the
whole file, an older file of the final name, and the temporary file that
collects the parts."""
import hashlib
import os
import re
import stat
import subprocess
import unittest

import downloadtest
import pack_layout
import progtest
import repo_server
import reply_faults
from downloadtest import DEBUG_FLAG, HOSTS, KEZGENE, RUN_END
from pack_layout import dataset_text

CHROMOSOME_NAMES = [str(n) for n in range(1, 23)] + ["X", "Y", "XY", "MT"]
SMALL = dataset_text(4000, seed=31)
PARTED = os.urandom(3000) + dataset_text(20000, seed=32)


def md5(data):
    return hashlib.md5(data).hexdigest()


def plain_create_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def only(*hosts):
    return ["-u" + host for host in hosts]


class Downloads(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        repo = downloadtest.new_repository()
        cls.chromosomes = {n: dataset_text(500 + n, seed=n) for n in range(1, 27)}
        for n, data in cls.chromosomes.items():
            repo.add_file({"dt": "affy", "ch": n, "mp": 0}, data, sfx="_b37", ext="txt")
        repo.add_file({"dt": "affy", "ch": 5, "mp": 1}, SMALL, ext="map")
        repo.add_file({"dt": "rel", "ch": 0}, SMALL, ext="csv")
        repo.add_file({"dt": "affy", "ch": 0}, SMALL)
        repo.add_file({"dt": "parted"}, PARTED, parts=3, ext="bgen", chunk_size=3000)
        repo.add_file({"dt": "names"}, SMALL, sfx="x" * 30, ext="a/b")
        repo.add_file({"dt": "many"}, SMALL, parts=30)
        # Files with empty parts, anywhere; the server states the MD5 of no
        # bytes for each of them, as any MD5 gives it. A repository that cuts
        # every file into a fixed number of even parts sends empty ones for
        # the files smaller than that (1 byte in 3 parts is 1, 0, 0; 6 bytes
        # in 5 parts 2, 2, 2, 0, 0).
        uneven = os.urandom(60000)
        cls.with_empty_parts = [
            ("empty", b"", [0]),
            ("tiny2", b"x", [1, 0]),
            ("odd", uneven, [59998, 1, 1]),
            ("odd0", uneven, [59998, 1, 1, 0]),
            ("empty3", b"", 3),
            ("tiny", b"x", 3),
            ("six", b"123456", 5),
            ("five", b"12345", 10),
            ("eleven", b"0123456789a", 10),
            ("whole", uneven, [60000, 0, 0]),
            ("gap", uneven, [30000] + [0] * 38 + [30000]),
            ("later", uneven, [0, 0, 60000]),
        ]
        for data_type, data, parts in cls.with_empty_parts:
            if isinstance(parts, list):
                repo.add_file({"dt": data_type}, data, sizes=parts)
            else:
                repo.add_file({"dt": data_type}, data, parts=parts)
        # Payloads packed in chunks of any size that a payload writer may
        # choose (20 to 500,000,000 plain bytes), noise that deflate cannot
        # shrink among them: a part of at most one chunk is a single blob,
        # a longer one a chunk header and body for every chunk.
        cls.chunked = [
            (20, os.urandom(19), 1), (20, os.urandom(60000), 1),
            (20, dataset_text(150001, seed=33), 3),
            (1000, dataset_text(1000, seed=34), 1), (1000, os.urandom(1000000), 2),
            (65536, os.urandom(5000000), 1), (65536, dataset_text(655361, seed=35), 2),
            (100000, os.urandom(2500000), 1),
            (1000000, os.urandom(3000001), 3), (1000000, dataset_text(4000000, seed=36), 1),
            (10000000, os.urandom(20000001), 1), (10000000, dataset_text(25000000, seed=37), 2),
        ]
        for release, (chunk, data, parts) in enumerate(cls.chunked, 1):
            repo.add_file({"dt": "chunks", "ve": release}, data, parts=parts, chunk_size=chunk,
                          cache=True)
        # Noise, which deflate cannot shrink, at sizes around the container's
        # chunk size (10,000,000 plain bytes), in one part and in several.
        cls.noise = [(n, os.urandom(n), parts) for n, parts in [
            (1, 1), (15, 1), (16, 1), (17, 1), (65536, 1), (9999999, 1), (10000000, 1),
            (10000001, 1), (20000001, 1), (20000003, 2)]]
        for n, data, parts in cls.noise:
            repo.add_file({"dt": "noise", "ch": parts, "ve": n}, data, parts=parts)
        cls.repo = repo

    def kezgene(self, *args, **kwargs):
        return self.run_program(KEZGENE, *args, **kwargs)

    def assertCreated(self, status, rest, name, data):
        self.assertEqual(status, 0, rest)
        self.assertRegex(rest, re.compile(r"\nCreated %s%s" % (re.escape(name), RUN_END.pattern)))
        self.assertEqual(self.read(name), data)
        self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), plain_create_mode())
        self.assertEqual(self.temporaries(), [])

    def assertFailed(self, status, rest, message, files=()):
        """The download failed with the message, leaving only files."""
        self.assertEqual(status, 1, rest)
        self.assertRegex(rest, re.compile(message + RUN_END.pattern, re.S))
        self.assertEqual([f for f in self.files() if not f.endswith(".tmp_bulk")], sorted(files))

    def test_files_and_their_names(self):
        cases = [(["-c%s" % name], "kez_affy_chr%s_b37.txt" % name, self.chromosomes[n])
                 for n, name in enumerate(CHROMOSOME_NAMES, 1)]
        cases += [
            (["-m", "-c5"], "kez4711_affy_chr5.map", SMALL),
            (["-Cx", "-M"], None, None),  # no such file: refused by the server
        ]
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            for args, name, data in cases:
                with self.subTest(args):
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1", *args)
                    if name is None:
                        self.assertFailed(status, rest, r"\nError: No such file\n.*\nDownload failure",
                                          files=[n for _, n, _ in cases if n])
                    else:
                        self.assertCreated(status, rest, name, data)
            for args, name in [(["rel"], "kez4711_rel.csv"), (["affy"], "kez_affy.dat"),
                               # A suffix of 30 characters and an extension
                               # with "/" count as absent.
                               (["names"], "kez_names.dat")]:
                with self.subTest(args):
                    status, rest, _ = self.kezgene(*args, "-u127.0.0.1")
                    self.assertCreated(status, rest, name, SMALL)

    def test_files_and_parts_without_bytes(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            for data_type, data, parts in self.with_empty_parts:
                with self.subTest(data_type):
                    status, rest, _ = self.kezgene(data_type, "-u127.0.0.1")
                    self.assertCreated(status, rest, "kez_%s.dat" % data_type, data)
                    served = next(f for f in self.repo.files if f.match == {"dt": data_type})
                    sizes = [len(served.part(i)) for i in range(served.parts)]
                    self.assertEqual(sum(sizes), len(data))
                    self.assertEqual(rest.count("\nContacting"), len(sizes))
                    self.assertEqual(rest.count("\n0 bytes written"), sizes.count(0))
                    os.remove(self.path("kez_%s.dat" % data_type))

    def test_payloads_in_any_chunk_size(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            for release, (chunk, data, parts) in enumerate(self.chunked, 1):
                served = next(f for f in self.repo.files
                              if f.match == {"dt": "chunks", "ve": release})
                first = served.part(0)
                pieces, _ = pack_layout.split_packed(served.packed(0)[1])
                with self.subTest(chunk_size=chunk, size=len(data), parts=parts):
                    # The fixture is what it says: a chunk per chunk size.
                    self.assertEqual(len(pieces), max(1, -(-len(first) // chunk)))
                    status, rest, _ = self.kezgene("chunks", "-r%d" % release, "-u127.0.0.1")
                    self.assertCreated(status, rest, "kez_chunks.dat", data)
                    self.assertEqual(rest.count("\nContacting"), parts)
                    os.remove(self.path("kez_chunks.dat"))

    def test_payloads_that_deflate_cannot_shrink(self):
        # Each payload is as long as its part's raw bytes can make it, and
        # no longer than the client takes for them.
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            for n, data, parts in self.noise:
                with self.subTest(n=n, parts=parts):
                    status, rest, _ = self.kezgene("noise", "-c%d" % parts, "-r%d" % n,
                                                   "-u127.0.0.1")
                    name = "kez_noise_chr%d.dat" % parts
                    self.assertCreated(status, rest, name, data)
                    self.assertEqual(rest.count("\nContacting"), parts)
                    os.remove(self.path(name))

    def test_a_file_in_three_parts(self):
        for method in [[], ["-g"]]:
            with self.subTest(method=method), \
                    repo_server.RepoServer(self.repo, HOSTS[0]) as server:
                status, rest, _ = self.kezgene("parted", "-u127.0.0.1", *method)
                self.assertCreated(status, rest, "kez_parted.bgen", PARTED)
                self.assertEqual([r.fields["pix"] for r in server.requests], ["0", "1", "2"])
                self.assertEqual({r.method for r in server.requests}, {"GET" if method else "POST"})
                temporary = re.search(r'\nOpening output file "(kez1_\d+_\d+\.tmp_bulk)"', rest)
                self.assertIsNotNone(temporary, rest)
                self.assertEqual(rest.count('\nRe-Opening output file "%s"' % temporary.group(1)), 2)
                # Later parts are asked for with the same fields but pix.
                first, second, third = (dict(r.fields) for r in server.requests)
                for later in (second, third):
                    later["pix"] = "0"
                    self.assertEqual(later, first)
                os.remove(self.path("kez_parted.bgen"))

    def test_fail_over_follows_the_failure_records(self):
        # 127.0.0.1 refuses every connection, 127.0.0.2 fails its first two
        # attempts, 127.0.0.3 always delivers. Debug mode prints the order
        # of the servers after every reshuffle, with each one's weight and
        # failure count; the counts must follow the outcomes exactly, and the
        # weights carry the divisor of the counts.
        with repo_server.RepoServer(self.repo, HOSTS[1]) as flaky, \
                repo_server.RepoServer(self.repo, HOSTS[2]):
            flaky.script("html", "close")
            status, rest, _ = self.kezgene("many", DEBUG_FLAG, *only(*HOSTS))
        self.assertCreated(status, rest, "kez_many.dat", SMALL)
        events = re.findall(r'(\n\[(\d+)\]\t([0-9.]+)\t([^\t\n]+)\t(\d+))|\nContacting "([0-9.]+)"'
                            r'|(\n\d+ bytes written)|(\n\[\d+\]\t)', rest)
        self.assertFalse([e for e in events if e[7]], "unparsed order line")
        failures = {host: 0 for host in HOSTS}
        order, attempt, current = [], None, None
        first_tries, attempts = [], 0
        for line, position, host, weight, count, contacted, written, _ in events:
            if line:
                if position == "0":
                    order = []
                order.append(host)
                self.assertEqual(int(count), failures[host], rest)
                divisor = int(count) ** 2 + 1 if int(count) < 8 else 51
                self.assertLessEqual(float(weight), 1.0 / divisor + 1e-9)
                attempt = 0
            elif contacted:
                if current is not None:
                    failures[current] += 1
                self.assertEqual(contacted, order[attempt], "tried out of order")
                if attempt == 0:
                    first_tries.append(contacted)
                attempt += 1
                attempts += 1
                current = contacted
            elif written:
                failures[current] = 0
                current = None
        self.assertEqual(len(first_tries), 30)
        self.assertGreater(attempts, 30)
        # Without the weights the refusing server would come first for about
        # one part in three; with them it soon comes last.
        self.assertLessEqual(first_tries.count(HOSTS[0]), 6, first_tries)

    def test_each_wrong_reply_fails_the_download(self):
        # No server listens on 127.0.0.2.
        cases = [("refused", None, r'\nFailure: Failed to connect to 127\.0\.0\.2')]
        cases += reply_faults.wrong_replies(len(SMALL))
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            for what, action, message in cases:
                with self.subTest(what):
                    server.clear_script()
                    if action is not None:
                        server.script(action)
                    host = "127.0.0.2" if action is None else HOSTS[0]
                    status, rest, _ = self.kezgene("affy", "-u" + host)
                    self.assertFailed(status, rest, message + r"\nDownload failure")
                    self.assertNotIn("bytes written", rest)
                    self.assertEqual(self.temporaries(), [])

    def test_a_failed_later_part_keeps_the_temporary_file(self):
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            server.script("ok", "bad_rmd5")
            status, rest, _ = self.kezgene("parted", "-u127.0.0.1")
        self.assertFailed(status, rest, r"mis-match in extracted data.*\nDownload failure")
        [temporary] = self.temporaries()
        self.assertEqual(self.read(temporary), PARTED[:len(PARTED) // 3 + 1])
        self.assertEqual(stat.S_IMODE(os.stat(self.path(temporary)).st_mode), 0o600)

    def test_checks_of_the_whole_file(self):
        whole = len(PARTED)
        larger = {"meta": {"fsiz": ("l", whole + 1)}}
        cases = [
            # Every part's reply says the same size (the first one's binds).
            ("parted", [larger] * 3,
             r"\nMulti-part error, cumulative size %d <> file size %d" % (whole, whole + 1)),
            ("parted", [{"meta": {"fmd5": "0" * 32}}],
             r"\nMulti-part error, MD5 failure db=0{32}, calc=%s" % md5(PARTED)),
            ("affy", [{"meta": {"fsiz": ("l", 4001)}}],
             r"\nERROR, file written to disk has incorrect size/MD5"),
            ("affy", [{"meta": {"fmd5": md5(b"other")}}],
             r"\nERROR, file written to disk has incorrect size/MD5"),
        ]
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            for data_type, last_reply, message in cases:
                with self.subTest(message):
                    server.clear_script()
                    # The last part's reply speaks for the whole file.
                    server.script(*(["ok"] * (3 - len(last_reply)) if data_type == "parted"
                                    else []) + last_reply)
                    status, rest, _ = self.kezgene(data_type, "-u127.0.0.1")
                    self.assertFailed(status, rest, message)
                    for temporary in self.temporaries():
                        os.remove(self.path(temporary))

    def test_an_old_file_of_the_final_name(self):
        name = "kez_affy.dat"
        cases = [
            ("same", SMALL, " with same size and MD5"),
            ("different", b"older contents", " - DIFFERENT size/MD5\n => RECOMMEND DELETE"),
            ("empty", b"", " - UNABLE TO READ CONTENTS"),
            ("a pipe", None, " - UNABLE TO READ CONTENTS"),
        ]
        with repo_server.RepoServer(self.repo, HOSTS[0]) as server:
            for what, old, warning in cases:
                with self.subTest(what):
                    if old is None:
                        os.mkfifo(self.path(name))
                    else:
                        self.write(name, old)
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1")
                    self.assertIn('\nWARNING: old file "%s" found%s\n' % (name, warning), rest)
                    self.assertCreated(status, rest, name, SMALL)
                    os.remove(self.path(name))
            # A download that fails leaves the old file as it was.
            self.write(name, b"older contents")
            server.script({"meta": {"fsiz": ("l", len(SMALL) + 1)}})
            status, rest, _ = self.kezgene("affy", "-u127.0.0.1")
        self.assertIn("DIFFERENT size/MD5", rest)
        self.assertFailed(status, rest, r"\nERROR, file written to disk has incorrect size/MD5",
                          files=[name])
        self.assertEqual(self.read(name), b"older contents")

    def test_the_temporary_file_is_never_followed_elsewhere(self):
        # Between two parts someone puts another file or a link under the
        # temporary file's name: the second part must reach neither.
        self.write("victim", b"keep me")
        for replacement in ["link", "file"]:
            with self.subTest(replacement), \
                    repo_server.RepoServer(self.repo, HOSTS[0]) as server:
                server.script("ok", "held")
                run = subprocess.Popen([KEZGENE, "parted", "-u127.0.0.1"], cwd=self.work,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                progtest.wait_until(lambda: len(server.requests) == 2, poll_seconds=0.1)
                [temporary] = self.temporaries()
                self.assertEqual(stat.S_IMODE(os.stat(self.path(temporary)).st_mode), 0o600)
                os.rename(self.path(temporary), self.path("moved"))
                if replacement == "link":
                    os.symlink(self.path("victim"), self.path(temporary))
                else:
                    self.write(temporary, b"someone else's")
                server.release()
                out, err = run.communicate(timeout=progtest.HANG_GUARD_SECONDS)
            rest = out.decode("latin-1")
            self.assertEqual(run.returncode, 1, rest)
            self.assertEqual(err, b"")
            self.assertRegex(rest, r'\nRe-Opening output file "%s"\.\.\.failed\nDownload failure'
                                   % re.escape(temporary))
            self.assertEqual(self.read("victim"), b"keep me")
            self.assertEqual(self.read("moved"), PARTED[:len(PARTED) // 3 + 1])
            self.assertFalse(os.path.exists(self.path("kez_parted.bgen")))
            for name in (temporary, "moved"):
                os.remove(self.path(name))

    def test_a_key_the_repository_does_not_know(self):
        self.write(".kezkey", "4711\n" + "0" * 64 + "\n")
        with repo_server.RepoServer(self.repo, HOSTS[0]):
            status, rest, _ = self.kezgene("affy", "-u127.0.0.1")
        self.assertFailed(status, rest, r"\nError: Authentication failed\n\nDownload failure")


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
