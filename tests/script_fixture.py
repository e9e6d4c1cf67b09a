"""The fixture of the script formats' tests (tests/data/script_dataset.tab and
script_encoding.kez): its columns, records and codings as Python values, the
bytes of both files made from them, and the cleaning of texts that the Stata
and R writers apply.

Every value type, the edges of Stata's byte, int and long ranges, texts with
quotes, apostrophes, backslashes, tabs, line breaks, runs of blanks, bytes
beyond ASCII and macro references, texts that read.table would take for
numbers or logicals, and codings of every kind: shared, of 23 and 24
members, with text codes, with a repeated code, with a code that is no whole
number."""
import re

# Plain bytes of the tree text form; every other byte is written %XX.
_PLAIN = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789(),-./:_")

# (nam, trt, bty, eid, title)
COLUMNS = [
    ("eid", 11, 0, 0, None),
    ("31-0.0", 21, 11, 9, "Sex"),
    ("34-0.0", 11, 0, 0, "Year of birth"),
    ("35-0.0", 11, 0, 0, "Byte range"),
    ("36-0.0", 11, 0, 0, "Above byte"),
    ("37-0.0", 11, 0, 0, "Beyond int"),
    ("38-0.0", 11, 0, 0, "Long range"),
    ("39-0.0", 11, 0, 0, "Above long"),
    ("40-0.0", 11, 0, 0, "Below long"),
    ("50-0.0", 31, 0, 0, "Standing height"),
    ("53-0.0", 51, 0, 0, "Date of attending"),
    ("54-0.0", 61, 0, 0, "Time of attending"),
    ("20001-0.0", 22, 11, 3, "Cancer code"),
    ("20001-0.1", 22, 11, 3, "Cancer code"),
    ("20116-0.0", 21, 11, 90, "Smoking status"),
    ("40001-0.0", 21, 41, 19, "Cause of death: ICD10"),
    ("41200-0.0", 41, 0, 0, "Free text"),
    ("41201-0.0", 101, 0, 0, "Curve"),
    ("100-0.0", 201, 0, 0, "Blob"),
    ("300-0.0", 41, 0, 0, "Never filled"),
    ("26-0.0", 41, 0, 0, "Too wide"),
    ("27-0.0", 41, 0, 0, "Widest kept"),
    ("24-0.0", 21, 11, 24, "Coding of 24"),
    ("23-0.0", 21, 11, 23, "Coding of 23"),
    ("22-0.0", 21, 31, 0, "Real codes"),
    ("28-0.0", 11, 0, 9, "Coded count"),
    ("29-0.0", 21, 11, 91, "Half codes"),
    ("caf\u00e9 it's", 41, 0, 0,
     "Says \"yes\" & it's $HOME ${x} `pwd' */ 50% caf\u00e9\tend\\"),
]


class Date(str):
    """A date member's value, 2008-03-14."""


class DateTime(str):
    """A date-time member's value, 2008-03-14T09:05:30."""


class Blob(str):
    """A binary object member's value, in base64."""


# Per record, the values by column index: int, float (real members), str
# (text members) or one of the classes above.
RECORDS = [
    {0: 1000001, 1: 1, 2: 1956, 3: 100, 4: 101, 5: -32768, 6: 2147483620, 7: 2147483621,
     8: -2147483648, 9: 172.5, 10: Date("2008-03-14"), 11: DateTime("2008-03-14T09:05:30"),
     12: 1044, 13: 1002, 14: -1, 15: "C34.1", 16: 'He said "no", then\nleft\r\tback \\',
     17: "0.1\t0.2", 18: Blob("AAEC"), 20: "A" * 240, 21: "B" * 239, 22: 23, 23: 22, 24: 0.125,
     25: 7, 26: 2, 27: "x'y"},
    {},
    {0: 1000003, 2: -32767, 3: -127, 5: 32741, 6: -2147483647, 9: -0.25, 10: Date("1900-01-05"),
     14: 0, 15: "I21.9", 16: "007", 17: "T", 22: 0, 23: 0, 24: 3.5, 25: 1, 27: "NA"},
    {0: 1000004, 1: 0, 2: 32740, 9: 1e20, 11: DateTime("1999-12-31T23:59:59"), 14: 1, 16: "",
     26: 5, 27: "TRUE"},
    {0: 1000005, 16: "  runs   of\t\tblanks caf\u00e9 cr\u00e8me end  ", 17: "12", 27: "0x1A"},
    {0: 1000006, 16: "'quotes' alone and \"\"doubled\"\" and $HOME `pwd'", 27: "*/"},
]

