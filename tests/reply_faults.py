"""Every way the test repository (tests/repo_server.py) can be told to send
a wrong reply, with the message with which the download driver fails the
attempt: the tests of the fetch library and of the download programs go
through the same list."""
import repo_server


def wrong_replies(size):
    """(what, action, message pattern) for a file of size bytes in one part."""
    hex32 = "[0-9a-f]{32}"
    return [
        ("closed without a byte", "close", r"\nInvalid header, size 0"),
        ("an error page", "html",
         r"\nNon-numeric header at position 0\nHeader:<html>.*</html>\nEND AT %d"
         % len(repo_server.HTML_PAGE)),
        ("reset", "reset", r"\nFailure: Failed to receive the reply\nReason: Connection reset by peer"),
        ("body under 8 bytes", {"body": b"1234567"}, r"\nInvalid header, size \d+"),
        ("length under 3", {"body": b"00000002[]"}, r"\nImproper rosetta"),
        ("length beyond the body", {"body": b"00000099[1&i#a=1]"}, r"\nImproper rosetta"),
        ("metadata without brackets", {"body": b"00000004abc]"}, r"\nUnclosed rosetta"),
        ("metadata the tree rejects", "bad_meta", r"\nInvalid rosetta"),
        ("member of the wrong type", {"meta": {"prtix": ("s", "one")}}, r"\nInvalid rosetta"),
        ("server error", "errmsg",
         r"\nError: Application 4711 is not approved for this data\n"),
        ("nothing attached", "att_false", r"\nDatafile not tranmitted"),
        ("wrong part", "wrong_part", r"\nPart mis-match, nparts=1, requested index=0, got indx=1"),
        ("no parts", {"meta": {"nprt": 0}}, r"\nPart mis-match, nparts=0, requested index=0, got indx=0"),
        ("payload key that does not open", "bad_key", r"\nInternal decryption failure #NH"),
        ("payload key too short", {"meta": {"wbf": "00" * 40}},
         r"\nInternal encryption failure #LC"),
        ("payload key not hexadecimal", {"meta": {"wbf": "xyz"}},
         r"\nInternal encryption failure #FK"),
        ("no payload size", {"meta": {"esiz": 0, "dbemsg": "down"}},
         r"\nDatabase error: down\n.*\nServer error: \nDB-err: down"),
        ("emd5 of 31 digits", "short_emd5", r"\nInvalid enc_siz/enc_md5"),
        ("no rmd5", {"meta": {"rmd5": None}}, r"\nInvalid raw_siz/raw_md5"),
        ("payload one byte longer than esiz", "bad_esiz", r"\nInconsistent size \d+\+\d+<>\d+"),
        ("payload one byte shorter", {"meta": {"esiz": ("l", "9999")}},
         r"\nInconsistent size \d+\+9999<>\d+"),
        ("bytes after the payload", "trailing", r"\nInconsistent size \d+\+\d+<>\d+"),
        # The damaged block deciphers to bytes that differ with every fresh
        # key: mostly a stream that does not inflate, now and then one that
        # inflates to the wrong size or contents.
        ("damaged payload", "bad_payload",
         r"(\nUnpack error: error uncompressing, code=6"
         r"|\nError: (size mis-match\nExpected \d+\nFound \d+\)"
         r"|MD5 mis-match in extracted data\nExpected [0-9a-f]{32}\nFound [0-9a-f]{32}))"),
        ("wrong raw size", "bad_rsiz",
         r"\nError: size mis-match\nExpected %d\nFound %d\)" % (size + 1, size)),
        ("wrong payload digest", "bad_emd5",
         r"Error: MD5 mis-match in encrypted source\nExpected %s\nFound %s" % (hex32, hex32)),
        ("wrong raw digest", "bad_rmd5",
         r"Error: MD5 mis-match in extracted data\nExpected %s\nFound %s" % (hex32, hex32)),
    ]
