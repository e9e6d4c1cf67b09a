"""Shared helpers for the tests of the download programs kezgene and kezlink:
running them in a work directory that holds the test key as .kezkey, their
opening and closing lines, their usage texts, and a test repository
(tests/repo_server.py) on 127.0.0.1 to 127.0.0.3 inside the test's own
network namespace (the scripts call repo_server.isolate_network first)."""
import os
import platform
import re
import shutil

import progtest
import repo_server

KEZGENE = progtest.program("kezgene")
KEZLINK = progtest.program("kezlink")
KEY_FILE = progtest.data("sample.key")
APP_ID = 4711
KEY24 = "6b3f0e9a2c8d4f1b7e5a9c3d"
HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
SETTINGS = repo_server.Settings.from_build()
# The -# flag that switches debug mode on: the build's access text.
DEBUG_FLAG = "-#" + SETTINGS.debug_text


# The environment for a program run under strace: without the leak check.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")

STAMP = (r"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} "
         r"[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")
ISO = r"[0-9]{4}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"
RUN_END = re.compile(r"\nRun end : %s\n\Z" % ISO)

USAGE = {
    "kezgene": ("\nUsage: kezgene datatype [flags]"
                "\n -a\tauthentication file (application_id + 24-char key)"
                "\n -c\tchromosome (1-26, X, Y, XY or MT)"
                "\n -d\tname of output datafile"
                "\n -h\tshow this usage message then exit"
                "\n -i\tshow program version information only then exit"
                "\n -m\tfetch mapping/family file associated with datatype"
                "\n -v\tverbose mode on",
                "\n\n -g\tuse GET"
                "\n -r\tspecify data release (version)"
                "\n -s\tspecify cgi target Script"
                "\n -u\tspecify server url/address"),
    "kezlink": ("\nUsage: kezlink [flags]"
                "\n -a\tauthentication file (application_id + 24-char key)"
                "\n -b\tfetch bridging file linking to this application ID"
                "\n -h\tshow this usage message then exit"
                "\n -i\tshow program version information only then exit"
                "\n -r\tfetch Returned-dataset with this ID"
                "\n -v\tverbose mode on",
                "\n\n -g\tuse GET"
                "\n -s\tspecify cgi target Script"
                "\n -u\tspecify server url/address"),
}


def banner(name):
    """The opening lines of a program; group stamp is its build time."""
    return re.compile(r"\A\n%s on unx - ver (?P<stamp>%s) - using Glibc%s\([^()\n]*\)"
                      r"\nRun start : %s " % (name, STAMP, re.escape(platform.libc_ver()[1]), ISO))


def usage(name, stamp, debug=False):
    listed, hidden = USAGE[name]
    return listed + (hidden if debug else "") + "\n\nCompiled : %s\n" % stamp


class ProgramTest(progtest.WorkDirTest):
    """A work directory holding the test key file as .kezkey."""

    def setUp(self):
        super().setUp()
        shutil.copy(KEY_FILE, self.path(".kezkey"))

    def run_program(self, program, *args, env=None, prefix=()):
        """(exit status, output after the opening lines, build stamp); prefix
        is a command that runs the program."""
        status, out, err = progtest.run(list(prefix) + [program] + [str(arg) for arg in args],
                                        cwd=self.work, timeout=progtest.HANG_GUARD_SECONDS, env=env)
        self.assertEqual(err, b"")
        text = out.decode("latin-1")
        name = os.path.basename(program)
        opening = banner(name).match(text)
        self.assertIsNotNone(opening, text[:200])
        return status, text[opening.end():], opening.group("stamp")

    def assertUsage(self, program, rest, stamp, debug=False):
        """rest ends with the program's usage text in that mode."""
        expected = usage(os.path.basename(program), stamp, debug)
        self.assertTrue(rest.endswith(expected), rest)
        return rest[:-len(expected)]

    def files(self):
        """The names in the work directory, without the key file."""
        return sorted(name for name in os.listdir(self.work) if name != ".kezkey")

    def temporaries(self):
        return [name for name in self.files() if re.fullmatch(r"kez1_\d+_\d+\.tmp_bulk", name)]


def new_repository():
    return repo_server.Repository(SETTINGS, KEY_FILE)
