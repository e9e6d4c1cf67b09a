"""A repository server for the tests of the fetch library and the download
programs: the repository protocol written with Python's standard library,
zlib, hashlib and python3-cryptography (through pack_layout) only, so that a
fault shared by the client and this server cannot cancel out.

It reads a request the way a repository must: it decodes the form, derives
the upload key from the transfer-key constants of the build's settings
header, decrypts the request copy (wbu), requires its fields to equal the
form's and its wbk to equal the first 24 digits of the test key file's key,
and answers with the reply body: 8 digits, the metadata tree, and the part
asked for (pix) packed in the chunked container layout under a fresh payload
key, which travels in wbf encrypted under the download key.

Use (tests run as root; port 80 needs it, and so does the namespace):

    import repo_server
    repo_server.isolate_network()    # first thing: reruns the script in a
                                     # network namespace of its own, lo up

    repo = repo_server.Repository(repo_server.Settings.from_build(),
                                  progtest.data("sample.key"))
    repo.add_file({"dt": "affy", "ch": "0"}, data, parts=3, sfx="_a", ext="txt")
    with repo_server.RepoServer(repo, "127.0.0.1") as server:
        server.script("stall", "ok", {"meta": {"prtix": 7}})
        ... run the client against 127.0.0.1 ...
        server.requests    # every request read: Captured(raw, method, fields)

A file is chosen by the first add_file whose match items all equal the
request's fields. Its data are cut into `parts` parts of equal size (the last
shorter), or into parts of the `sizes` given; a part is packed in chunks of
`chunk_size` plain bytes, so a part of at most that many bytes is a single
blob. With repeat=True every part is the whole of the data, a file that never
ends in as many parts as it says. `nprt` is the count of parts the replies
announce, when it is not the count served (a request for a part beyond those
served is refused with "No such part").

Every connection takes the next action of the server's script ("ok" once it
is empty). Actions on the connection: "close" (read the request, close
without a byte), "html" (an HTTP 500 page), "reset" (half the reply, then a
TCP reset), "stall" (read the request, send nothing), "stall_mid" (half the
reply, then nothing), "trickle" (the reply one byte every TRICKLE_SECONDS),
"endless" (the reply without a Content-Length header, then zero bytes for
as long as the client reads, up to ENDLESS_BYTES), "endless_headers" (a
status line, then zero bytes so),
"open" (the reply, then the connection kept open, sending nothing),
"open_unframed" (the same without a Content-Length header), "paced" (the
reply in the steps of the action's "pace", a list of (bytes, seconds to
wait after them) taken in turn over and over, then the connection closed);
a stall, a trickle, a paced, open or endless reply ends when the client
goes away or after STALL_SECONDS. Actions on the reply: "wrong_part",
"bad_esiz", "bad_rsiz", "bad_emd5", "bad_rmd5", "short_emd5", "bad_meta",
"errmsg", "att_false", "bad_key" (wbf under another key), "bad_payload" (a
body byte flipped), "trailing" (bytes after the payload),
"trailing_container" (bytes after the container's terminal header, counted
in esiz and emd5), or a dict with any of "payload" (a function of the
payload key giving the payload to send instead, which esiz, emd5 and wbf
then describe), "meta" (members to set, by name: a value, or (letter,
value), or None to drop the member; applied after "payload"), "members"
(further members after those, as (count, tree text of them, each "&" type
"#" name "=" value), for metadata of any size without building a member a
piece), "body" (the whole body, as bytes) and "withheld" (a Content-Length
that many bytes longer than the response sent); with "connection" a dict also names one of the
actions on the connection, to take with its reply, and with "reply" one of
the named actions on the reply. "held" answers as "ok"
once the test calls release() (or after STALL_SECONDS), so that a test can
act between two parts. A refused connection is an address with no server,
or a server after close_listener().

repo.copies holds every request copy (wbu) the repository opened, as a
{name: value} dict, wbk and dbg included. add_file(..., cache=True) packs
each part once and serves the same payload to every request for it, so
that a benchmark times the transfer and not this server's packing.

cgi_main() answers one request as a CGI program behind a real web server,
from a JSON description of the repository (see write_cgi).
"""
import collections
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import pack_layout
import progtest

pack_layout.use_cryptography()

