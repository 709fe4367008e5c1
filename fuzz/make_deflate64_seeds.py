#!/usr/bin/env python3
"""Writes the seeds of fuzz_deflate64 (fuzz/corpus/fuzz_deflate64): Deflate64 streams 7-Zip writes
(7zz a -tzip -mm=Deflate64; text, a long run with random bytes 70 KB apart, 65,537 bytes), zlib's
raw deflate streams, and two contents for the round trip. Run by hand with 7zz installed; the
seeds are checked in."""
import os, random, struct, subprocess, sys, tempfile, zipfile, zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_deflate64")
os.makedirs(out, exist_ok=True)
random.seed(3)
words = [b"zip ", b"entry ", b"the ", b"data\n", b"window ", b"deflate64 "]
text = b"".join(random.choice(words) for _ in range(3000))[:12000]
rnd = bytes(random.getrandbits(8) for _ in range(3000))


def deflate64(content, name):
    with tempfile.TemporaryDirectory() as d:
        src, arc = os.path.join(d, "seed.bin"), os.path.join(d, "seed.zip")
        open(src, "wb").write(content)
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", arc, src], capture_output=True, check=True)
        info = zipfile.ZipFile(arc).infolist()[0]
        if info.compress_type != 9:
            sys.exit("7zz did not write Deflate64 for " + name)
        raw = open(arc, "rb").read()
        n, e = struct.unpack("<HH", raw[info.header_offset + 26:info.header_offset + 30])
        at = info.header_offset + 30 + n + e
        open(os.path.join(out, name), "wb").write(b"\x05" + raw[at:at + info.compress_size])


deflate64(text, "7zz_text")
deflate64(rnd + b"a" * 70000 + text[:2000] + rnd, "7zz_window_and_long_run")
deflate64((rnd[:1000] * 70)[:65537], "7zz_65537")
for level, name in ((1, "zlib_level1"), (9, "zlib_level9")):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    open(os.path.join(out, name), "wb").write(b"\x10" + c.compress(text) + c.flush())
c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_FIXED)
open(os.path.join(out, "zlib_fixed"), "wb").write(b"\x00" + c.compress(text[:3000]) + c.flush())
open(os.path.join(out, "roundtrip_text"), "wb").write(b"\x80\x06" + text[:4000])
open(os.path.join(out, "roundtrip_rle"), "wb").write(b"\x80\x1f" + b"a" * 3000 + rnd[:500])
