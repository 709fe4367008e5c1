#!/usr/bin/env python3
"""Makes the small codec samples in this folder with Python's bz2, lzma and zipfile modules.

    python3 tests/data/codec/make_codec_samples.py

The content of every sample is sampleContent() below (the tests rebuild it the same way): 300
lines "line N of the sample\\n", N from 0. The .bin files are the stored bytes of a zip entry,
as a zip reader hands them to the decoder.
"""
import bz2
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def sample_content():
    return b"".join(b"line %d of the sample\n" % i for i in range(300))


def stored_bytes(method, content):
    """The stored bytes and the flags of the one entry of a zip Python's zipfile writes."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        info = zipfile.ZipInfo("sample.txt", (1980, 1, 1, 0, 0, 0))
        info.compress_type = method
        z.writestr(info, content)
    raw = buf.getvalue()
    with zipfile.ZipFile(io.BytesIO(raw)) as z:
        info = z.infolist()[0]
    off = info.header_offset
    name_len, extra_len = struct.unpack("<HH", raw[off + 26:off + 30])
    start = off + 30 + name_len + extra_len
    return raw[start:start + info.compress_size], info.flag_bits


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    content = sample_content()
    one = bz2.compress(content, 9)
    write("bzip2_sample.bz2", one)
    write("bzip2_empty.bz2", bz2.compress(b"", 9))
    # Two streams back to back: a zip entry holds one; the second is left over.
    write("bzip2_two_streams.bz2", one + bz2.compress(b"second stream\n", 9))
    # The block CRC (the 4 bytes after "BZh9" and the 6-byte block magic) with one bit flipped:
    # every block decodes, the check at its end fails.
    damaged = bytearray(one)
    damaged[10] ^= 0x01
    write("bzip2_block_crc_damaged.bz2", bytes(damaged))

    lzma_bytes, flags = stored_bytes(zipfile.ZIP_LZMA, content)
    assert flags & 0x02, "Python's zipfile marks its LZMA entries as having the end marker"
    write("lzma14_python_eos.bin", lzma_bytes)
    empty_bytes, _ = stored_bytes(zipfile.ZIP_LZMA, b"")
    write("lzma14_python_empty_eos.bin", empty_bytes)


if __name__ == "__main__":
    main()
