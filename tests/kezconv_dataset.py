"""Dataset files for the kezconv tests, written in the tree text form: a
header line describing the columns, one record line per participant and a
trailer line."""
import string

_PLAIN = set((string.ascii_letters + string.digits).encode())


def value_text(value):
    """A text value in the tree text form: letters and digits as they are,
    a blank as "+", every other byte as %XX (bytes below 9 cannot be
    written)."""
    if isinstance(value, str):
        value = value.encode()
    out = []
    for byte in value:
        assert byte >= 9, value
        if byte in _PLAIN:
            out.append(chr(byte))
        elif byte == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def tree(members):
    """The tree text of (letter, name, value) members; an "R" member's value
    is a list of members itself, an "i" member's an int, any other a text."""
    parts = []
    for letter, name, value in members:
        if letter == "R":
            text = tree(value)
        elif letter == "i":
            text = "%d" % value
        else:
            text = value_text(value)
        parts.append("&%s#%s=%s" % (letter, name, text))
    return "[%d%s]" % (len(parts), "".join(parts))


def column(nam, trt, fid=0, ins=-1, arr=-1, eid=0, title=None):
    """The members of one column description; title is the description."""
    members = [("s", "nam", nam), ("s", "ing", "main"), ("i", "eid", eid), ("i", "trt", trt),
               ("i", "bty", 0), ("i", "fid", fid), ("i", "ins", ins), ("i", "arr", arr)]
    if title is not None:
        if isinstance(title, str):
            title = title.encode()
        members.append(("s", "title", title.hex().upper()))
    return members


HEADER = [("i", "app_id", 12345), ("i", "basket", 2001), ("i", "run", 77),
          ("i", "run_type", 0), ("i", "app_stage", 2), ("i", "stage_ver", 1),
          ("s", "created", "2024-03-05 10:15:00"), ("s", "ver", "2.1")]


def dataset(columns, records, npids="count", header=(), groups=False):
    """The bytes of a dataset file. records are dicts from column index to
    value (an int member for an int, a text member otherwise); npids is the
    trailer's count ("count": the number of records; None: no trailer).
    header replaces or adds header members by name; groups adds a groups
    subtree."""
    members = dict((name, (letter, name, value)) for letter, name, value in HEADER)
    for letter, name, value in header:
        members[name] = (letter, name, value)
    head = list(members.values())
    if groups:
        head.append(("R", "groups", [("i", "g1", 1)]))
    head.append(("i", "nfields", len(columns)))
    head += [("R", "f%d" % j, description) for j, description in enumerate(columns)]
    lines = ["PLUV" + tree(head)]
    for record in records:
        lines.append("@" + tree([("i" if isinstance(value, int) else "s", "c%d" % index, value)
                                 for index, value in record.items()]))
    if npids == "count":
        npids = len(records)
    if npids is not None:
        lines.append("X" + tree([("i", "npids", npids)]))
    return ("\n".join(lines) + "\n").encode()


def wide(records):
    """Columns and rows of a dataset of many records of 30 columns (texts and
    numbers, about one value in seven absent), so that the input is read in
    many blocks; the caller may change a row before passing both to
    dataset()."""
    columns = [column("eid", 11)] + [column("%d-0.0" % (100 + j), 41 if j % 3 else 11,
                                            fid=100 + j, ins=0, arr=0)
                                     for j in range(1, 30)]
    rows = []
    for n in range(records):
        row = {0: 1000000 + n}
        for j in range(1, 30):
            if (n + j) % 7:
                row[j] = "text %d of %d" % (j, n) if j % 3 else n * j
        rows.append(row)
    return columns, rows


def with_line(content, index, line):
    """The dataset content with its record line of that index replaced."""
    lines = content.split(b"\n")
    lines[1 + index] = line
    return b"\n".join(lines)
