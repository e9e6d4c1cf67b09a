"""kezgene against a hostile repository server (tests/repo_server.py told to
misbehave) on 127.0.0.1, in this test's own network namespace: replies that
announce a small part but inflate, go on without end or carry a payload far
longer than the part can need, which must cost no more memory than they
announce (each run under an address-space limit), payloads that run past
what their own chunk headers allow, counts of parts that would never end,
metadata whose reading would cost far more than their length (peak memory
measured without a limit), and what a server can put in the file name and on
the user's terminal."""
import os
import re
import tempfile
import unittest

import downloadtest
import pack_layout
import progtest
import repo_server
from downloadtest import DEBUG_FLAG, KEZGENE, KEZLINK, RUN_END, SETTINGS
from pack_layout import dataset_text

SMALL = dataset_text(4000, seed=41)
# However a reply that announces a small part inflates, and however long it
# goes on, the program stays within this much address space.
ADDRESS_SPACE = 200 << 20
INFLATED = 64 << 20


def under_limit():
    """The prefix of a run under the limit; none for a sanitizer build, whose
    runs then check the messages only."""
    return [] if progtest.sanitized(KEZGENE) else ["prlimit", "--as=%d" % ADDRESS_SPACE]


class HostileReplies(downloadtest.ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.repo = downloadtest.new_repository()
        cls.repo.add_file({"dt": "affy"}, SMALL)
        cls.repo.add_file({"dt": "parted"}, SMALL, parts=3)
        # A million parts of a file of 4000 bytes, each of them all 4000.
        cls.repo.add_file({"dt": "many"}, SMALL, parts=1000000, cache=True, repeat=True)
        # Files whose parts would bring nothing for ever: a million parts
        # announced for 62,000 bytes, all in the first, and two billion for
        # none at all. Beyond the first 40 parts the server says there are
        # no more, so that a client that does not stop still ends.
        whole = dataset_text(62000, seed=43)[:62000]
        cls.repo.add_file({"dt": "mill"}, whole, sizes=[62000] + [0] * 39, nprt=1000000)
        cls.repo.add_file({"dt": "zero"}, b"", sizes=[0] * 40, nprt=2000000000)
        cls.repo.add_file({"br": 2000}, SMALL)
        # A chunk body of about 64 KB that inflates to 64 MiB of zeros.
        cls.zeros = pack_layout.zeros_stream(INFLATED)

    def kezgene(self, *args, prefix=(), env=None):
        return self.run_program(KEZGENE, *args, prefix=prefix, env=env)

    def assertFailed(self, status, rest, message):
        self.assertEqual(status, 1, rest)
        self.assertRegex(rest, re.compile(message + r"\nDownload failure" + RUN_END.pattern, re.S))
        self.assertEqual([f for f in self.files() if not f.endswith(".tmp_bulk")], [])

    def test_a_reply_that_announces_a_small_part_takes_little_memory(self):
        zeros = self.zeros
        huge = pack_layout.zeros_stream(4 * INFLATED)
        bombs = {
            "inflating": lambda key: pack_layout.chunked([(zeros, 10)] * 16, key, 10),
            "true to their raw size": lambda key: pack_layout.chunked([(zeros, INFLATED)] * 64,
                                                                      key, 10),
            "with a true total": lambda key: pack_layout.chunked([(zeros, INFLATED)] * 64, key,
                                                                 64 * INFLATED),
            "one blob": lambda key: pack_layout.blob_encrypt(key, zeros),
            "one blob of 256 MiB": lambda key: pack_layout.blob_encrypt(key, huge),
        }
        # Each payload in a part and a file as large as the payload itself:
        # short enough for the part's raw bytes, but inflating far beyond.
        length = {what: len(bomb("0" * 64)) for what, bomb in bombs.items()}

        def sized(what, rsiz=None):
            return {"payload": bombs[what],
                    "meta": {"rsiz": ("l", length[what] if rsiz is None else rsiz),
                             "fsiz": ("l", length[what])}}

        # A chunk whose body is longer than its plain bytes can need, or
        # that says it holds more than the part still lacks, is refused as
        # its header comes, and the rest of the payload is not received.
        raw_invalid = r"\nUnpack error: chunk_size_raw invalid/missing"
        cases = [
            ("chunks that inflate past their own raw size", sized("inflating"),
             r"\nUnpack error: chunk_size_pack invalid/missing"),
            ("a 4 MB reply of chunks true to their raw size, not to the part's",
             sized("true to their raw size"), raw_invalid),
            ("the same with a true total", sized("with a true total"), raw_invalid),
            ("one blob", sized("one blob"),
             r"\nError: size mis-match\nExpected %d\nFound %d\)"
             % (length["one blob"], length["one blob"] + 1)),
            # rsiz 1 TiB, shown as the driver shows sizes, as 32 bits.
            ("one blob of 256 MiB in a part that says it is larger than its file",
             sized("one blob of 256 MiB", rsiz=1 << 40),
             r"\nError: size mis-match\nExpected 0\nFound %d\)"
             % (length["one blob of 256 MiB"] + 1)),
            ("an endless body whose metadata the tree rejects",
             {"connection": "endless", "body": b"%08d[1&i#a=x]" % 9}, r"\nInvalid rosetta"),
            # Shown as the start of a reply of any length is (-u is verbose).
            ("an endless body that is no reply", {"connection": "endless", "body": b""},
             r"\nNon-numeric header at position 0\nHeader:\?{800}"),
            ("endless headers", "endless_headers", r"\nInvalid header, size \d+"),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, action, message in cases:
                with self.subTest(what):
                    server.script(action)
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1", prefix=under_limit())
                    self.assertFailed(status, rest, message)
                    self.assertNotIn("bytes written", rest)
            # What follows a reply whole by its own lengths is not read.
            for what, action in [("an honest reply under the same limit", "ok"),
                                 ("a whole reply that goes on", "endless")]:
                with self.subTest(what):
                    server.script(action)
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1", prefix=under_limit())
                    self.assertEqual(status, 0, rest)
                    self.assertEqual(self.read("kez_affy.dat"), SMALL)
                    os.remove(self.path("kez_affy.dat"))

    def test_a_payload_longer_than_its_part_can_need_is_not_received(self):
        # Refused as soon as the metadata are in, before any of the payload
        # is taken, whatever its framing promises: the reply is the
        # metadata's end, and none of it is waited for.
        noise = os.urandom(INFLATED)
        ten = {"rsiz": ("l", 10), "fsiz": ("l", 10)}
        cases = [
            ("64 MiB for a part of 10 bytes", {"payload": lambda key: noise, "meta": ten},
             INFLATED),
            ("a gibibyte announced and never sent",
             {"connection": "open", "payload": lambda key: b"",
              "meta": dict(ten, esiz=("l", 1 << 30)), "withheld": 1 << 30}, 1 << 30),
            ("a gibibyte announced without a length, and zeros sent for ever",
             {"connection": "endless", "payload": lambda key: b"",
              "meta": dict(ten, esiz=("l", 1 << 30))}, 1 << 30),
            # Held to what the file has room for, whatever rsiz says.
            ("64 MiB for a part larger than its file",
             {"payload": lambda key: noise, "meta": {"rsiz": ("l", 1 << 40), "fsiz": ("l", 10)}},
             INFLATED),
            # The bombs of the test above, announced as the 10 bytes they
            # say they hold.
            ("chunks that inflate, announced as 10 bytes",
             {"payload": lambda key: pack_layout.chunked([(self.zeros, 10)] * 16, key, 10),
              "meta": ten}, None),
            ("a blob that inflates, announced as 10 bytes",
             {"payload": lambda key: pack_layout.blob_encrypt(key, self.zeros), "meta": ten},
             None),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, action, esiz in cases:
                with self.subTest(what):
                    server.script(action)
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1", prefix=under_limit())
                    self.assertFailed(status, rest, r"\nInconsistent size (\d+)\+%s<>\1"
                                      % (esiz if esiz is not None else r"\d+"))
                    fetched = int(re.search(r"\n(\d+) bytes fetched", rest).group(1))
                    self.assertEqual(rest.count("Inconsistent size %d+" % fetched), 1, rest)
                    self.assertLess(fetched, 2000)
                    self.assertNotIn("Unpacking", rest)

    def test_a_payload_that_runs_past_its_own_chunk_headers_is_not_received(self):
        # Within what the part's raw bytes can need in the smallest chunks,
        # but past the container its headers lay out: receiving ends with
        # the terminal header. A payload announced longer than its container
        # is inconsistent in size, whatever would follow; one whose digest is
        # not its container's fails on that digest, as when it all comes.
        noise = os.urandom(100000)
        in_thousands = lambda key: pack_layout.pack(noise, key, 1000)
        in_twenties = lambda key: pack_layout.pack(noise[:20000], key, 20)
        inconsistent = r"\nInconsistent size \d+\+\d+<>\d+"
        cases = [
            # (what, the part's size, its container, bytes announced beyond
            # it and never sent, bytes sent beyond it, message)
            ("announced longer, the rest never sent", len(noise), in_thousands, 3 << 20, 0,
             inconsistent),
            ("zeros after it, counted in the payload and its digest", len(noise), in_thousands,
             0, 3 << 20, r"Error: MD5 mis-match in encrypted source\nExpected [0-9a-f]{32}"
                         r"\nFound [0-9a-f]{32}"),
            # In chunks of 20 bytes the container is five times the part.
            ("chunks of 20 bytes, announced longer", 20000, in_twenties, 500000, 0,
             inconsistent),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, size, container, withheld, sent, message in cases:
                with self.subTest(what):
                    meta = {"rsiz": ("l", size), "fsiz": ("l", size)}
                    if withheld:
                        meta["esiz"] = ("l", len(container("0" * 64)) + withheld)
                    server.script({"connection": "open", "withheld": withheld, "meta": meta,
                                   "payload": lambda key: container(key) + bytes(sent)})
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1", prefix=under_limit())
                    self.assertFailed(status, rest, message)
                    fetched = int(re.search(r"\n(\d+) bytes fetched", rest).group(1))
                    self.assertLess(fetched, 6 * size + (1 << 20))

    def test_counts_of_parts_that_would_never_end(self):
        # A download has at most the build's most parts: a count beyond it
        # is refused with the first reply. The first part's reply fixes the
        # count of parts and the size of the file: the download ends once
        # the parts pass that size, or when a later part says otherwise, no
        # part is decoded past the room the file has left, and a count
        # beyond the int range is no count. The temporary file then holds
        # at most the size and one part.
        size = len(SMALL)
        most = SETTINGS.most_parts
        part0 = "part 0's nparts=3, file size %d" % size
        beyond = r"\nMulti-part error, nparts=%d, more than the %d parts allowed\nDownload failure"
        three = {"nprt": 3}
        cases = [
            ("a million parts for 62,000 bytes, all in the first", "mill", [],
             beyond % (1000000, most), None, 1),
            ("two billion parts for no bytes", "zero", [], beyond % (2000000000, most), None, 1),
            ("a million parts, each the whole file", "many", [], beyond % (1000000, most), None, 1),
            ("one part more than the most", "many", [{"meta": {"nprt": most + 1}}],
             beyond % (most + 1, most), None, 1),
            # The most parts are asked for, until one is wrong.
            ("the most parts, each the whole file", "many", [{"meta": {"nprt": most}}] * 2,
             r"\nError: size mis-match\nExpected %d\nFound 1\)\nDownload failure" % size, size, 2),
            # The second part has no room left in the file.
            ("three parts, each the whole file", "many", [{"meta": three}] * 2,
             r"\nError: size mis-match\nExpected %d\nFound 1\)\nDownload failure" % size, size, 2),
            ("parts one byte past the file", "many",
             [{"meta": dict(three, fsiz=("l", size - 1))}],
             r"\nMulti-part error, cumulative size %d <> file size %d" % (size, size - 1), size, 1),
            ("a count beyond the int range", "many",
             [{"meta": {"nprt": ("i", "99999999999")}}], r"\nInvalid rosetta\nDownload failure",
             None, 1),
            ("a later part with more parts", "parted", ["ok", {"meta": {"nprt": 4}}],
             r"\nMulti-part error, part 1 says nparts=4, file size %d <> %s" % (size, part0),
             2 * (size // 3 + 1), 2),
            ("a later part with a larger file", "parted",
             ["ok", "ok", {"meta": {"fsiz": ("l", 2 * size)}}],
             r"\nMulti-part error, part 2 says nparts=3, file size %d <> %s" % (2 * size, part0),
             size, 3),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, data_type, script, message, kept, asked in cases:
                with self.subTest(what):
                    server.clear_script()
                    server.script(*script)
                    server.requests.clear()
                    status, rest, _ = self.kezgene(data_type, "-u127.0.0.1", prefix=under_limit())
                    self.assertEqual(status, 1, rest)
                    self.assertRegex(rest, message + RUN_END.pattern)
                    self.assertEqual(len(server.requests), asked)
                    self.assertEqual([f for f in self.files() if not f.endswith(".tmp_bulk")], [])
                    temporaries = self.temporaries()
                    self.assertEqual([os.path.getsize(self.path(t)) for t in temporaries],
                                     [] if kept is None else [kept])
                    for temporary in temporaries:
                        os.remove(self.path(temporary))

    def test_a_count_refused_by_every_server(self):
        # A refused reply fails its attempt, as every wrong reply does: each
        # server of the list is asked once for the part, then the download
        # fails.
        with repo_server.RepoServer(self.repo, "127.0.0.1") as first, \
                repo_server.RepoServer(self.repo, "127.0.0.2") as second:
            status, rest, _ = self.kezgene("mill", "-u127.0.0.1", "-u127.0.0.2")
        message = ("\nMulti-part error, nparts=1000000, more than the %d parts allowed"
                   % SETTINGS.most_parts)
        self.assertFailed(status, rest, re.escape(message))
        self.assertEqual(rest.count(message), 2)
        self.assertEqual([len(first.requests), len(second.requests)], [1, 1])
        self.assertEqual(self.temporaries(), [])

    def test_names_that_the_server_gives_stay_plain(self):
        # A suffix or extension with a byte outside printable ASCII counts as
        # absent, as one with "/" does.
        cases = [
            ({"sfx": "\x1b[31mRED\n", "ext": "d\tt"}, "kez_affy.dat"),
            ({"sfx": "_b37", "ext": "t\x7fxt"}, "kez_affy_b37.dat"),
            ({"sfx": b"_\xc3\xa9", "ext": "txt"}, "kez_affy.txt"),
            ({"sfx": "_b 37~", "ext": "csv"}, "kez_affy_b 37~.csv"),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for meta, name in cases:
                with self.subTest(name=name):
                    server.script({"meta": meta})
                    status, rest, _ = self.kezgene("affy", "-u127.0.0.1")
                    self.assertEqual(status, 0, rest)
                    self.assertIn("\nCreated %s\n" % name, rest)
                    self.assertEqual(self.files(), [name])
                    self.assertEqual(self.read(name), SMALL)
                    os.remove(self.path(name))

    def test_what_the_server_says_cannot_drive_the_terminal(self):
        # Control bytes but the newline, DEL, C1 controls, bidirectional
        # controls and zero-width characters are shown as "?". Where the
        # user's locale takes UTF-8, UTF-8 letters stay and bytes of no UTF-8
        # (a Latin-1 letter) do not; in any other locale every byte from
        # 0x80 is "?" (0x9B alone is CSI there). Each further line of a
        # server's text is indented.
        escape = (b"\x1b]0;owned\x1b\\\x1b[2J\r\t\x7f\xc2\x9b1m\x9b2m \xc3\xa9\xe2\x82\xac\xe9"
                  b" \xe2\x80\xaegnp.exe\xe2\x80\xac\xe2\x80\x8b\n.")
        shown = {"C.UTF-8": "?]0;owned?\\?[2J????1m?2m \xc3\xa9\xe2\x82\xac? ?gnp.exe??\n  .",
                 "C": "?]0;owned?\\?[2J?????1m?2m ?????? ???gnp.exe??????\n  ."}
        digest = b"\x1b[2J" + b"0" * 28
        texts = {"ip": "ip ", "dbgmsg": "dbg ", "dbemsg": "dbe ", "errmsg": "err "}
        meta = {name: prefix.encode() + escape for name, prefix in texts.items()}
        lines = b"line1\n\nCreated kez_abc_x.dat\nRun end : 2026"
        cases = [
            ("the server's texts", [], {"meta": meta},
             lambda s: ["\nDownload has been logged against IP address ip " + s,
                        "\nDebug text: dbg " + s + "\n", "\nDatabase error: dbe " + s + "\n",
                        "\nError: err " + s + "\n"]),
            ("lines that would pass for the program's own", [], {"meta": {"errmsg": lines}},
             lambda s: ["\nError: line1\n  \n  Created kez_abc_x.dat\n  Run end : 2026\n"]),
            ("the start of a body that is no reply", ["-v"], {"body": escape * 3},
             lambda s: ["\nNon-numeric header at position 0\nHeader:%s\nEND AT %d"
                        % (s * 3, len(escape) * 3)]),
            ("metadata in debug mode", [DEBUG_FLAG], {"body": b"%08d[1&s#a=%s]" % (
                len(escape) + 8, escape)},
             lambda s: ["\nSerialized meta (size %d):\n[1&s#a=%s]\n" % (len(escape) + 8, s)]),
            ("a digest", [], {"meta": {"rmd5": digest}},
             lambda s: ["Error: MD5 mis-match in extracted data\nExpected ?[2J" + "0" * 28 + "\n"]),
            ("a digest in debug mode", [DEBUG_FLAG], {"meta": {"rmd5": escape}},
             lambda s: ["\nInvalid raw_siz/raw_md5 4000/" + s]),
            # The debug block starts the text on a line of its own.
            ("a debug text in debug mode", [DEBUG_FLAG],
             {"meta": {"dbgmsg": lines[7:], "rmd5": b"0" * 32}},
             lambda s: ["\nDEBUG_MSG\n  Created kez_abc_x.dat\n  Run end : 2026\nMeta:\n["]),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for locale, shown_here in shown.items():
                env = dict(os.environ, LC_ALL=locale)
                for what, flags, action, wanted in cases:
                    with self.subTest(what, locale=locale):
                        server.script(action)
                        status, rest, _ = self.kezgene("affy", "-u127.0.0.1", *flags, env=env)
                        self.assertEqual(status, 1, rest)
                        for text in wanted(shown_here):
                            self.assertIn(text, rest)
                        # Only the program starts a line of its own.
                        self.assertNotIn("\nCreated", rest)
                        self.assertRegex(rest, r"\nDownload failure" + RUN_END.pattern)
                        self.assertEqual(rest.count("\nRun end"), 1, rest)
                        # What a terminal reads of what came after the reply:
                        # UTF-8, and bytes of none as they are.
                        after = rest[rest.index(" bytes fetched"):]
                        read = after.encode("latin-1").decode("utf-8", "surrogateescape")
                        controls = re.findall("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200b-\u200f"
                                              "\u202a-\u202e\u2066-\u2069\udc80-\udcff]", read)
                        self.assertEqual(controls, [], rest)
                        if locale == "C":
                            self.assertTrue(after.isascii(), rest)

    def test_what_a_reply_s_metadata_cost_is_bounded(self):
        # Reading a tree costs some twenty times its text, most of it by the
        # member: the metadata's length and their members are bounded by the
        # build, so that whatever they hold a run stays under 200 MB, measured
        # without a limit on its address space (a sanitizer build's memory is
        # its own: there the messages are checked only).
        longest = SETTINGS.longest_metadata
        most = SETTINGS.metadata_members

        def members(count):
            text = bytearray()
            for i in range(count):
                text += b"&i#m%d=1" % i
            return count, bytes(text)

        filling = members(longest // 12)
        self.assertLess(len(filling[1]) + 1000, longest)
        text = lambda n: b"[1&s#dbgmsg=" + b"x" * (n - 13) + b"]"
        shown = r"\nDebug text: x{4096}\.\.\. \(%d bytes left out\)\n\nDatafile not tranmitted"
        cases = [
            ("six million members beside the real ones", KEZGENE, {"members": members(6000000)},
             r"\nImproper rosetta"),
            ("the same through kezlink", KEZLINK, {"members": members(6000000)},
             r"\nImproper rosetta"),
            ("members within the most, beside the real ones", KEZGENE,
             {"members": members(most - 20)}, None),
            ("more than the most", KEZGENE, {"members": members(most + 1)}, r"\nInvalid rosetta"),
            ("members as many as the longest metadata hold", KEZGENE, {"members": filling},
             r"\nInvalid rosetta"),
            ("one text as long as the metadata may be", KEZGENE,
             {"body": b"%08d" % longest + text(longest)}, shown % (longest - 13 - 4096)),
            ("a byte longer", KEZGENE, {"body": b"%08d" % (longest + 1) + text(longest + 1)},
             r"\nImproper rosetta"),
        ]
        sanitized = progtest.sanitized(KEZGENE)
        peak = tempfile.NamedTemporaryFile(prefix="kez_peak.", delete=False).name
        self.addCleanup(os.remove, peak)
        measured = [] if sanitized else ["/usr/bin/time", "-f", "%M", "-o", peak]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, program, action, message in cases:
                with self.subTest(what):
                    server.script(action)
                    args = ["affy"] if program == KEZGENE else ["-b2000"]
                    status, rest, _ = self.run_program(program, *args, "-u127.0.0.1",
                                                       prefix=measured)
                    if message is None:
                        self.assertEqual(status, 0, rest)
                        os.remove(self.path("kez_affy.dat"))
                    else:
                        self.assertFailed(status, rest, message)
                    # Metadata refused by their length are not received.
                    if "Improper" in (message or ""):
                        fetched = int(re.search(r"\n(\d+) bytes fetched", rest).group(1))
                        self.assertLess(fetched, 1 << 20)
                    if not sanitized:
                        with open(peak) as handle:
                            peak_kb = int(handle.read().split()[-1])
                        self.assertLess(peak_kb, 200 << 10, what)
                    self.assertLess(len(rest), 8000)

if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
