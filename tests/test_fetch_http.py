"""The fetch library's HTTP client against the test repository server
(tests/repo_server.py) on port 80 of loopback addresses, in a network
namespace of this test's own: the request bytes it sends, and each way a
server can fail it."""
import os
import socket
import unittest

import fetchtest
import progtest
import repo_server

POST_HEAD = (b"POST /ward.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
             b"User-Agent: RUVO_WEBFETCH_POST\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n")
GET_TAIL = b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nUser-Agent: RUVO_WEBFETCH_GET\r\n\r\n"


class HttpClient(fetchtest.ProbeTest):
    @classmethod
    def setUpClass(cls):
        cls.repo = repo_server.Repository(repo_server.Settings.from_build(), fetchtest.KEY_FILE)

    def fetch(self, host, form="[0]", *options, cgi="/ward.cgi"):
        """One exchange: (result, error text, reply bytes)."""
        status, out = self.probe("http", "--timeout", 1, *options, host, cgi, form,
                                 timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(status, 0, out)
        result, _, error = out.partition("\n")
        return result == "true", error, self.read("reply.bin")

    def test_request_bytes(self):
        # A letter, a blank, an ampersand and a letter; a text outside ASCII;
        # members in the tree's order.
        form = "[4&i#ai=4711&s#v=a+%26b&s#e=&s#u=caf%C3%A9%7E]"
        fields = b"ai=4711&v=a+%26b&e=&u=caf%C3%A9%7E"
        cases = [
            ("post", [], form, POST_HEAD + b"Content-Length: 34\r\n\r\n" + fields),
            ("get", ["--get"], form, b"GET /ward.cgi?" + fields + GET_TAIL),
            ("post, no fields", [], "[0]", POST_HEAD + b"Content-Length: 0\r\n\r\n"),
            ("get, no fields", ["--get"], "[0]", b"GET /ward.cgi" + GET_TAIL),
            ("another port asked for", ["--port", "8080"], "[0]",
             POST_HEAD + b"Content-Length: 0\r\n\r\n"),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, options, form_text, want in cases:
                with self.subTest(what):
                    ok, error, reply = self.fetch("127.0.0.1", form_text, *options)
                    self.assertEqual((ok, error), (True, ""))
                    self.assertEqual(server.requests[-1].raw, want)
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
        self.assertEqual(len(server.requests), len(cases))

    def test_debug_dump_holds_the_last_request(self):
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            self.fetch("127.0.0.1", "[1&i#a=1]", "--debug")
            status, out = self.probe("http", "--debug", "127.0.0.1", "/ward.cgi", "[1&i#b=2]")
        request = server.requests[-1].raw
        self.assertTrue(request.endswith(b"\r\n\r\nb=2"))
        self.assertEqual(self.read("webfetch.dbg"), b'<p>\nREQ: "' + request + b'"\n<p>')
        self.assertIn("\n!<-- fetchURL 127.0.0.1 80 %s -->\n" % request.decode(), out)

    def test_debug_dump_never_writes_through_a_planted_link(self):
        # The working directory may be shared: a link at the dump's name is
        # replaced, and the file it leads to keeps its bytes.
        with open(self.path("victim"), "wb") as handle:
            handle.write(b"precious")
        os.symlink(self.path("victim"), self.path("webfetch.dbg"))
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            self.fetch("127.0.0.1", "[1&i#a=1]", "--debug")
        self.assertEqual(self.read("victim"), b"precious")
        self.assertFalse(os.path.islink(self.path("webfetch.dbg")))
        self.assertEqual(self.read("webfetch.dbg"),
                         b'<p>\nREQ: "' + server.requests[-1].raw + b'"\n<p>')

    def test_host_names_are_resolved(self):
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            ok, error, _ = self.fetch("localhost")
        self.assertEqual((ok, error), (True, ""))
        self.assertIn(b"\r\nHost: localhost\r\n", server.requests[0].raw)

    def test_failures_have_their_cause(self):
        cases = [
            ("close, nothing sent", "close", True, "", b""),
            ("reset mid-reply", "reset", False,
             "Failed to receive the reply\nReason: Connection reset by peer", b""),
            ("stall before the reply", "stall", False,
             "Failed to receive the reply\nReason: timed out after 1 seconds", b""),
            ("stall mid-reply", "stall_mid", False,
             "Failed to receive the reply\nReason: timed out after 1 seconds", b""),
        ]
        with repo_server.RepoServer(self.repo, "127.0.0.1") as server:
            for what, action, want_ok, want_error, want_reply in cases:
                with self.subTest(what):
                    server.script(action)
                    self.assertEqual(self.fetch("127.0.0.1"), (want_ok, want_error, want_reply))
            with self.subTest("an error page is a reply like any other"):
                server.script("html")
                ok, error, reply = self.fetch("127.0.0.1")
                self.assertEqual((ok, error), (True, ""))
                self.assertEqual(reply, repo_server.HTML_ERROR)
            with self.subTest("a reply of several receives"):
                body = os.urandom(3_000_000)
                server.script({"body": body})
                ok, error, reply = self.fetch("127.0.0.1")
                self.assertEqual((ok, error, reply), (True, "", repo_server.http_response(body)))

    def test_servers_that_cannot_be_reached(self):
        with self.subTest("no name"):
            ok, error, _ = self.fetch("")
            self.assertFalse(ok)
            self.assertRegex(error, r"^Could not resolve address \nReason: .+$")
        with self.subTest("refused"):
            self.assertEqual(self.fetch("127.0.0.9"), (False, "Failed to connect to 127.0.0.9", b""))
        with self.subTest("no answer to connect"):
            # A listener whose queue is full drops new connections unanswered.
            listener = socket.socket()
            listener.bind(("127.0.0.5", 80))
            listener.listen(0)
            waiting = []
            for _ in range(3):
                queued = socket.socket()
                queued.setblocking(False)
                queued.connect_ex(("127.0.0.5", 80))
                waiting.append(queued)
            try:
                self.assertEqual(self.fetch("127.0.0.5"), (
                    False, "Failed to connect to 127.0.0.5\nReason: timed out after 1 seconds", b""))
            finally:
                for queued in waiting:
                    queued.close()
                listener.close()


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
