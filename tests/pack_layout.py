"""The packed file layout, read and written with Python's zlib and the openssl
command line (or python3-cryptography, use_cryptography) only, so that the
suite's packer is checked against code that shares nothing with it.

A body is the XAES blob of a zlib stream: a 16-byte initialisation vector V,
then AES-256-CBC ciphertext without padding; a partial last block is handled
by ciphertext stealing with the last two blocks swapped, and a plaintext of
under 16 bytes has a layout of its own. openssl provides single AES blocks
(ECB) and plain CBC over whole blocks; the stealing is done here.
"""
import os
import re
import subprocess
import zlib

BLOCK = 16
KEY = "6b3f0e9a2c8d4f1b7e5a9c3d0f2b4e6a8c1d3f5b7a9e0c2d4f6b8a1c3e5d7f90"  # tests/data/sample.key
# What differs from one run of kez_unpack to the next on its console: the
# estimate of the time left, and a packed file's digest (fresh vectors, the
# time).
SECONDS = re.compile(rb"unpacked, -?\d+ seconds remaining")
PACKED_MD5 = re.compile(rb"MD5 computed:  [0-9a-f]{32}")


def unvarying_console(console, packing):
    """kez_unpack's console with what varies from run to run masked."""
    console = SECONDS.sub(b"unpacked, N seconds remaining", console)
    return PACKED_MD5.sub(b"MD5 computed:  MD5", console) if packing else console


def dataset_text(n, seed=1):
    """Plain dataset-like text of n bytes: record lines in tree text form."""
    lines = []
    size = 0
    state = seed
    while size < n:
        state = (state * 1103515245 + 12345) % 2 ** 31
        line = "[3&i#eid=%d&s#f_31_0_0=%d&r#f_21001_0_0=%.2f]\n" % (
            1000000 + state % 9000000, state % 2, state % 4000 / 100)
        lines.append(line)
        size += len(line)
    return "".join(lines).encode()[:n]


