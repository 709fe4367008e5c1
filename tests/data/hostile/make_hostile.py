#!/usr/bin/env python3
"""Writes the broken and hostile archives that tests/archive/test_hostile.cpp reads.

    python3 tests/data/hostile/make_hostile.py

Every fixture is built by hand from struct.pack records (PKWARE APPNOTE 4.3), so each carries
exactly one quirk, named in its file name. The output is deterministic: running the script again
rewrites the same bytes.
"""
import lzma
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The content of every entry that is meant to come back intact (the test knows it too).
TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 8
PASSWORD = b"secret"
DOS_TIME = 0x5021_1862  # 2020-01-02 03:03:04 (date in the high half)


# --- records -------------------------------------------------------------------------------

def local(name, data, method=0, flags=0x0800, crc=None, csize=None, usize=None, extra=b"",
          name_len=None, extra_len=None, content=None):
    """Local header + name + extra + stored data. content is what crc/usize describe."""
    if content is None:
        content = data
    crc = zlib.crc32(content) if crc is None else crc
    csize = len(data) if csize is None else csize
    usize = len(content) if usize is None else usize
    name_len = len(name) if name_len is None else name_len
    extra_len = len(extra) if extra_len is None else extra_len
    head = struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, method, DOS_TIME, crc, csize, usize,
                       name_len, extra_len)
    return head + name + extra + data


def central(name, method=0, flags=0x0800, crc=0, csize=0, usize=0, offset=0, extra=b"",
            comment=b"", comment_len=None):
    comment_len = len(comment) if comment_len is None else comment_len
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, flags, method, DOS_TIME, crc, csize,
                       usize, len(name), len(extra), comment_len, 0, 0, 0, offset) + name + extra + comment


def end(count, cd_size, cd_offset, comment=b"", comment_len=None):
    comment_len = len(comment) if comment_len is None else comment_len
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset,
                       comment_len) + comment


def archive(entries, leading=b"", comment=b""):
    """A well-formed archive of (name, stored data, local-header keyword arguments) triples."""
    out = bytearray(leading)
    records = bytearray()
    for name, data, kw in entries:
        offset = len(out)
        rec = local(name, data, **kw)
        out += rec
        crc, csize, usize = struct.unpack_from("<III", rec, 14)
        records += central(name, method=kw.get("method", 0), flags=kw.get("flags", 0x0800), crc=crc,
                           csize=csize, usize=usize, offset=offset)
    cd_offset = len(out)
    out += records
    out += end(len(entries), len(records), cd_offset, comment)
    return bytes(out)


def deflate_with_adler(content, level=6):
    """What this library stores for method 8: a zlib stream without its 2-byte header."""
    return zlib.compress(content, level)[2:]


def raw_deflate(content):
    """What most other writers store for method 8: raw deflate data, no Adler-32."""
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(content) + c.flush()


def lzma_block(content):
    """One block of method 15 as this library lays it out: a 32-bit length, raw LZMA data."""
    filters = [{"id": lzma.FILTER_LZMA1, "lc": 3, "lp": 0, "pb": 2, "dict_size": 1 << 24}]
    packed = lzma.compress(content, format=lzma.FORMAT_RAW, filters=filters)
    return struct.pack("<I", len(packed)) + packed


def stored_deflate_blocks(content, final):
    """Deflate stored blocks (RFC 1951 3.2.4) of 100 bytes each; the last one final or not."""
    out = bytearray()
    pieces = [content[i:i + 100] for i in range(0, len(content), 100)]
    for i, piece in enumerate(pieces):
        last = final and i == len(pieces) - 1
        out += bytes([1 if last else 0]) + struct.pack("<HH", len(piece), len(piece) ^ 0xFFFF) + piece
    return bytes(out)


# --- traditional encryption (APPNOTE 6.1) ------------------------------------------------------

CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, plain):
        k0, k1, k2 = self.k
        k0 = CRC_TABLE[(k0 ^ plain) & 0xFF] ^ (k0 >> 8)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = CRC_TABLE[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8)
        self.k = [k0, k1, k2]

    def stream(self):
        t = (self.k[2] & 0xFFFF) | 2
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            out.append(p ^ self.stream())
            self.update(p)
        return bytes(out)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            p = c ^ self.stream()
            self.update(p)
            out.append(p)
        return bytes(out)


def encrypted(data, crc):
    header = bytes(range(1, 12)) + bytes([crc >> 24])  # fixed filler: deterministic fixtures
    return ZipCrypto(PASSWORD).encrypt(header + data)


def short_header_that_passes():
    """Five stored bytes that, padded with zeros to a 12-byte header, pass the check for CRC 0.

    A reader that does not notice the header is cut short checks the padded header, accepts the
    password and hands out an empty content as good."""
    for third in range(256):
        for last in range(256):
            stored = bytes([0x11, 0x22, third, 0x44, last])
            if ZipCrypto(PASSWORD).decrypt(stored + bytes(7))[11] == 0:
                return stored
    raise SystemExit("no five-byte header found")


# --- the fixtures ----------------------------------------------------------------------------

def fixtures():
    f = {}
    text_crc = zlib.crc32(TEXT)
    good = (b"a.txt", TEXT, {})

    # Content bounds.
    zeros = bytes(10 * 1024 * 1024)
    f["deflate_bomb.zip"] = archive([(b"bomb.bin", deflate_with_adler(zeros, 9),
                                      {"method": 8, "content": zeros[:1000]})])
    # Both records claim the size: the index leads past the end of the file.
    def lying_size(name, csize):
        rec = local(name, b"x" * 150, csize=csize)
        cd = central(name, crc=zlib.crc32(b"x" * 150), csize=csize, usize=150)
        return rec + cd + end(1, len(cd), len(rec))

    f["compressed_size_beyond_file.zip"] = lying_size(b"big.bin", 0x7FFFFFFF)
    f["compressed_size_16m_beyond_file.zip"] = lying_size(b"mid.bin", 16_000_000)
    f["uncompressed_size_beyond_content.zip"] = archive([(b"a.txt", TEXT, {"usize": 0x7FFFFFFF})])
    # Sizes after the data (flag bit 3): the central record claims what is not there.
    streamed = local(b"s.bin", b"y" * 100, flags=0x0808, crc=0, csize=0, usize=0)
    cd = central(b"s.bin", flags=0x0808, crc=zlib.crc32(b"y" * 100), csize=0x7FFFFFFF, usize=100)
    f["streamed_compressed_size_beyond_file.zip"] = streamed + cd + end(1, len(cd), len(streamed))

    # Lengths that run past the end of the file.
    f["name_length_past_end.zip"] = local(b"a.txt", b"", name_len=500)[:60]
    f["extra_length_past_end.zip"] = local(b"a.txt", b"", extra=b"\x01\x02", extra_len=4000)[:60]
    f["local_header_cut_short.zip"] = local(b"a.txt", TEXT)[:14]
    rec = local(b"local.txt", TEXT)
    cd = central(b"central.txt", crc=text_crc, csize=len(TEXT), usize=len(TEXT), comment=b"short",
                 comment_len=60000)
    f["central_comment_length_past_end.zip"] = rec + cd
    body = archive([good])
    f["end_comment_length_past_end.zip"] = body[:-2] + struct.pack("<H", 5000) + b"cut"

    # The custom header block.
    f["jov_block_negative_length.zip"] = b"JOV " + struct.pack("<i", -5) + archive([good])
    f["jov_block_length_past_end.zip"] = b"JOV " + struct.pack("<i", 0x7FFFFFF0) + archive([good])
    f["jov_block_negative_length_no_archive.bin"] = b"JOV " + struct.pack("<i", -1) + b"no zip here" * 4

    # LZMA (method 15) blocks.
    def lzma_entry(data, **kw):
        return archive([(b"l.bin", data, dict({"method": 15, "content": TEXT}, **kw))])

    block = lzma_block(TEXT)
    f["lzma_valid.zip"] = lzma_entry(block)
    f["lzma_block_length_negative.zip"] = lzma_entry(struct.pack("<I", 0x80000000) + block[4:])
    f["lzma_block_length_zero.zip"] = lzma_entry(struct.pack("<I", 0) + block[4:])
    f["lzma_block_length_past_data.zip"] = lzma_entry(struct.pack("<I", len(block) + 1000) + block[4:])
    garbage = bytes((i * 131 + 7) & 0xFF for i in range(200))
    f["lzma_block_garbage.zip"] = lzma_entry(struct.pack("<I", len(garbage)) + garbage)


    # Deflate streams.
    def deflate_entry(data, content=TEXT):
        return archive([(b"d.bin", data, {"method": 8, "content": content})])

    f["deflate_valid_raw_without_adler.zip"] = deflate_entry(raw_deflate(TEXT))
    unfinished = stored_deflate_blocks(TEXT, final=False)
    f["deflate_never_ends.zip"] = archive([(b"d.bin", unfinished, {"method": 8, "content": TEXT,
                                                                  "usize": 4 * len(TEXT)})])
    f["deflate_without_final_block.zip"] = deflate_entry(unfinished)
    full = deflate_with_adler(TEXT)
    f["deflate_ends_early.zip"] = deflate_entry(full[:len(full) // 2])
    f["deflate_bad_adler.zip"] = deflate_entry(full[:-1] + bytes([full[-1] ^ 0xFF]))
    # An empty content with method 8 and no stored bytes at all, not even an empty final block.
    f["deflate_empty_no_stored_bytes.zip"] = deflate_entry(b"", content=b"")
    f["deflate_garbage.zip"] = deflate_entry(bytes((i * 37 + 11) & 0xFF for i in range(300)))
    f["method_99.zip"] = archive([(b"u.bin", TEXT, {"method": 99})])

    # Central records against local headers.
    a = local(b"a.txt", TEXT)
    b = local(b"b.txt", TEXT)
    ca = central(b"a.txt", crc=text_crc, csize=len(TEXT), usize=len(TEXT), offset=0)
    cb = central(b"b.txt", crc=text_crc, csize=len(TEXT), usize=len(TEXT), offset=len(a))
    f["more_central_than_local.zip"] = a + ca + cb + end(2, len(ca + cb), len(a))
    f["fewer_central_than_local.zip"] = a + b + ca + end(1, len(ca), len(a + b))
    cn = central(b"central.txt", crc=text_crc, csize=len(TEXT), usize=len(TEXT), offset=0)
    local_named = local(b"local.txt", TEXT)
    f["central_name_differs.zip"] = local_named + cn + end(1, len(cn), len(local_named))

    # Encryption.
    f["encrypted_valid.zip"] = archive([(b"e.txt", encrypted(TEXT, text_crc),
                                         {"flags": 0x0801, "content": TEXT})])
    f["encrypted_five_stored_bytes.zip"] = archive([(b"e.txt", short_header_that_passes(),
                                                     {"flags": 0x0801, "crc": 0, "usize": 0})])

    # Names.
    nul = b"safe.txt\x00../../evil.txt"
    f["name_with_nul.zip"] = archive([(nul, TEXT, {})])
    long_name = b"n" * 65531 + b".txt"
    f["name_65535_bytes.zip"] = archive([(long_name, TEXT, {})])

    # Many tiny entries: each costs the archive 80 bytes or so, its two records.
    f["two_hundred_tiny_entries.zip"] = archive([(b"%d" % i, b"z", {}) for i in range(200)])
    return f


def main():
    for name, data in sorted(fixtures().items()):
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
        print("%-45s %7d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
