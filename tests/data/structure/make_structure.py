#!/usr/bin/env python3
"""Writes the hand-made archives in tests/data/structure and their MANIFEST.json.

    python3 tests/data/structure/make_structure.py

Each archive is built byte by byte from struct.pack records (PKWARE APPNOTE 4.3 to 4.5, and the
Info-ZIP Unicode path field 0x7075) and carries one quirk of the container, named in its file name:
the central directory as the index (order, unlisted local headers, stale central directories),
empty archives, leading bytes, truncation, local and central records that disagree, overlapping
entries, data descriptors, end records that lie, names in the code pages and fields other tools
use, and ZIP64 records over small data. Valid archives are read alike by unzip, Python's zipfile,
7-Zip and bsdtar unless the manifest's peer verdicts say otherwise; damaged ones say in the
manifest which error a reader should raise and why.

The output is deterministic: running the script again rewrites the same bytes. The manifest keeps
the peers' verdicts that tests/data/peers/check_peers.py recorded in it; rerun that script after a
fixture changes.
"""
import hashlib
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TIME = 0x50CF645C  # 2020-06-15 12:34:56 (date in the high half)
UNIX_FILE = 0o100644 << 16
MADE_BY_UNIX = 0x031E  # host 3, version 3.0 (as Info-ZIP writes)
STUB = b"#!/bin/sh\n# Self-extracting archive: the zip data follow this script.\nexec unzip -o \"$0\" \"$@\"\n"


def content_of(name, lines=12):
    """Fixed, compressible content, different for every name."""
    text = name.decode("utf-8", "replace") if isinstance(name, bytes) else name
    return "".join("%s line %d\n" % (text, i) for i in range(lines)).encode("utf-8")


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def extra(tag, data):
    return struct.pack("<HH", tag, len(data)) + data


def zip64_extra(usize=None, csize=None, offset=None, disk=None):
    """The ZIP64 extended information field with the given fields, in APPNOTE 4.5.3 order."""
    data = b""
    for value, fmt in ((usize, "<Q"), (csize, "<Q"), (offset, "<Q"), (disk, "<I")):
        if value is not None:
            data += struct.pack(fmt, value)
    return extra(0x0001, data)


def unicode_path_extra(unicode_name, header_name):
    """Info-ZIP Unicode path field: version 1, CRC-32 of the header name, the UTF-8 name."""
    return extra(0x7075, struct.pack("<BI", 1, zlib.crc32(header_name)) + unicode_name)


# --- records ---------------------------------------------------------------------------------

def local(name, stored, crc, csize, usize, method=8, flags=0, need=20, extra_bytes=b""):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, need, flags, method, DOS_TIME, crc, csize, usize,
                       len(name), len(extra_bytes)) + name + extra_bytes + stored


def central(name, crc, csize, usize, offset, method=8, flags=0, need=20, extra_bytes=b"",
            disk=0, ext_attr=UNIX_FILE, made=MADE_BY_UNIX):
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, made, need, flags, method, DOS_TIME, crc,
                       csize, usize, len(name), len(extra_bytes), 0, disk, 0, ext_attr,
                       offset) + name + extra_bytes


def end(count, cd_size, cd_offset, comment=b"", comment_len=None, count_field=None):
    comment_len = len(comment) if comment_len is None else comment_len
    n = count if count_field is None else count_field
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, cd_size, cd_offset, comment_len) + comment


def zip64_end(count, cd_size, cd_offset):
    """ZIP64 end of central directory record (56 bytes, no extensible data)."""
    return struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)


def zip64_locator(z64_offset):
    return struct.pack("<IIQI", 0x07064B50, 0, z64_offset, 1)