STALL_SECONDS = progtest.HANG_GUARD_SECONDS
# The pace of a trickling reply, and the most an endless one sends.
TRICKLE_SECONDS = 0.05
ENDLESS_BYTES = 3 << 30
# How long a connection's own reads may wait for the client.
CLIENT_SECONDS = progtest.HANG_GUARD_SECONDS
LONGEST_REQUEST = 1 << 20
DIGEST_LENGTH = 32
_NETNS_MARK = "KEZ_TEST_NETNS"


def isolate_network():
    """Reruns this process, once, in a network namespace of its own
    (unshare -n) and brings its loopback interface up; parallel tests then
    cannot collide on port 80, and no traffic leaves the namespace."""
    if os.environ.get(_NETNS_MARK) != "1":
        env = dict(os.environ, **{_NETNS_MARK: "1"})
        argv = getattr(sys, "orig_argv", [sys.executable] + sys.argv)
        os.execvpe("unshare", ["unshare", "-n", "--"] + list(argv), env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


class Settings:
    """The transfer-key constants, read from the build's kez_settings.h."""

    def __init__(self, values):
        self.upload_a = values["kUploadTemplateA"]
        self.upload_b = values["kUploadTemplateB"]
        self.download = values["kDownloadTemplate"]
        self.file_d = values["kFileTemplateD"]
        self.file_e = values["kFileTemplateE"]
        self.salt1 = values["kDownloadSalt1"]
        self.salt2 = values["kDownloadSalt2"]
        self.upload_cuts = values["kUploadCuts"]
        self.download_cuts = values["kDownloadCuts"]
        self.hosts = values["kRepositoryHosts"]
        self.timeout = values["kFetchTimeoutSeconds"]
        # What the client takes of a reply and a download.
        self.most_parts = values.get("kFetchMostParts")
        self.longest_metadata = values.get("kFetchLongestMetadata")
        self.metadata_members = values.get("kFetchMetadataMembers")
        self.debug_text = values.get("kDebugAccessText")

    @staticmethod
    def header_path():
        return os.path.abspath(os.path.join(progtest.BIN_DIR, "..", "generated", "kez_settings.h"))

    @classmethod
    def from_build(cls, path=None):
        with open(path or cls.header_path()) as handle:
            text = handle.read()
        values = {}
        for name, value in re.findall(r'constexpr char (\w+)\[\] = "([^"]*)";', text):
            values[name] = value
        for name, cuts in re.findall(r"constexpr int (\w+)\[\] = \{([0-9, ]*)\};", text):
            values[name] = [int(cut) for cut in cuts.split(",")]
        for name, value in re.findall(r"constexpr int (\w+) = (\d+);", text):
            values[name] = int(value)
        hosts = re.search(r"kRepositoryHosts\[\] = \{([^}]*)\}", text).group(1)
        values["kRepositoryHosts"] = re.findall(r'"([^"]*)"', hosts)
        return cls(values)


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def _splice(a, b, cuts):
    key = ""
    start = 0
    for end in list(cuts) + [DIGEST_LENGTH]:
        key += a[start:end] + b[start:end]
        start = end
    return key


def _digest(text):
    return md5_hex(text.encode("latin-1"))


def upload_key(settings, app_id, ident, tag, tn, seq):
    return _splice(_digest(settings.upload_a % (ident, seq, app_id, tn)),
                   _digest(settings.upload_b % (ident, tn, tag)), settings.upload_cuts)


def download_key(settings, app_id, tn, key24, emd5):
    return _splice(_digest(key24 + settings.download % (app_id, tn) + settings.salt1),
                   _digest(emd5 + settings.salt2 + key24), settings.download_cuts)


def file_key(settings, p1, p2, p3, p4, p5, p6, p7):
    return _splice(_digest(settings.file_d % (p1, p2, p4, p6, p7)),
                   _digest(settings.file_e % (p2, p3, p5, p6)), settings.upload_cuts)


# --- Tree text form of flat trees ---

_PLAIN = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789(),-./:_")


def escape(text):
    """A text value as the tree text form writes it."""
    out = []
    for byte in text.encode("latin-1") if isinstance(text, str) else text:
        if byte == 0x20:
            out.append("+")
        elif byte in _PLAIN:
            out.append(chr(byte))
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def unescape(value):
    return urllib.parse.unquote_plus(value, encoding="latin-1")


def tree_text(members):
    """Tree text of (letter, name, value) members; text values escaped."""
    parts = []
    for letter, name, value in members:
        if letter == "s":
            value = escape(value)
        elif letter == "b":
            value = "T" if value else "F"
        parts.append("&%s#%s=%s" % (letter, name, value))
    return "[%d%s]" % (len(parts), "".join(parts))


def read_tree(text):
    """A flat tree text as an ordered {name: (letter, value)}, text values
    unescaped."""
    members = pack_layout.parse_header(text)
    return collections.OrderedDict(
        (name, (letter, unescape(value) if letter == "s" else value))
        for name, (letter, value) in members.items())


# --- The repository ---

class ServedFile:
    def __init__(self, match, data, parts, sfx, ext, chunk_size, cache=False, repeat=False,
                 sizes=None, nprt=None):
        self.match = dict(match)
        self.data = data
        self.sizes = list(sizes) if sizes is not None else None
        self.parts = len(self.sizes) if sizes is not None else parts
        self.nprt = self.parts if nprt is None else nprt
        self.repeat = repeat
        self.sfx = sfx
        self.ext = ext
        self.chunk_size = chunk_size
        self.cache = {} if cache else None
        self.md5 = md5_hex(data)

    def packed(self, index):
        """(raw part, payload, its MD5, payload key) of one part."""
        if self.cache is not None and index in self.cache:
            return self.cache[index]
        raw = self.part(index)
        payload_key = os.urandom(32).hex()
        payload = pack_layout.pack(raw, payload_key, self.chunk_size)
        packed = (raw, payload, md5_hex(payload), payload_key)
        if self.cache is not None:
            self.cache[index] = packed
        return packed

    def part(self, index):
        if self.repeat:
            return self.data
        if self.sizes is not None:
            start = sum(self.sizes[:index])
            return self.data[start:start + self.sizes[index]]
        size = -(-len(self.data) // self.parts) if self.data else 0
        return self.data[index * size:(index + 1) * size]


class Reply:
    """One reply before it is sent: metadata members and payload, with the
    payload key and the request's fields when a part is attached."""

    def __init__(self, meta, payload=b"", payload_key=None, fields=None):
        self.meta = collections.OrderedDict((name, (letter, value)) for letter, name, value in meta)
        self.payload = payload
        self.payload_key = payload_key
        self.fields = fields
        self.body = None
        self.members = (0, b"")  # further members, already in tree text

    def set(self, name, value):
        if value is None:
            self.meta.pop(name, None)
        elif isinstance(value, tuple):
            self.meta[name] = value
        else:
            letter = self.meta.get(name, ("s", None))[0]
            self.meta[name] = (letter, value)

    def to_body(self):
        if self.body is not None:
            return self.body
        meta = tree_text([(letter, name, value) for name, (letter, value) in self.meta.items()])
        count, further = self.members
        if count:
            members = meta[meta.index("&"):-1].encode("latin-1")
            meta = b"[%d" % (len(self.meta) + count) + members + further + b"]"
        else:
            meta = meta.encode("latin-1")
        return b"%08d" % len(meta) + meta + self.payload


class RequestRefused(Exception):
    """A request the repository will not serve; its text goes to errmsg."""


class Repository:
    """What the servers hold: the user's key, the settings, the files."""

    def __init__(self, settings, key_file):
        self.settings = settings
        with open(key_file) as handle:
            tokens = [line.split()[0] for line in handle
                      if line.strip() and line[0].isalnum()]
        self.app_id = int(tokens[0])
        self.key24 = tokens[1][:24]
        self.files = []
        self.copies = []
        self.ip = "127.0.0.1"

    def add_file(self, match, data, parts=1, sfx=None, ext=None, chunk_size=10_000_000,
                 cache=False, repeat=False, sizes=None, nprt=None):
        self.files.append(ServedFile(match, data, parts, sfx, ext, chunk_size, cache, repeat,
                                     sizes, nprt))

    def check_request(self, fields):
        """RequestRefused unless the request copy opens under the upload key
        and agrees with the request's own fields."""
        try:
            if "ch" in fields:
                ident, tag = int(fields["ch"]), fields["dt"]
            elif "rc" in fields:
                ident, tag = int(fields["rc"]), "rc"
            else:
                ident, tag = int(fields["br"]), "br"
            app_id, tn, seq = int(fields["ai"]), int(fields["tn"]), int(fields["wsq"])
            blob = bytes.fromhex(fields["wbu"])
        except (KeyError, ValueError):
            raise RequestRefused("Malformed request")
        key = upload_key(self.settings, app_id, ident, tag, tn, seq)
        text = pack_layout.blob_decrypt(key, blob) if len(blob) >= 16 else b""
        if not text.endswith(b"\0"):
            raise RequestRefused("Request copy does not decrypt")
        try:
            copy = read_tree(text[:-1].decode("latin-1"))
        except ValueError:
            raise RequestRefused("Request copy does not decrypt")
        self.copies.append({name: value for name, (_, value) in copy.items()})
        if copy.pop("wbk", (None, None))[1] != self.key24 or app_id != self.app_id:
            raise RequestRefused("Authentication failed")
        copy.pop("dbg", None)
        own = {name: value for name, value in fields.items() if name not in ("wbu", "pix", "par")}
        if {name: value for name, (_, value) in copy.items()} != own:
            raise RequestRefused("Request copy does not match the request")

    def reply(self, fields):
        """The Reply to a decoded form (a dict)."""
        try:
            self.check_request(fields)
            served = next((f for f in self.files
                           if all(fields.get(k) == str(v) for k, v in f.match.items())), None)
            if served is None:
                raise RequestRefused("No such file")
            index = int(fields.get("pix", "0"))
            if not 0 <= index < served.parts:
                raise RequestRefused("No such part")
        except RequestRefused as refusal:
            return Reply([("s", "errmsg", str(refusal)), ("b", "att", False)])
        raw, payload, emd5, payload_key = served.packed(index)
        meta = [("i", "pi", 1), ("i", "prtix", index), ("i", "nprt", served.nprt)]
        if served.sfx is not None:
            meta.append(("s", "sfx", served.sfx))
        if served.ext is not None:
            meta.append(("s", "ext", served.ext))
        meta += [("l", "fsiz", len(served.data)), ("s", "fmd5", served.md5),
                 ("l", "rsiz", len(raw)), ("l", "esiz", len(payload)), ("s", "rmd5", md5_hex(raw)),
                 ("s", "emd5", emd5), ("s", "ip", self.ip), ("s", "wbf", ""), ("b", "att", True)]
        reply = Reply(meta, payload, payload_key, fields)
        _rekey(self, reply)
        return reply


def _flip_digit(text):
    return ("0" if text[0] != "0" else "1") + text[1:]


def _rekey(repo, reply):
    """wbf again, under the download key of the reply's emd5 as it now stands."""
    key = download_key(repo.settings, int(reply.fields["ai"]), int(reply.fields["tn"]),
                       repo.key24, reply.meta["emd5"][1])
    reply.set("wbf", pack_layout.blob_encrypt(key, reply.payload_key.encode() + b"\0").hex().upper())


def _apply_reply_fault(repo, reply, action):
    """Damages a reply as the action says."""
    meta = reply.meta
    if isinstance(action, dict):
        if "payload" in action:
            reply.payload = action["payload"](reply.payload_key)
            reply.set("esiz", len(reply.payload))
            reply.set("emd5", md5_hex(reply.payload))
            _rekey(repo, reply)
        for name, value in action.get("meta", {}).items():
            reply.set(name, value)
        if "members" in action:
            reply.members = action["members"]
        return
    if action == "wrong_part":
        reply.set("prtix", int(meta["prtix"][1]) + 1)
    elif action == "bad_esiz":
        reply.set("esiz", int(meta["esiz"][1]) + 1)
    elif action == "bad_rsiz":
        reply.set("rsiz", int(meta["rsiz"][1]) + 1)
    elif action == "bad_emd5":
        # A consistent lie: the payload key is sent under the download key
        # of the stated emd5, so only the payload's digest shows it.
        reply.set("emd5", _flip_digit(meta["emd5"][1]))
        _rekey(repo, reply)
    elif action == "bad_rmd5":
        reply.set("rmd5", _flip_digit(meta["rmd5"][1]))
    elif action == "short_emd5":
        reply.set("emd5", meta["emd5"][1][:31])
        _rekey(repo, reply)
    elif action == "bad_meta":
        reply.body = b"%08d" % 10 + b"[2&i#pi=1]"
    elif action == "errmsg":
        reply.set("errmsg", "Application 4711 is not approved for this data")
    elif action == "att_false":
        reply.set("att", False)
    elif action == "bad_key":
        wrong = os.urandom(32).hex()
        reply.set("wbf", pack_layout.blob_encrypt(wrong, reply.payload_key.encode() + b"\0").hex())
    elif action == "bad_payload":
        damaged = bytearray(reply.payload)
        damaged[len(damaged) // 2] ^= 0x55
        reply.payload = bytes(damaged)
    elif action == "trailing":
        reply.payload += b"extra"
    elif action == "trailing_container":
        # Still consistent to the byte in its metadata; only the container
        # itself says that the bytes do not belong to it.
        reply.payload += b"extra"
        reply.set("esiz", len(reply.payload))
        reply.set("emd5", md5_hex(reply.payload))
        _rekey(repo, reply)
    elif action != "ok":
        raise ValueError("unknown action %r" % (action,))


def decode_form(text):
    """The fields of a URL-encoded form, in order, as a dict."""
    return collections.OrderedDict(urllib.parse.parse_qsl(text, keep_blank_values=True,
                                                          encoding="latin-1"))


def answer(repo, fields, action="ok"):
    """The reply body for a decoded form, damaged as the action says."""
    if isinstance(action, dict) and "body" in action:
        return action["body"]
    reply = repo.reply(fields)
    if reply.payload_key is not None:
        _apply_reply_fault(repo, reply, action)
    return reply.to_body()


def http_response(body, framed=True, withheld=0):
    """A response with the body; framed, its Content-Length, which counts
    withheld bytes more."""
    length = b"Content-Length: %d\r\n" % (len(body) + withheld) if framed else b""
    return (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + length +
            b"Connection: close\r\n\r\n") + body


HTML_PAGE = b"<html><body><h1>500 Internal Server Error</h1></body></html>"
HTML_ERROR = (b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
              b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(HTML_PAGE)) + HTML_PAGE

Captured = collections.namedtuple("Captured", "raw method target fields")

CONNECTION_ACTIONS = ("close", "html", "reset", "stall", "stall_mid", "held", "trickle",
                      "endless", "endless_headers", "open", "open_unframed", "paced")


class RepoServer:
    """A repository server on port 80 of one address, one thread per
    connection; a context manager that starts and stops it."""

    def __init__(self, repo, address, port=80):
        self.repo = repo
        self.address = address
        self.port = port
        self.requests = []
        self.connections = 0
        self._script = collections.deque()
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._released = threading.Event()
        self._threads = []
        self._listener = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def script(self, *actions):
        """Actions for the next connections, in order."""
        with self._lock:
            self._script.extend(actions)

    def release(self):
        """Lets every held connection, and any later one, answer."""
        self._released.set()

    def clear_script(self):
        """Drops the actions not used yet."""
        with self._lock:
            self._script.clear()

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.address, self.port))
        listener.listen(16)
        listener.settimeout(0.2)
        self._listener = listener
        accepting = threading.Thread(target=self._accept, daemon=True)
        accepting.start()
        self._threads.append(accepting)

    def close_listener(self):
        """From now on connections to this address are refused."""
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def stop(self):
        self._stopping.set()
        self._released.set()
        self.close_listener()
        for thread in list(self._threads):
            thread.join(STALL_SECONDS + CLIENT_SECONDS)

    def _accept(self):
        while not self._stopping.is_set() and self._listener is not None:
            try:
                connection, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            with self._lock:
                self.connections += 1
                action = self._script.popleft() if self._script else "ok"
            worker = threading.Thread(target=self._serve, args=(connection, action), daemon=True)
            worker.start()
            self._threads.append(worker)

    def _serve(self, connection, action):
        reply_action = action
        pace = None
        if isinstance(action, dict) and "connection" in action:
            pace = action.get("pace")
            if "reply" in action:
                reply_action = action["reply"]
            action = action["connection"]
        try:
            connection.settimeout(CLIENT_SECONDS)
            captured = read_request(connection)
            if captured is None:
                return
            with self._lock:
                self.requests.append(captured)
            if action == "close":
                return
            if action == "html":
                connection.sendall(HTML_ERROR)
                return
            if action == "stall":
                self._stall(connection)
                return
            if action == "endless_headers":
                connection.sendall(b"HTTP/1.1 200 OK\r\n")
                self._endless(connection)
                return
            if action == "held":
                self._released.wait(STALL_SECONDS)
            body = answer(self.repo, captured.fields,
                          "ok" if reply_action in CONNECTION_ACTIONS else reply_action)
            withheld = reply_action.get("withheld", 0) if isinstance(reply_action, dict) else 0
            response = http_response(body, framed=action not in ("open_unframed", "endless"),
                                     withheld=withheld)
            if action == "trickle":
                self._trickle(connection, response)
                return
            if action == "paced":
                self._paced(connection, response, pace)
                return
            if action in ("open", "open_unframed"):
                connection.sendall(response)
                self._stall(connection)
                return
            if action == "endless":
                connection.sendall(response)
                self._endless(connection)
                return
            if action in ("reset", "stall_mid"):
                connection.sendall(response[:len(response) // 2])
                if action == "reset":
                    time.sleep(0.2)
                    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          b"\1\0\0\0\0\0\0\0")
                else:
                    self._stall(connection)
                return
            connection.sendall(response)
        except OSError:
            pass
        finally:
            connection.close()

    def _trickle(self, connection, response):
        """Sends the response a byte at a time until the client goes away
        or STALL_SECONDS pass."""
        deadline = time.monotonic() + STALL_SECONDS
        for at in range(len(response)):
            if time.monotonic() > deadline or self._stopping.is_set():
                return
            connection.sendall(response[at:at + 1])
            time.sleep(TRICKLE_SECONDS)

    def _paced(self, connection, response, pace):
        """Sends the response in the steps of pace, (bytes, seconds to wait
        after them) taken in turn over and over, until it is sent, the
        client goes away or STALL_SECONDS pass."""
        deadline = time.monotonic() + STALL_SECONDS
        at = 0
        step = 0
        while at < len(response) and time.monotonic() < deadline \
                and not self._stopping.is_set():
            count, wait = pace[step % len(pace)]
            connection.sendall(response[at:at + count])
            at += count
            step += 1
            if at < len(response):
                time.sleep(wait)

    def _endless(self, connection):
        """Zero bytes after the reply until the client goes away, up to
        ENDLESS_BYTES or STALL_SECONDS."""
        piece = bytes(1 << 16)
        deadline = time.monotonic() + STALL_SECONDS
        sent = 0
        while sent < ENDLESS_BYTES and time.monotonic() < deadline \
                and not self._stopping.is_set():
            connection.sendall(piece)
            sent += len(piece)

    def _stall(self, connection):
        """Sends nothing until the client gives up or STALL_SECONDS pass."""
        deadline = time.monotonic() + STALL_SECONDS
        connection.settimeout(0.2)
        while time.monotonic() < deadline and not self._stopping.is_set():
            try:
                if connection.recv(4096) == b"":
                    return
            except socket.timeout:
                continue


def read_request(connection):
    """The request on a connection: headers, then a body of Content-Length
    bytes; None when the client sent none."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        piece = connection.recv(65536)
        if not piece:
            return None
        raw += piece
        if len(raw) > LONGEST_REQUEST:
            return None
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        piece = connection.recv(65536)
        if not piece:
            break
        body += piece
        raw += piece
    form = body.decode("latin-1") if method == "POST" else urllib.parse.urlsplit(target).query
    return Captured(raw, method, target, decode_form(form))


# --- The same repository as a CGI program ---

def write_cgi(folder, settings_header, key_file, files, capture):
    """A CGI program ward.cgi in folder that serves the files (a list of
    dicts: match, path, parts, sfx, ext, chunk_size) and writes each decoded
    form, as JSON, into the folder capture."""
    config = os.path.join(folder, "repository.json")
    with open(config, "w") as handle:
        json.dump({"settings": settings_header, "key_file": key_file, "files": files,
                   "capture": capture}, handle)
    script = os.path.join(folder, "ward.cgi")
    with open(script, "w") as handle:
        handle.write("#!%s\nimport sys\nsys.path.insert(0, %r)\nimport repo_server\n"
                     "repo_server.cgi_main(%r)\n"
                     % (sys.executable, os.path.dirname(os.path.abspath(__file__)), config))
    os.chmod(script, 0o755)
    return script


def cgi_main(config_path):
    with open(config_path) as handle:
        config = json.load(handle)
    repo = Repository(Settings.from_build(config["settings"]), config["key_file"])
    for served in config["files"]:
        with open(served["path"], "rb") as handle:
            data = handle.read()
        repo.add_file(served["match"], data, served.get("parts", 1), served.get("sfx"),
                      served.get("ext"), served.get("chunk_size", 10_000_000))
    if os.environ.get("REQUEST_METHOD") == "POST":
        form = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH") or 0)).decode("latin-1")
    else:
        form = os.environ.get("QUERY_STRING", "")
    fields = decode_form(form)
    name = "%d_%d.json" % (time.time_ns(), os.getpid())
    with open(os.path.join(config["capture"], name), "w") as handle:
        json.dump({"method": os.environ.get("REQUEST_METHOD"), "fields": fields}, handle)
    body = answer(repo, fields)
    sys.stdout.buffer.write(b"Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            b"Content-Length: %d\r\n\r\n" % len(body) + body)
    sys.stdout.buffer.flush()
