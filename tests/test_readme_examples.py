"""The README's examples of the programs run as written: in a scratch
folder made as the README makes it, each command line of "The programs"
runs through the shell with the built programs first on PATH and ends with
status 0, but for the downloads, which need a repository server (the tests
of kezgene and kezlink run them against one)."""
import os
import re
import subprocess
import unittest

import progtest

README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")
SOURCE = os.path.dirname(README)


def example_lines():
    """The command lines of the README's section on the programs, their
    comments cut, continuation lines joined."""
    with open(README, encoding="utf-8") as handle:
        text = handle.read()
    section = text.split("\n## The programs\n", 1)[1].split("\n## ", 1)[0]
    lines = []
    for line in section.split("\n"):
        if not line.startswith("    "):
            continue
        line = re.sub(r"\s+# .*$", "", line.strip())
        if lines and lines[-1].endswith("\\"):
            lines[-1] = lines[-1][:-1] + line
        else:
            lines.append(line)
    return lines


def downloads(line):
    """Whether the line asks a repository server for a file."""
    words = line.split()
    return words[0] in ("kezgene", "kezlink") and not {"-h", "-i"} & set(words)


class ReadmeExamples(progtest.WorkDirTest):

    def test_every_example_runs_as_written(self):
        lines = example_lines()
        self.assertTrue(any(line.startswith("kezconv ") for line in lines), lines)
        # The synopses ("kez_md5 [file]") are no commands.
        commands = [line for line in lines if "[" not in line and not downloads(line)]
        # The set-up line names the source folder's files from where the
        # README is read, and the scratch folder the test's own.
        script = ["set -e", "cd %s" % SOURCE]
        for command in commands:
            command = command.replace("/tmp/kez-try", self.work)
            if command.startswith("export PATH="):
                command = "export PATH=%s:$PATH" % os.path.abspath(progtest.BIN_DIR)
            script.append("echo '== %s'; %s" % (command.replace("'", ""), command))
        done = subprocess.run(["bash", "-c", "\n".join(script)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=progtest.HANG_GUARD_SECONDS)
        self.assertEqual(done.returncode, 0, done.stdout.decode("latin-1")[-3000:])
        self.assertTrue(os.path.isfile(self.path("my_data.r")))


if __name__ == "__main__":
    unittest.main()