class Entry:
    """One entry: its name and content, how it is stored, and overrides for either record."""

    def __init__(self, name, content=None, method=8, flags=0, local_kw=None, central_kw=None):
        self.name = name
        self.content = content_of(name) if content is None else content
        self.method = method
        self.flags = flags
        self.stored = raw_deflate(self.content) if method == 8 else self.content
        self.crc = zlib.crc32(self.content)
        self.local_kw = local_kw or {}
        self.central_kw = central_kw or {}

    def local_record(self):
        kw = dict(crc=self.crc, csize=len(self.stored), usize=len(self.content), method=self.method,
                  flags=self.flags)
        kw.update(self.local_kw)
        return local(self.local_kw.get("name", self.name), self.stored,
                     **{k: v for k, v in kw.items() if k != "name"})

    def central_record(self, offset):
        kw = dict(crc=self.crc, csize=len(self.stored), usize=len(self.content), offset=offset,
                  method=self.method, flags=self.flags)
        kw.update(self.central_kw)
        return central(self.central_kw.get("name", self.name),
                       **{k: v for k, v in kw.items() if k != "name"})


def archive(entries, leading=b"", comment=b"", count_leading=True):
    """A well-formed archive; offsets count the leading bytes unless count_leading is False.
    Returns the bytes and where the central directory begins."""
    out = bytearray(leading)
    base = 0 if count_leading else len(leading)
    offsets = []
    for e in entries:
        offsets.append(len(out) - base)
        out += e.local_record()
    cd_start = len(out)
    records = b"".join(e.central_record(o) for e, o in zip(entries, offsets))
    out += records
    out += end(len(entries), len(records), cd_start - base, comment)
    return bytes(out), cd_start


# --- the manifest's description of entries -----------------------------------------------------

def expected(e, name=None, content=None, note=None):
    """The manifest record of an entry that reads back: its Unicode name and its content."""
    data = e.content if content is None else content
    r = {"name": name or e.name.decode("utf-8"), "kind": "file", "size": len(data),
         "sha256": hashlib.sha256(data).hexdigest(), "method": e.method, "encryption": None}
    if any(b >= 0x80 for b in e.name):
        r["name_bytes_hex"] = e.name.hex()
    if note:
        r["note"] = note
    return r


def failing(e, error, name=None):
    """The manifest record of an entry whose reading must fail, with the expected error."""
    r = expected(e, name)
    r["expect_error"] = error
    return r


# --- the fixtures ------------------------------------------------------------------------------

