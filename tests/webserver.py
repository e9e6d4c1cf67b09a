"""The test repository (tests/repo_server.py) as a CGI program behind a web
server nobody here wrote: Debian's lighttpd on port 80 of 127.0.0.1, in the
network namespace of the test that starts it. Its keep-alive time is far
longer than the clients' time-outs, so a download completes only if the
client asks for the connection to be closed."""
import json
import os
import subprocess

import progtest
import repo_server

LIGHTTPD = "/usr/sbin/lighttpd"
CONFIG = """server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = 80
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "")
server.max-keep-alive-idle = 60
server.errorlog = "{root}/error.log"
"""


class LighttpdRepository:
    """A context manager: lighttpd serving ward.cgi from the folder root,
    with the files (dicts as repo_server.write_cgi takes them)."""

    def __init__(self, root, key_file, files):
        self.root = root
        self.capture = os.path.join(root, "capture")
        os.makedirs(self.capture)
        repo_server.write_cgi(root, repo_server.Settings.header_path(), key_file, files,
                              self.capture)
        with open(os.path.join(root, "lighttpd.conf"), "w") as handle:
            handle.write(CONFIG.format(root=root))
        self.server = None

    def __enter__(self):
        self.server = subprocess.Popen([LIGHTTPD, "-D", "-f", os.path.join(self.root, "lighttpd.conf")],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        progtest.wait_until(
            lambda: b":80 " in subprocess.run(["ss", "-ltn"], stdout=subprocess.PIPE).stdout,
            poll_seconds=0.1)
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.communicate(timeout=progtest.HANG_GUARD_SECONDS)

    def captured(self):
        """Every request the CGI program answered, in order: {method, fields}."""
        requests = []
        for name in sorted(os.listdir(self.capture)):
            with open(os.path.join(self.capture, name)) as handle:
                requests.append(json.load(handle))
        return requests
