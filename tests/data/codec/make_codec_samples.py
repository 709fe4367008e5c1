#!/usr/bin/env python3
"""Makes the small codec samples in this folder with Python's bz2, lzma and zipfile modules.

    python3 tests/data/codec/make_codec_samples.py

It also writes the seeds of fuzz_codecs' streaming decoders (fuzz/corpus/fuzz_codecs/sample_*),
each a selector byte, the parameters fuzz/fuzz_codecs.cpp reads, then a sample.

The content of every sample is sampleContent() below (the tests rebuild it the same way): 300
lines "line N of the sample\\n", N from 0. The .bin files are the stored bytes of a zip entry,
as a zip reader hands them to the decoder.
"""
import bz2
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ_SEEDS = os.path.join(HERE, "..", "..", "..", "fuzz", "corpus", "fuzz_codecs")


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


def write(name, data, folder=HERE):
    with open(os.path.join(folder, name), "wb") as f:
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

    # Selector 8: bzip2 in pieces of 1 + 64 * 3 bytes; 9: zip-LZMA with the end marker in pieces
    # of 1 + 97 * 5 bytes, the size in units of 4 bytes (the content's, rounded down: the marker
    # then comes after the size); 10: raw deflate and its size for libdeflate.
    write("sample_bzip2", bytes([8, 3]) + one, FUZZ_SEEDS)
    quarter = len(content) // 4
    write("sample_zip_lzma", bytes([9, 1 | (5 << 1), quarter & 0xFF, quarter >> 8]) + lzma_bytes, FUZZ_SEEDS)
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    stream = raw.compress(content) + raw.flush()
    n = len(content)
    write("sample_inflate", bytes([10, n & 0xFF, n >> 8]) + stream, FUZZ_SEEDS)


if __name__ == "__main__":
    main()