def fixtures():
    f = {}

    def add(name, data, shows, expect, entries, **more):
        f[name] = (data, dict(shows=shows, expect=expect, entries=entries, **more))

    a, b, c = Entry(b"a.txt"), Entry(b"b.txt"), Entry(b"c.txt")

    # The central directory is the index.
    la, lb, lc = a.local_record(), b.local_record(), c.local_record()
    body = la + lb + lc
    cd = c.central_record(len(la + lb)) + a.central_record(0) + b.central_record(len(la))
    add("central_order_differs.zip", body + cd + end(3, len(cd), len(body)),
        "local headers a, b, c; central records c, a, b", "entries, in central order c.txt, a.txt, b.txt",
        [expected(c), expected(a), expected(b)])

    x = Entry(b"deleted.txt")
    lx = x.local_record()
    body = la + lx + lb
    cd = a.central_record(0) + b.central_record(len(la + lx))
    add("unlisted_local_header_between.zip", body + cd + end(2, len(cd), len(body)),
        "an entry deleted in place: deleted.txt's local header and data stand between a.txt and b.txt, "
        "but no central record lists it", "entries a.txt, b.txt; deleted.txt is not an entry",
        [expected(a), expected(b)])

    b2 = Entry(b"b.txt", content=content_of("b.txt updated", 15))
    old_cd = a.central_record(0) + b.central_record(len(la))
    first = la + lb + old_cd + end(2, len(old_cd), len(la + lb))
    lb2, lc_new = b2.local_record(), c.local_record()
    body = first + lb2 + lc_new
    cd = a.central_record(0) + b2.central_record(len(first)) + c.central_record(len(first + lb2))
    add("appended_update_stale_central_directory.zip", body + cd + end(3, len(cd), len(body)),
        "an update appended to an archive: a.txt, the old b.txt, the old central directory and end "
        "record, then the new b.txt, c.txt and a new central directory listing a.txt, the new b.txt, c.txt",
        "entries a.txt, b.txt (the new content), c.txt; the old b.txt and the old records are garbage",
        [expected(a), expected(b2), expected(c)])

    # Empty archives.
    add("empty_end_record_only.zip", end(0, 0, 0), "the 22-byte end record alone", "no entries", [])
    add("empty_with_comment.zip", end(0, 0, 0, b"nothing in here"),
        "an end record with a 15-byte comment", "no entries, comment 'nothing in here'", [],
        comment="nothing in here")
    jov = b"JOV " + struct.pack("<i", 11) + b"custom head"
    add("empty_behind_jov_block.zip", jov + end(0, 0, len(jov)),
        "a 'JOV ' block (11 bytes 'custom head') and an end record whose offset counts it",
        "no entries, custom header 'custom head' (unzip and 7zz refuse any empty archive with leading "
        "bytes whose offset counts them; Python and bsdtar read it)", [], custom_header="custom head")
    add("empty_behind_stub.zip", STUB + end(0, 0, len(STUB)),
        "a shell-script stub and an end record whose offset counts it",
        "no entries; the stub kept as leading bytes (unzip: 'start of central directory not found', "
        "7zz: 'Is not archive'; Python and bsdtar read it)", [])
    add("empty_behind_stub_not_counted.zip", STUB + end(0, 0, 0),
        "a shell-script stub and an end record whose offset does not count it (0)",
        "no entries; the stub kept as leading bytes", [])

    # Leading bytes.
    data, _ = archive([a, b], leading=jov)
    add("jov_block_with_entries.zip", data,
        "a 'JOV ' block in front of two entries, offsets counting it (as JOVZip writes)",
        "entries a.txt, b.txt; custom header 'custom head'", [expected(a), expected(b)],
        custom_header="custom head")
    data, _ = archive([a, b], leading=STUB)
    add("stub_offsets_counted.zip", data,
        "a %d-byte shell-script stub in front; every offset counts from the file's start" % len(STUB),
        "entries a.txt, b.txt; the stub kept as leading bytes", [expected(a), expected(b)])
    data, _ = archive([a, b], leading=STUB, count_leading=False)
    add("stub_offsets_not_counted.zip", data,
        "the same stub; offsets count from the archive's own start (the writer did not count the stub)",
        "entries a.txt, b.txt (offsets shifted by the %d leading bytes)" % len(STUB),
        [expected(a), expected(b)])

    # Truncation.
    data, cd_start = archive([a, b])
    add("truncated_at_entry_boundary.zip", data[:cd_start],
        "a.txt and b.txt complete, then the file ends: no central directory, no end record",
        "error: the archive is truncated (no end record); a salvage walk recovers a.txt and b.txt",
        [expected(a), expected(b)], valid=False)
    add("truncated_inside_central_directory.zip", data[:cd_start + 60],
        "cut 60 bytes into the central directory (inside b.txt's central record); no end record",
        "error: the archive is truncated (no end record); a salvage walk recovers a.txt and b.txt",
        [expected(a), expected(b)], valid=False)

    # Version needed: 63 in the local headers, 20 in the central records.
    v1 = Entry(b"a.txt", local_kw={"need": 63}, central_kw={"need": 20})
    v2 = Entry(b"b.txt", local_kw={"need": 63}, central_kw={"need": 20})
    data, _ = archive([v1, v2])
    add("version_needed_63_local_20_central.zip", data,
        "deflate entries whose local headers say version needed 63 and central records 20",
        "entries a.txt, b.txt; saved again, the central records must still say 20",
        [expected(v1), expected(v2)])

    # Local and central records that disagree (no data descriptors).
    cases = [
        ("mismatch_name.zip", {"name": b"x.txt"}, "name (local 'x.txt', central 'a.txt')"),
        ("mismatch_method.zip", {"method": 0}, "method (local 0 stored, central 8 deflate; data deflate)"),
        ("mismatch_compressed_size.zip", {"csize": len(a.stored) + 7},
         "compressed size (local %d, central %d)" % (len(a.stored) + 7, len(a.stored))),
        ("mismatch_crc.zip", {"crc": a.crc ^ 0xFFFF}, "CRC-32 (local %08x, central %08x, the central one "
                                                      "matches the content)" % (a.crc ^ 0xFFFF, a.crc)),
    ]
    for name, kw, what in cases:
        bad = Entry(b"a.txt", local_kw=kw)
        data, _ = archive([bad, b])
        add(name, data, "a.txt's local header and central record disagree on the " + what + "; b.txt is sound",
            "error naming a.txt (local and central records disagree); b.txt reads",
            [failing(bad, "local and central records disagree: " + what.split(" (")[0]), expected(b)],
            valid=False)

    # Overlapping entries.
    cd = a.central_record(0) + a.central_record(0) + b.central_record(len(la))
    add("overlap_two_central_same_local.zip", la + lb + cd + end(3, len(cd), len(la + lb)),
        "two central records (both a.txt) point at the same local header, then b.txt",
        "error: entries overlap (the same stored bytes claimed twice)",
        [failing(a, "overlapping entries"), failing(a, "overlapping entries"), expected(b)], valid=False)
    # Like the overlapping-entry bombs: a.txt's deflate data quote b.txt's local header in a stored
    # block and go on with b.txt's own data, so both records are consistent and a.txt's stored
    # bytes contain all of b.txt.
    kernel = Entry(b"b.txt")
    lb_head = kernel.local_record()[:-len(kernel.stored)]
    quoted = struct.pack("<BHH", 0, len(lb_head), len(lb_head) ^ 0xFFFF) + lb_head + kernel.stored
    outer_content = lb_head + kernel.content
    outer = Entry(b"a.txt", content=outer_content)
    outer.stored = quoted
    lo = outer.local_record()
    body = lo
    b_offset = len(lo) - len(kernel.stored) - len(lb_head)
    cd = outer.central_record(0) + kernel.central_record(b_offset)
    add("overlap_data_runs_into_next.zip", body + cd + end(2, len(cd), len(body)),
        "a.txt's stored data (a valid deflate stream) contain b.txt's local header and data: the two "
        "entries' byte ranges overlap, though every record is consistent",
        "error: entries overlap (a.txt's data range covers b.txt's local header)",
        [failing(outer, "overlapping entries"), failing(kernel, "overlapping entries")], valid=False)

    # Streamed entries (bit 3): sizes and CRC-32 after the data.
    for name, signed in (("streamed_signed_descriptor.zip", True), ("streamed_unsigned_descriptor.zip", False)):
        s1, s2 = Entry(b"a.txt", flags=8), Entry(b"b.txt", flags=8)
        out = bytearray()
        offsets = []
        for e in (s1, s2):
            offsets.append(len(out))
            out += local(e.name, e.stored, 0, 0, 0, flags=8)
            out += (b"PK\x07\x08" if signed else b"") + struct.pack("<III", e.crc, len(e.stored), len(e.content))
        cd = s1.central_record(offsets[0]) + s2.central_record(offsets[1])
        add(name, bytes(out) + cd + end(2, len(cd), len(out)),
            "two deflate entries with bit 3: zeros in the local headers, then a %s 32-bit data descriptor"
            % ("signed (PK\\7\\8)" if signed else "unsigned (no signature)"),
            "entries a.txt, b.txt", [expected(s1), expected(s2)])

    # End records that lie.
    data, _ = archive([a, b])
    add("end_comment_length_past_file_end.zip", data[:-2] + struct.pack("<H", 5000) + b"short",
        "a sound archive whose end record says its comment has 5000 bytes; 5 follow",
        "entries a.txt, b.txt: the central directory is intact, only the comment is cut (unzip cautions "
        "and exits 1, 7zz reports an error, Python and bsdtar say nothing; the hostile table's "
        "end_comment_length_past_end.zip, its twin, loads today)", [expected(a), expected(b)],
        valid=False)
    fake = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 3, 3, 138, 0xFFFF0000, 0)
    comment = b"a comment that ends with an end record: " + fake
    data, _ = archive([a, b], comment=comment)
    add("end_record_signature_in_comment.zip", data,
        "the archive comment ends with a second end-record signature (3 entries, central directory at "
        "0xFFFF0000, comment length 0), so a backward scan meets it first; the real end record precedes it",
        "entries a.txt, b.txt: the first end record found does not lead to a central directory, the "
        "real one does (so 7zz and bsdtar read it; unzip and Python stop at the false one and fail)",
        [expected(a), expected(b)])
    data, cd_start = archive([a, b])
    add("central_offset_outside_file.zip", data[:-6] + struct.pack("<IH", 0x7FFF0000, 0),
        "the end record's central directory offset (0x7FFF0000) points past the file's end",
        "error: the central directory is not where the end record says (outside the file)",
        [expected(a), expected(b)], valid=False)

    # Names.
    cp = [Entry(b"caf\x82.txt"), Entry(b"\x82.txt"), Entry(b"\x8a.txt"), Entry(b"stra\xe1e.txt")]
    data, _ = archive(cp)
    add("names_cp437_no_flag.zip", data,
        "CP437 names without bit 11: caf\\x82.txt, \\x82.txt and \\x8a.txt (one byte apart), stra\\xe1e.txt",
        "entries café.txt, é.txt, è.txt, straße.txt (invalid UTF-8, so CP437)",
        [expected(e, e.name.decode("cp437")) for e in cp])
    bad_utf8 = Entry(b"R\xe9sum\xe9.txt")  # Latin-1 bytes: not UTF-8, read as CP437
    data, _ = archive([bad_utf8])
    add("name_invalid_utf8_no_flag.zip", data,
        "a name in Latin-1 (R\\xe9sum\\xe9.txt, as an old Windows tool writes it), no bit 11: invalid UTF-8",
        "entry 'RΘsumΘ.txt' (invalid UTF-8, so CP437, where 0xe9 is Θ)",
        [expected(bad_utf8, bad_utf8.name.decode("cp437"))])
    utf8 = Entry("Résumé.txt".encode("utf-8"))
    data, _ = archive([utf8])
    add("name_utf8_no_flag.zip", data,
        "a valid UTF-8 name without bit 11, as Info-ZIP writes on Unix",
        "entry 'Résumé.txt' (valid UTF-8)", [expected(utf8)])
    header = b"R\x82sum\x82.txt"
    upath = unicode_path_extra("Résumé.txt".encode("utf-8"), header)
    up = Entry(header, local_kw={"extra_bytes": upath}, central_kw={"extra_bytes": upath})
    data, _ = archive([up])
    add("name_unicode_path_field.zip", data,
        "header name in CP437 (R\\x82sum\\x82.txt) and a 0x7075 field (local and central) whose CRC-32 "
        "matches it, holding 'Résumé.txt' in UTF-8",
        "entry 'Résumé.txt' (from the 0x7075 field)", [expected(up, "Résumé.txt")])
    stale = unicode_path_extra("Résumé.txt".encode("utf-8"), header)  # CRC of another name
    st = Entry(b"Resume-renamed.txt", local_kw={"extra_bytes": stale}, central_kw={"extra_bytes": stale})
    data, _ = archive([st])
    add("name_unicode_path_field_stale.zip", data,
        "header name 'Resume-renamed.txt' and a 0x7075 field holding 'Résumé.txt' whose CRC-32 is that "
        "of another name (the entry was renamed by a tool that kept the field)",
        "entry 'Resume-renamed.txt': the field does not match the header name and is ignored",
        [expected(st)])

    # ZIP64 over small data.
    M32, M16 = 0xFFFFFFFF, 0xFFFF
    cases = [  # name, central fields given in the ZIP64 field
        (b"usize_only.txt", ("usize",)),
        (b"both_sizes.txt", ("usize", "csize")),
        (b"sizes_and_offset.txt", ("usize", "csize", "offset")),
        (b"offset_only.txt", ("offset",)),
        (b"all_four.txt", ("usize", "csize", "offset", "disk")),
    ]
    out = bytearray()
    records = b""
    z64_entries = []
    for name, fields in cases:
        e = Entry(name)
        offset = len(out)
        usize, csize = len(e.content), len(e.stored)
        sizes_masked = "usize" in fields or "csize" in fields
        if sizes_masked:  # APPNOTE 4.5.3: the local field holds both sizes
            out += local(name, e.stored, e.crc, M32, M32, need=45,
                         extra_bytes=zip64_extra(usize=usize, csize=csize))
        else:
            out += local(name, e.stored, e.crc, csize, usize, need=45)
        ex = zip64_extra(usize=usize if "usize" in fields else None,
                         csize=csize if "csize" in fields else None,
                         offset=offset if "offset" in fields else None,
                         disk=0 if "disk" in fields else None)
        records += central(name, e.crc, M32 if "csize" in fields else csize,
                           M32 if "usize" in fields else usize, M32 if "offset" in fields else offset,
                           need=45, extra_bytes=ex, disk=M16 if "disk" in fields else 0)
        z64_entries.append(expected(e, note="central ZIP64 field holds: " + ", ".join(fields)))
    cd_start = len(out)
    out += records
    z64_pos = len(out)
    out += zip64_end(len(cases), len(records), cd_start) + zip64_locator(z64_pos)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, M16, M16, M32, M32, 0)
    add("zip64_extra_field_combinations.zip", bytes(out),
        "five entries whose central records mark with 0xFFFFFFFF / 0xFFFF exactly the fields their ZIP64 "
        "field holds (uncompressed size only; both sizes; sizes and offset; offset only; all four with the "
        "disk start); local headers with both sizes in their ZIP64 field where a size is marked; a ZIP64 end "
        "record and locator, and an end record with every count, size and offset marked",
        "entries as listed, sizes from the ZIP64 fields", z64_entries)

    data, cd_start = archive([a, b])
    cd = data[cd_start:-22]
    body = data[:cd_start]
    z64_pos = len(body + cd)
    tail = zip64_end(2, len(cd), cd_start) + zip64_locator(z64_pos) + struct.pack(
        "<IHHHHIIH", 0x06054B50, 0, 0, M16, M16, len(cd), cd_start, 0)
    add("zip64_end_record_counts_ffff.zip", body + cd + tail,
        "two plain entries; a ZIP64 end record and locator; the end record's entry counts are 0xFFFF, its "
        "central directory size and offset the real 32-bit values",
        "entries a.txt, b.txt (the count from the ZIP64 end record)", [expected(a), expected(b)])

    out = bytearray()
    offsets = []
    s1, s2 = Entry(b"a.txt", flags=8), Entry(b"b.txt", flags=8)
    for e, signed in ((s1, True), (s2, False)):
        offsets.append(len(out))
        out += local(e.name, e.stored, 0, M32, M32, flags=8, need=45, extra_bytes=zip64_extra(usize=0, csize=0))
        out += (b"PK\x07\x08" if signed else b"") + struct.pack("<IQQ", e.crc, len(e.stored), len(e.content))
    cd = s1.central_record(offsets[0]) + s2.central_record(offsets[1])
    add("zip64_streamed_descriptors.zip", bytes(out) + cd + end(2, len(cd), len(out)),
        "two streamed entries (bit 3) with a ZIP64 field (zeros) in the local header and 0xFFFFFFFF sizes "
        "there, then 64-bit data descriptors: a.txt's signed (24 bytes), b.txt's unsigned (20 bytes); "
        "central records without ZIP64 (sizes fit), as zip writes from a pipe",
        "entries a.txt, b.txt", [expected(s1), expected(s2)])
    return f


