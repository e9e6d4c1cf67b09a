"""kezconv docs: the HTML data dictionary, validated as HTML 4.01 Transitional
by onsgmls (the W3C validator's catalogue and SGML declaration) and read back
by xmllint's HTML parser: runs of one field, counts, catalogue links, coding
tables, escaping of hostile texts, and what each failure leaves."""
import os
import re
import resource
import signal
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import progtest
from kezconv_dataset import column, dataset, tree
from kezconv_run import copy_fixture, run

W3C_CATALOG = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc"
DOCTYPE = (b'<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN"'
           b' "http://www.w3.org/TR/html4/loose.dtd">\n')
FFFD = "\ufffd"


def validation_errors(path):
    """onsgmls's complaints about the page (empty when it is valid), reading
    it as UTF-8."""
    env = dict(os.environ, SGML_CATALOG_FILES=W3C_CATALOG, SP_CHARSET_FIXED="YES",
               SP_ENCODING="utf-8")
    done = subprocess.run(["onsgmls", "-s", path], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=progtest.HANG_GUARD_SECONDS)
    return done.stderr.decode(errors="replace") + ("" if done.returncode == 0 else "(failed)")


class Page:
    """The page as xmllint's HTML parser reads it, through the XML form it
    writes of it. The page declares no character set and xmllint would read
    it as Latin-1: the copy it parses declares the UTF-8 the page is written
    in."""

    def __init__(self, path):
        with open(path, "rb") as handle:
            page = handle.read()
        page = page.replace(b"<head>\n", b'<head>\n<meta http-equiv="Content-Type"'
                            b' content="text/html; charset=utf-8">\n', 1)
        done = subprocess.run(["xmllint", "--html", "--xmlout", "-"], input=page,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=progtest.HANG_GUARD_SECONDS)
        assert done.returncode == 0, done.stderr
        self.tables = ElementTree.fromstring(done.stdout).findall(".//table")

    def column_rows(self):
        """The column table's rows after its heading, each the list of its
        cells as (text, rowspan or "")."""
        return [[(text(td), td.get("rowspan", "")) for td in tr.findall("td")]
                for tr in self.tables[1].findall("tr")[1:]]

    def udi_links(self):
        """The link of each column's UDI cell, None where it has none."""
        links = [tr.findall("td")[1].find("a") for tr in self.tables[1].findall("tr")[1:]]
        return [None if a is None else a.get("href") for a in links]

    def coding_tables(self):
        """[(summary, [row text])] of the coding tables, in page order."""
        return [(table.get("summary"), [text(tr) for tr in table.findall("tr")[1:]])
                for table in self.tables if table.get("summary")]


def text(element):
    return "".join(element.itertext())


def record_members(path):
    """The column indexes each record line of a dataset file holds, read
    with a pattern rather than the converter's reader."""
    with open(path, "rb") as handle:
        return [set(int(i) for i in re.findall(rb"&[a-zA-Z]#c(\d+)=", line))
                for line in handle if line.startswith(b"@")]


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))


def coding_file(codings):
    """An encoding file of {id: (coded_as, structure, [(va, mn, se)])}."""
    members = [("R", "about", [("i", "ne", len(codings))])]
    for coding_id, (coded_as, structure, entries) in codings.items():
        body = [("i", "coded_as", coded_as), ("i", "structure", structure),
                ("i", "nmembers", len(entries))]
        body += [("R", "c%d" % i, [("s", "va", va), ("s", "mn", mn), ("i", "se", se),
                                   ("i", "ci", i + 1), ("i", "pi", 0)])
                 for i, (va, mn, se) in enumerate(entries)]
        members.append(("R", "e%d" % coding_id, body))
    return tree(members).encode()


