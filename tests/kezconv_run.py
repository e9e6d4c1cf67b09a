"""Running kezconv in the tests: its banner, usage text and format list."""
import os
import re
import subprocess

import progtest

KEZCONV = progtest.program("kezconv")
STAMP = rb"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"
BANNER = re.compile(rb"\A\nCorvane kezconv_lx\. Compiled " + STAMP + rb"\.\n")
USAGE = (
    b"\n\nusage: kezconv input_file format [-oF] [-eE] [-gGN] [-iI] [-sS] [-xX]\n"
    b"F = output filename, default is based on input file\n"
    b"E = encoding file, default is encoding.kez\n"
    b"G = group number(s), default is to convert all groups\n"
    b"I = include-list filename, default is to convert all fields\n"
    b"S = single field-id to convert\n"
    b"X = exclude-list filename, default is to convert all fields\n"
    b"(flags -i, -s and -x cannot be used together)\n\n")
FORMAT_LIST = re.compile(
    rb"\n\nkezconv converter supports (\d+) output formats:((?:\n\[\d+\] .{8} [^\n]*)*)\n\Z")


# What the writers gather before they write to an output file (the first
# write of a large output is this long).
OUTPUT_BUFFER_BYTES = 1 << 20

# What follows the text of an output that cannot be created when it would
# replace a file the run reads; of the log, whose name -o does not change,
# the reason alone.
READ_BY_THE_RUN = b": it would replace a file that this run reads"
REPLACES_INPUT = READ_BY_THE_RUN + b"; choose another output name with -o"


def run(args, cwd, program=KEZCONV, preexec_fn=None, timeout=progtest.HANG_GUARD_SECONDS):
    """Runs kezconv (preexec_fn runs in the child before it starts); returns
    (status, standard output after the banner)."""
    done = subprocess.run([program] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                          preexec_fn=preexec_fn, timeout=timeout)
    status, out, err = done.returncode, done.stdout, done.stderr
    assert err == b"", err
    banner = BANNER.match(out)
    assert banner is not None, out[:200]
    return status, out[banner.end():]


def split_format_list(out):
    """(text before the format list, [(number, name, description)]) of an output
    that ends with the list; the count in its heading must match its lines."""
    found = FORMAT_LIST.search(out)
    assert found is not None, out[-600:]
    entries = []
    for line in found.group(2).split(b"\n")[1:]:
        number, rest = line[1:].split(b"] ", 1)
        entries.append((int(number), rest[:8].rstrip(b" ").decode(), rest[9:].decode()))
    assert int(found.group(1)) == len(entries), out[-600:]
    assert [entry[0] for entry in entries] == list(range(1, len(entries) + 1))
    return out[:found.start()], entries


def mask_log(text):
    """The log text with its build stamp and elapsed time masked."""
    text = re.sub(rb"exe-comp" + STAMP, b"exe-comp<STAMP>", text)
    return re.sub(rb"Time required: \d+m \d+s", b"Time required: <T>", text)


def copy_fixture(name, directory, as_name=None):
    target = os.path.join(directory, as_name or name)
    with open(progtest.data(name), "rb") as source, open(target, "wb") as copy:
        copy.write(source.read())
    return target


class FailureTest(progtest.WorkDirTest):
    """Runs of kezconv that fail: each ends with status 1, and leaves no file
    under a final name and no staged file."""

    def assertNoOutput(self, *names):
        for name in names:
            self.assertFalse(os.path.exists(self.path(name)), name)
        self.assertEqual([n for n in os.listdir(self.work) if ".tmp" in n], [])

    def failure(self, *args, preexec_fn=None):
        """What follows "Output failure: " in the output of the run, or the
        whole output when there is no such line."""
        status, out = run(list(args), cwd=self.work, preexec_fn=preexec_fn)
        self.assertEqual(status, 1, out)
        return out[out.rindex(b"\nOutput failure: ") + 17:] if b"Output failure" in out else out