def main():
    manifest_path = os.path.join(HERE, "MANIFEST.json")
    old = {}
    if os.path.exists(manifest_path):
        old = json.load(open(manifest_path, encoding="utf-8")).get("archives", {})
    archives = {}
    for name, (data, meta) in sorted(fixtures().items()):
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
        meta = dict(meta)
        meta.setdefault("valid", True)
        record = {"shows": meta.pop("shows"), "made_by": "make_structure.py (by hand)",
                  "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        record.update(meta)
        if name in old and "peers" in old[name]:
            record["peers"] = old[name]["peers"]
        archives[name] = record
        print("%-45s %6d bytes" % (name, len(data)))
    doc = {"about": "Hand-made archives (make_structure.py), each with one quirk of the container. Per "
                    "archive: what it shows, whether it is valid, what a reader should make of it "
                    "('expect'), the entries it should yield (Unicode name, size, sha256 of the content; "
                    "'expect_error' where reading that entry must fail), and what each peer tool makes of "
                    "it (check_peers.py in ../peers).",
           "archives": archives}
    data = json.dumps(doc, ensure_ascii=False, indent=1) + "\n"
    with open(manifest_path + ".new", "w", encoding="utf-8") as out:
        out.write(data)
    os.replace(manifest_path + ".new", manifest_path)


if __name__ == "__main__":
    main()