class DocsTest(progtest.WorkDirTest):

    def convert(self, content, *flags, codings=None, **kwargs):
        self.write("d.tab", content)
        if codings is not None:
            self.write("encoding.kez", coding_file(codings))
        return run(["d.tab", "docs"] + list(flags), cwd=self.work, **kwargs)

    def assertValid(self, name="d.html"):
        self.assertEqual(validation_errors(self.path(name)), "")

    def assertNoPage(self):
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith("d.html")], [])

    def test_sample_dictionary(self):
        copy_fixture("sample_dataset.tab", self.work)
        copy_fixture("encoding.kez", self.work)
        status, out = run(["sample_dataset.tab", "docs"], cwd=self.work)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(
            b'\nDocument file: "sample_dataset.html"\nStarting data processing\nRead 6 rows'
            b"\nMain document created\n6/6 data rows processed\nOutput finished\n"), out)
        page = self.path("sample_dataset.html")
        self.assertEqual(validation_errors(page), "")
        html = self.read("sample_dataset.html")
        self.assertTrue(html.startswith(DOCTYPE + b'<html lang="en">\n<head>\n'), html[:300])
        self.assertIn(b"<title>Corvane : Application 12345</title>\n</head>\n<body>\n"
                      b"<h1>Corvane : Data Dictionary for Application 12345</h1>\n<p>\n<table>"
                      b"\n<tr><td>Date Extracted:</td><td>2024-03-05 10:15:00</td></tr>"
                      b"\n<tr><td>Data columns:</td><td>13</td></tr>\n</table>"
                      b"\n<!-- Extraction version: 2.1 -->\n<!-- Basket ID: 2001 -->"
                      b"\n<!-- Run ID: 77 -->\n<!-- Kez2docs compiled: ", html)
        self.assertTrue(html.endswith(b"\n</table>\n<hr>\nEND</body>\n</html>"), html[-100:])

        # One row per column, in column order; the counts are the records
        # that hold each column's member.
        parsed = Page(page)
        rows = parsed.column_rows()
        names = ["eid", "31-0.0", "34-0.0", "50-0.0", "50-1.0", "53-0.0", "2405-0.0",
                 "20001-0.0", "20001-0.1", "20116-0.0", "40001-0.0", "41230-0.0", "21842-0.0"]
        self.assertEqual([row[1][0] for row in rows], names)
        self.assertEqual([row[0][0] for row in rows], [str(i) for i in range(13)])
        held = record_members(progtest.data("sample_dataset.tab"))
        self.assertEqual([int(row[2][0]) for row in rows],
                         [sum(1 for r in held if i in r) for i in range(13)])
        # Fields 50 and 20001 have two adjacent columns: their Type and
        # Description cells span both rows, and the second rows have none.
        self.assertEqual(rows[3][3:], [("Continuous", "2"), ("Standing height", "2")])
        self.assertEqual(len(rows[4]), 3)
        self.assertEqual(rows[7][3][1], "2")
        self.assertEqual(rows[7][4][0], "Cancer code, self-reportedUses data-coding 3 comprises"
                         " 3 Integer-valued members in a simple list.")
        self.assertEqual(len(rows[8]), 3)
        self.assertEqual(rows[0][3:], [("Integer", "1"),
                                       ("Encoded anonymised participant ID", "1")])
        # Links: the identifier column none, every field its catalogue page.
        links = parsed.udi_links()
        self.assertIsNone(links[0])
        base = links[1][:-len("/field.cgi?id=31")]
        self.assertRegex(base, r"^https?://[^/\"]+")
        self.assertEqual(links[1:], [base + "/field.cgi?id=" + n.split("-")[0]
                                     for n in names[1:]])
        coding_link = parsed.tables[1].findall("tr")[2].findall("td")[4].find("a")
        self.assertEqual(coding_link.get("href"), base + "/coding.cgi?id=9")

        # Coding tables in order of first use, rows as the encoding file has
        # them.
        codings = parsed.coding_tables()
        self.assertEqual([summary for summary, _ in codings],
                         ["Coding 9", "Coding 3", "Coding 90", "Coding 19"])
        self.assertEqual(codings[0][1], ["10Female", "21Male"])
        self.assertEqual(codings[3][1][:3], ["1Chapter II(not selectable)Chapter II Neoplasms",
                                             "2C34(not selectable)C34 Malignant neoplasm of"
                                             " bronchus and lung",
                                             "3C34.1C34.1 Upper lobe, bronchus or lung"])
        self.assertIn(b"\n<li>Read 6 rows of data, expected 6.</li>"
                      b"\n<li>There are 11 distinct data-fields present.</li>"
                      b"\n<li>There are 4 distinct data-codings used.</li>"
                      b"\n<li>KEZ reference for dataset: 12345/2001/77/0.</li>\n</ul>"
                      b"\n<h3>Data-Coding 9</h3>\n comprises 2 Integer-valued members in a simple"
                      b' list.\n<table border cellspacing="0" summary="Coding 9">', html)
        self.assertNotIn(b"WARNING", html)

    def test_runs_of_one_field_and_links_by_field_id(self):
        columns = [column("eid", 11), column("31-0.0", 21, 31, 0, 0, title="Sex"),
                   column("31-1.0", 21, 31, 1, 0), column("31-2.0", 21, 31, 2, 0),
                   column("123", 11, 123, 0, 0), column("31-3.0", 21, 31, 3, 0),
                   column("neg", 11, -5, 0, 0), column("lowest", 11, -2147483648, 0, 0)]
        status, out = self.convert(dataset(columns, [{0: 1, 1: 0, 3: 1}, {0: 2, 2: 1}]),
                                   codings={})
        self.assertEqual(status, 0, out)
        self.assertValid()
        parsed = Page(self.path("d.html"))
        rows = parsed.column_rows()
        self.assertEqual([len(row) for row in rows], [5, 5, 3, 3, 5, 5, 5, 5])
        self.assertEqual(rows[1][3:], [("Categorical (single)", "3"), ("Sex", "3")])
        self.assertEqual([row[2][0] for row in rows], ["2", "1", "1", "1", "0", "0", "0", "0"])
        self.assertEqual(rows[5][4], ("Missing-description", "1"))
        # A name that is its field id, and the identifier column, unlinked;
        # negative field ids search the catalogue for their absolute value.
        links = parsed.udi_links()
        self.assertEqual([link is None for link in links],
                         [True, False, False, False, True, False, False, False])
        self.assertTrue(links[6].endswith("/gsearch.cgi?as=5"), links[6])
        self.assertTrue(links[7].endswith("/gsearch.cgi?as=2147483648"), links[7])
        self.assertIn(b"\n<li>There are 6 distinct data-fields present.</li>"
                      b"\n<li>There are 0 distinct data-codings used.</li>",
                      self.read("d.html"))

    def test_hostile_texts_still_give_a_valid_page(self):
        description = b'a -- b &foo; &eacute; &amp; &#233; <script>"x"</script> \x1b \xe9 \xc2\x85'
        columns = [column("eid", 11), column("1<2 & 3", 41, 31, 0, 0, title=description, eid=5),
                   column("x--y", 11, 32, 0, 0, title=b"--")]
        header = [("s", "ver", "2.1 -- beta --> <!-- &x \x1b -"),
                  ("s", "created", "<today> & \x7f")]
        codings = {5: (41, 1, [("<7>", "&foo; -- \x1b &lt; \u00e9", 0), ("8", "eight", 1)])}
        status, out = self.convert(dataset(columns, [{0: 1, 1: "v"}], header=header),
                                   codings=codings)
        self.assertEqual(status, 0, out)
        self.assertValid()
        parsed = Page(self.path("d.html"))
        rows = parsed.column_rows()
        self.assertEqual(rows[1][1][0], "1<2 & 3")
        self.assertEqual(rows[2][1][0], "x--y")
        self.assertEqual(rows[1][4][0], 'a -- b &foo; \u00e9 & &#233; <script>"x"</script> '
                         + FFFD + " " + FFFD + " " + FFFD + "Uses data-coding 5 comprises 2"
                         " String-valued members in a simple list.")
        self.assertEqual(text(parsed.tables[0].findall("tr")[0].findall("td")[1]),
                         "<today> & " + FFFD)
        self.assertEqual(parsed.coding_tables(),
                         [("Coding 5", ["1<7>(not selectable)&foo; -- " + FFFD + " < \u00e9",
                                        "28eight"])])
        html = self.read("d.html")
        comment = re.search(rb"<!-- Extraction version: (.*?) -->", html).group(1)
        self.assertEqual(comment, "2.1 - - beta - -&gt; &lt;!- - &amp;x {} -".format(
            FFFD).encode())

    def test_subset_and_a_dataset_without_trailer_count(self):
        copy_fixture("encoding.kez", self.work)
        content = dataset([column("eid", 11), column("31-0.0", 21, 31, 0, 0, eid=9),
                           column("34-0.0", 11, 34, 0, 0)], [{0: 1, 1: 0}], npids=None)
        for flags, cell in [([], b"3"), (["-s31"], b"2 (subset)")]:
            with self.subTest(flags=flags):
                status, out = self.convert(content, *flags)
                self.assertEqual(status, 0, out)
                self.assertValid()
                html = self.read("d.html")
                self.assertIn(b"\n<tr><td>Data columns:</td><td>%s</td></tr>" % cell, html)
                self.assertIn(b"\n<li>Read 1 rows of data.</li>", html)
                # The count was asked for twice while unknown.
                self.assertEqual(self.read("d.log").count(
                    b"\n* Count of ndata_expected used before known"), 2)

    def test_without_the_encoding_file_the_codings_are_only_named(self):
        content = dataset([column("eid", 11), column("31-0.0", 21, 31, 0, 0, eid=9)], [{0: 1}])
        status, out = self.convert(content)
        self.assertEqual(status, 0, out)
        self.assertIn(b'\nLoading encodings "encoding.kez" - not found'
                      b"\nUnable to open encodings file\nDocument file:", out)
        self.assertValid()
        html = self.read("d.html")
        self.assertIn(b'<br>Uses data-coding <a href="', html)
        self.assertIn(b'/coding.cgi?id=9">9</a></td></tr>', html)
        self.assertIn(b"\n<li>There are 1 distinct data-codings used.</li>", html)
        self.assertNotIn(b"<h3>Data-Coding", html)

    def test_a_coding_the_file_lacks_fails_the_run(self):
        content = dataset([column("eid", 11), column("31-0.0", 21, 31, 0, 0, eid=9)], [{0: 1}])
        status, out = self.convert(content, codings={3: (11, 1, [("1", "one", 1)])})
        self.assertEqual(status, 1)
        self.assertIn(b'\nRosetta error: ROSETTA Error: member "e9" not found', out)
        self.assertTrue(out.endswith(b"\nConversion terminated due to 2 validity errors.\n"), out)
        self.assertNoPage()

    def test_write_failure_leaves_no_page(self):
        self.write("d.html", b"older page")
        content = dataset([column("eid", 11), column("41-0.0", 41, 41, 0, 0, title="x" * 100000)],
                          [{0: 1}])
        status, out = self.convert(content, codings={}, preexec_fn=limit_file_size)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(
            b"\nOutput failure: FAILURE, unable to write document file d.html\n"), out[-200:])
        self.assertEqual(self.read("d.html"), b"older page")
        self.assertEqual([n for n in os.listdir(self.work) if ".tmp" in n], [])

    def test_page_that_cannot_be_created(self):
        content = dataset([column("eid", 11)], [{0: 1}])
        status, out = self.convert(content, "-onodir/d", codings={})
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(
            b'\nDocument file: "nodir/d.html"\n0/-1 data rows processed'
            b"\nOutput failure: FAILURE, unable to open document file nodir/d.html\n"), out)


if __name__ == "__main__":
    unittest.main()