def _enc(key, args, data):
    done = subprocess.run(["openssl", "enc"] + args + ["-nopad", "-K", key],
                          input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("openssl enc failed: " + done.stderr.decode(errors="replace"))
    return done.stdout


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def ecb_encrypt(key, data):
    return _enc(key, ["-aes-256-ecb", "-e"], data)


def ecb_decrypt(key, data):
    return _enc(key, ["-aes-256-ecb", "-d"], data)


def cbc_encrypt(key, iv, data):
    return _enc(key, ["-aes-256-cbc", "-e", "-iv", iv.hex()], data)


def cbc_decrypt(key, iv, data):
    return _enc(key, ["-aes-256-cbc", "-d", "-iv", iv.hex()], data)


def use_cryptography():
    """Takes single blocks and CBC from python3-cryptography instead of the
    openssl command, which costs a process per call: for a server that packs
    and opens many blobs. Applies to the whole process."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    def run(key, mode, data, encrypt):
        cipher = Cipher(algorithms.AES(bytes.fromhex(key)), mode)
        work = cipher.encryptor() if encrypt else cipher.decryptor()
        return work.update(data) + work.finalize()

    global ecb_encrypt, ecb_decrypt, cbc_encrypt, cbc_decrypt
    ecb_encrypt = lambda key, data: run(key, modes.ECB(), data, True)
    ecb_decrypt = lambda key, data: run(key, modes.ECB(), data, False)
    cbc_encrypt = lambda key, iv, data: run(key, modes.CBC(iv), data, True)
    cbc_decrypt = lambda key, iv, data: run(key, modes.CBC(iv), data, False)


def blob_encrypt(key, plain, iv=None):
    """The XAES blob of plain: always len(plain) + 16 bytes."""
    iv = os.urandom(BLOCK) if iv is None else iv
    n = len(plain)
    if n < BLOCK:
        return iv[:n] + ecb_encrypt(key, iv[n:] + _xor(plain, iv[:n]))
    k, r = divmod(n, BLOCK)
    cipher = cbc_encrypt(key, iv, plain[:k * BLOCK])
    if r == 0:
        return iv + cipher
    last = cipher[-BLOCK:]
    stolen = ecb_encrypt(key, _xor(plain[k * BLOCK:], last[:r]) + last[r:])
    return iv + cipher[:-BLOCK] + stolen + last[:r]


def blob_decrypt(key, blob):
    n = len(blob) - BLOCK
    if n < 0:
        raise ValueError("blob shorter than 16 bytes")
    if n < BLOCK:
        work = blob[:n] + ecb_decrypt(key, blob[n:])
        return _xor(work[:n], work[BLOCK:])
    iv, body = blob[:BLOCK], blob[BLOCK:]
    k, r = divmod(n, BLOCK)
    if r == 0:
        return cbc_decrypt(key, iv, body)
    stolen, head = body[(k - 1) * BLOCK:k * BLOCK], body[k * BLOCK:]
    opened = ecb_decrypt(key, stolen)
    last = head + opened[r:]
    return cbc_decrypt(key, iv, body[:(k - 1) * BLOCK] + last) + _xor(opened[:r], head)


_MEMBER = re.compile(r"&([a-zA-Z])#([A-Za-z0-9_]+)=([^&\]]*)")


def parse_header(text):
    """Members of a flat header text as {name: (letter, value)}."""
    match = re.fullmatch(r"\[(\d+)((?:&[a-zA-Z]#[A-Za-z0-9_]+=[^&\]\[]*)*)\]", text)
    if not match:
        raise ValueError("not a header: %r" % text)
    members = {name: (letter, value) for letter, name, value in _MEMBER.findall(match.group(2))}
    if len(members) != int(match.group(1)) or not members:
        raise ValueError("bad member count: %r" % text)
    return members


def split_packed(data):
    """The pieces of a packed file: a list of (header dict or None, body bytes),
    and the terminal header dict (None for the unchunked form)."""
    nul = data.find(b"\0", 0, 1025)
    if not data.startswith(b"[") or nul < 0:
        return [(None, data)], None
    try:
        first = parse_header(data[:nul].decode("ascii"))
    except (ValueError, UnicodeDecodeError):
        return [(None, data)], None
    pieces = []
    position = 0
    count = int(first["chunk_count"][1])
    for part in range(count):
        nul = data.index(b"\0", position)
        header = parse_header(data[position:nul].decode("ascii"))
        assert int(header["chunk_part"][1]) == part
        length = int(header["chunk_size_pack"][1])
        pieces.append((header, data[nul + 1:nul + 1 + length]))
        position = nul + 1 + length
    nul = data.index(b"\0", position)
    terminal = parse_header(data[position:nul].decode("ascii"))
    if nul + 1 != len(data):
        raise ValueError("bytes after the terminal header")
    return pieces, terminal


def unpack(data, key):
    """The plain bytes of a packed file."""
    pieces, _ = split_packed(data)
    plain = b""
    for header, body in pieces:
        chunk = zlib.decompress(blob_decrypt(key, body))
        if header is not None:
            assert len(chunk) == int(header["chunk_size_raw"][1])
        plain += chunk
    return plain


def header_text(members):
    return "[%d%s]" % (len(members), "".join("&%s#%s=%s" % m for m in members))


def chunked(streams, key, total_size_raw, time_packed="2018-03-14T14:21:31"):
    """A file in the chunked form whose chunks hold the given zlib streams,
    each with the chunk_size_raw given beside it (a list of (stream,
    chunk_size_raw)), under whatever total_size_raw the first header says:
    the headers need not tell the truth, so that a reader's trust in them
    can be tried."""
    out = b""
    for part, (stream, raw) in enumerate(streams):
        body = blob_encrypt(key, stream)
        members = []
        if part == 0:
            members += [("i", "chunk_count", len(streams)), ("l", "total_size_raw", total_size_raw)]
        members += [("i", "chunk_part", part), ("i", "chunk_size_raw", raw),
                    ("i", "chunk_size_pack", len(body))]
        out += header_text(members).encode() + b"\0" + body
    return out + header_text([("t", "time_packed", time_packed)]).encode() + b"\0"


def zeros_stream(n):
    """The zlib stream of n zero bytes, as small as zlib makes it: about a
    thousandth of n."""
    z = zlib.compressobj(9)
    piece = bytes(min(n, 1 << 24))
    out = []
    left = n
    while left > 0:
        out.append(z.compress(piece[:min(left, len(piece))]))
        left -= min(left, len(piece))
    out.append(z.flush())
    return b"".join(out)


def pack(plain, key, chunk_size, time_packed="2018-03-14T14:21:31", level=6):
    """A packed file of plain in chunks of chunk_size bytes, as the suite's
    packer lays it out (zlib's default level unless told otherwise)."""
    count = max(1, -(-len(plain) // chunk_size))
    bodies = []
    for part in range(count):
        chunk = plain[part * chunk_size:(part + 1) * chunk_size]
        bodies.append((len(chunk), blob_encrypt(key, zlib.compress(chunk, level))))
    if count == 1:
        return bodies[0][1]
    out = b""
    for part, (raw, body) in enumerate(bodies):
        members = []
        if part == 0:
            members += [("i", "chunk_count", count), ("l", "total_size_raw", len(plain))]
        members += [("i", "chunk_part", part), ("i", "chunk_size_raw", raw),
                    ("i", "chunk_size_pack", len(body))]
        out += header_text(members).encode() + b"\0" + body
    return out + header_text([("t", "time_packed", time_packed)]).encode() + b"\0"