# Per coding id: (coded_as, [(code, meaning)]); an int code is an int
# member, a float a real member, a str a text member.
CODINGS = {
    9: (11, [(0, "Female"), (1, "Male")]),
    3: (11, [(1001, "lung cancer"), (1002, "breast cancer"),
             (1044, "prostate \"cancer\" & it's */ 100% $HOME ${x} `pwd' caf\u00e9\ttab  blanks\\")]),
    90: (11, [(1, "Previous"), (-1, "Prefer not to answer"), (0, "Never"), (1, "Current")]),
    19: (41, [("C34.1", "Upper lobe"), ("I21.9", "Infarction")]),
    24: (11, [(k, "Level %d" % k) for k in range(24)]),
    23: (11, [(k, "Level %d" % k) for k in range(23)]),
    91: (11, [(2, "Two"), (2.5, "Two and a half"), (5, "Five")]),
}


def tree_text(value):
    if isinstance(value, str):
        value = value.encode()
    return "".join(chr(b) if b in _PLAIN else "+" if b == 32 else "%%%02X" % b for b in value)


def _member(name, value):
    if isinstance(value, bool) or value is None:
        raise ValueError(value)
    if isinstance(value, int):
        return "i#%s=%d" % (name, value)
    if isinstance(value, float):
        return "r#%s=%s" % (name, repr(value).replace("e+", "e"))  # "+" would be a blank
    letter = {Date: "d", DateTime: "t", Blob: "o"}.get(type(value), "s")
    return "%s#%s=%s" % (letter, name, value if letter in "dt" else tree_text(value))


def field_id(nam):
    return int(nam.split("-")[0]) if nam[0].isdigit() else (0 if nam == "eid" else 500)


def dataset_bytes():
    head = ["i#app_id=12345", "i#basket=2001", "i#run=77", "i#run_type=0", "i#app_stage=2",
            "i#stage_ver=1", "s#created=2024-03-05+10:15:00", "s#ver=2.1",
            "i#nfields=%d" % len(COLUMNS)]
    for j, (nam, trt, bty, eid, title) in enumerate(COLUMNS):
        fid = field_id(nam)
        members = ["s#nam=" + tree_text(nam), "s#ing=main", "i#eid=%d" % eid, "i#trt=%d" % trt,
                   "i#bty=%d" % bty, "i#fid=%d" % fid, "i#ins=%d" % (0 if fid else -1),
                   "i#arr=%d" % (0 if fid else -1)]
        if title is not None:
            members.append("s#title=" + title.encode().hex().upper())
        head.append("R#f%d=[%d&%s]" % (j, len(members), "&".join(members)))
    lines = ["PLUV[%d&%s]" % (len(head), "&".join(head))]
    for record in RECORDS:
        members = [_member("c%d" % j, value) for j, value in sorted(record.items())]
        lines.append("@[%d%s]" % (len(members), "".join("&" + m for m in members)))
    lines.append("X[1&i#npids=%d]" % len(RECORDS))
    return ("\n".join(lines) + "\n").encode()


def encoding_bytes():
    codings = []
    for cid, (coded_as, members) in CODINGS.items():
        parts = ["i#coded_as=%d" % coded_as, "i#structure=1", "i#nmembers=%d" % len(members)]
        for j, (code, meaning) in enumerate(members):
            parts.append("R#c%d=[3&%s&%s&i#se=1]" % (j, _member("va", code), _member("mn", meaning)))
        codings.append("R#e%d=[%d&%s]" % (cid, len(parts), "&".join(parts)))
    about = "R#about=[2&t#created=2024-02-01T12:00:00&i#ne=%d]" % len(codings)
    return ("[%d&%s&%s]" % (len(codings) + 1, about, "&".join(codings))).encode()


def cleaned(text):
    """A text as the script formats write it: every run of bytes of 32 or
    less or of 128 and more (control characters, blanks, the bytes of
    non-ASCII letters) one blank between the others, none at either end."""
    if isinstance(text, str):
        text = text.encode()
    return b" ".join(w for w in re.split(rb"[\x00-\x20\x80-\xff]+", text) if w).decode("ascii")


def column_values(j):
    """The values of column j, record by record (None: no member)."""
    return [record.get(j) for record in RECORDS]


def is_numeric(trt, bty):
    return trt in (11, 31, 901) or (trt in (21, 22) and bty != 41)
