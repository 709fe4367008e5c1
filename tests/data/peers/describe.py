#!/usr/bin/env python3
"""Describes the archives in this folder for MANIFEST.json, from their own bytes.

    describe.py entry ARCHIVE SRC_DIR MADE_BY SHOWS [PASSWORD]   one JSON line on stdout
    describe.py combine NOTES.jsonl MANIFEST.json                writes the manifest

make_peers.sh calls `entry` right after each archive is made, while the files it was made from
are still in SRC_DIR: an entry's expected content is the file of the same name there (a symlink's
content is its target text, as zip -y stores it). The records are read by this script's own
parser (PKWARE APPNOTE 4.3, 4.4, 4.5; WinZip AE-x for method 99), not by a peer, so the manifest
says what the bytes are, and check_peers.py says what each peer makes of them. Only the Python
standard library is used.
"""
import bz2
import hashlib
import hmac
import json
import lzma
import os
import struct
import sys
import zlib

METHODS = {0: "stored", 8: "deflate", 9: "deflate64", 12: "bzip2", 14: "lzma", 98: "ppmd",
           99: "aes"}

CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    CRC_TABLE.append(_c)


def zipcrypto_decrypt(password, data):
    """Traditional decryption (APPNOTE 6.1) of data with the password's bytes."""
    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890

    def update(k0, k1, k2, p):
        k0 = CRC_TABLE[(k0 ^ p) & 0xFF] ^ (k0 >> 8)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = CRC_TABLE[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8)
        return k0, k1, k2

    for b in password:
        k0, k1, k2 = update(k0, k1, k2, b)
    out = bytearray()
    for c in data:
        t = (k2 & 0xFFFF) | 2
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        k0, k1, k2 = update(k0, k1, k2, p)
        out.append(p)
    return bytes(out)


def decompress(method, data, usize):
    """The content of stored data for the methods the standard library has, else None."""
    if method == 0:
        return data
    if method == 8:
        return zlib.decompressobj(-15).decompress(data)
    if method == 12:
        return bz2.decompress(data) if data else b""
    if method == 14:
        # APPNOTE 5.8.8: 2 bytes version, 2 bytes properties size, 5 bytes properties.
        props = data[4:9]
        d = props[0]
        pb, rest = divmod(d, 45)
        lp, lc = divmod(rest, 9)
        dict_size = struct.unpack("<I", props[1:5])[0]
        filt = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}]
        dec = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filt)
        return dec.decompress(data[9:], max_length=usize)
    return None


def password_candidates(password):
    """The byte strings a tool might derive from a password, by the encoding's name."""
    seen, out = set(), []
    for enc in ("utf-8", "latin-1", "cp437", "cp850", "cp1252"):
        try:
            b = password.encode(enc)
        except UnicodeEncodeError:
            continue
        if b not in seen:
            seen.add(b)
            out.append((enc, b))
    return out


def extra_fields(blob):
    out, i = [], 0
    while i + 4 <= len(blob):
        tag, size = struct.unpack_from("<HH", blob, i)
        out.append((tag, blob[i + 4:i + 4 + size]))
        i += 4 + size
    return out


def zip64_values(data, want):
    """The ZIP64 extra field's values for the fields in want (APPNOTE 4.5.3 order)."""
    values, i = {}, 0
    for field, width in (("usize", 8), ("csize", 8), ("offset", 8), ("disk", 4)):
        if field in want and i + width <= len(data):
            values[field] = int.from_bytes(data[i:i + width], "little")
            i += width
    return values


def find_end(raw):
    """Offset of the end record: the last signature whose comment ends at the file's end,
    else the last signature at all."""
    pos = len(raw)
    fallback = None
    while True:
        pos = raw.rfind(b"PK\x05\x06", 0, pos)
        if pos < 0:
            return fallback
        if pos + 22 <= len(raw):
            clen = struct.unpack_from("<H", raw, pos + 20)[0]
            if pos + 22 + clen == len(raw):
                return pos
            fallback = pos if fallback is None else fallback


def parse(raw):
    """Archive facts and central records as dicts; raises ValueError where the bytes do not parse."""
    end = find_end(raw)
    if end is None:
        raise ValueError("no end record")
    (_, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, clen) = struct.unpack_from(
        "<IHHHHIIH", raw, end)
    facts = {"end_record_offset": end, "comment": raw[end + 22:end + 22 + clen].decode("latin-1"),
             "zip64_end_record": False}
    cd_end = end
    loc = end - 20
    if loc >= 0 and raw[loc:loc + 4] == b"PK\x06\x07":
        z64_offset = struct.unpack_from("<Q", raw, loc + 8)[0]
        z64_pos = loc - 56  # a ZIP64 end record without extensible data, where the writer put it
        if raw[z64_pos:z64_pos + 4] == b"PK\x06\x06":
            (_, _, _, _, _, _, _, n_total64, cd_size64, cd_offset64) = struct.unpack_from(
                "<IQHHIIQQQQ", raw, z64_pos)
            facts.update(zip64_end_record=True, zip64_end_record_offset_recorded=z64_offset,
                         zip64_end_record_offset=z64_pos)
            n_total, cd_size, cd_offset = n_total64, cd_size64, cd_offset64
            cd_end = z64_pos
    # Leading bytes the writer did not count shift every offset by the same amount.
    shift = cd_end - cd_size - cd_offset
    facts.update(entries_recorded=n_total, central_directory_offset_recorded=cd_offset,
                 leading_bytes_not_counted=shift)
    records, pos = [], cd_offset + shift
    for _ in range(n_total):
        if raw[pos:pos + 4] != b"PK\x01\x02":
            raise ValueError("central record %d: no signature at %d" % (len(records), pos))
        (_, made, need, flags, method, dostime, crc, csize, usize, nlen, xlen, klen, _, _,
         ext_attr, offset) = struct.unpack_from("<IHHHHIIIIHHHHHII", raw, pos)
        name = raw[pos + 46:pos + 46 + nlen]
        extra = raw[pos + 46 + nlen:pos + 46 + nlen + xlen]
        want = [f for f, v in (("usize", usize), ("csize", csize), ("offset", offset)) if v == 0xFFFFFFFF]
        fields = extra_fields(extra)
        for tag, data in fields:
            if tag == 1:
                z = zip64_values(data, want)
                usize, csize, offset = z.get("usize", usize), z.get("csize", csize), z.get("offset", offset)
        records.append(dict(made=made, need=need, flags=flags, method=method, dostime=dostime,
                            crc=crc, csize=csize, usize=usize, name=name, central_extra=fields,
                            ext_attr=ext_attr, offset=offset, position=offset + shift))
        pos += 46 + nlen + xlen + klen
    return facts, records


def unicode_name(rec):
    """The name as the peers show it: 0x7075 when its CRC-32 matches, UTF-8 when bit 11 is set or
    the bytes are valid UTF-8, else CP437."""
    for tag, data in rec["central_extra"]:
        if tag == 0x7075 and len(data) >= 5 and data[0] == 1:
            if struct.unpack_from("<I", data, 1)[0] == zlib.crc32(rec["name"]):
                return data[5:].decode("utf-8"), "0x7075"
    try:
        return rec["name"].decode("utf-8"), "utf-8 (bit 11)" if rec["flags"] & 0x800 else "utf-8"
    except UnicodeDecodeError:
        return rec["name"].decode("cp437"), "cp437"


def describe_entry(raw, rec, src_dir, password):
    pos = rec["position"]
    if raw[pos:pos + 4] != b"PK\x03\x04":
        raise ValueError("no local header at %d" % pos)
    (_, lneed, lflags, lmethod, _, lcrc, lcsize, lusize, nlen, xlen) = struct.unpack_from(
        "<IHHHIIIIHH", raw, pos)
    local_extra = extra_fields(raw[pos + 30 + nlen:pos + 30 + nlen + xlen])
    data_start = pos + 30 + nlen + xlen
    stored = raw[data_start:data_start + rec["csize"]]
    name, name_from = unicode_name(rec)
    host = rec["made"] >> 8
    mode = rec["ext_attr"] >> 16 if host == 3 else None
    kind = "file"
    if name.endswith("/") or (mode is not None and mode & 0o170000 == 0o040000):
        kind = "dir"
    elif mode is not None and mode & 0o170000 == 0o120000:
        kind = "symlink"
    e = {"name": name}
    if any(b >= 0x80 for b in rec["name"]):
        e["name_bytes_hex"] = rec["name"].hex()
        e["name_read_as"] = name_from
        if not rec["flags"] & 0x800:
            e["python_zipfile_name"] = rec["name"].decode("cp437")
    e.update(kind=kind, size=rec["usize"], compressed_size=rec["csize"], crc32="%08x" % rec["crc"],
             method=rec["method"], method_name=METHODS.get(rec["method"], "?"),
             flags="0x%04x" % rec["flags"], version_needed_central=rec["need"],
             version_needed_local=lneed, version_made_by="0x%04x" % rec["made"])
    if mode is not None:
        e["unix_mode"] = "%06o" % mode
    e["extra_local"] = ["0x%04x" % t for t, _ in local_extra]
    e["extra_central"] = ["0x%04x" % t for t, _ in rec["central_extra"]]
    if rec["flags"] & 8:
        dpos = data_start + rec["csize"]
        signed = raw[dpos:dpos + 4] == b"PK\x07\x08"
        body = dpos + (4 if signed else 0)
        wide = any(t == 1 for t, _ in local_extra)
        e["data_descriptor"] = "%s, %s sizes" % ("signed" if signed else "unsigned",
                                                   "64-bit" if wide else "32-bit")
        if wide:
            d_csize, d_usize = struct.unpack_from("<QQ", raw, body + 4)
        else:
            d_csize, d_usize = struct.unpack_from("<II", raw, body + 4)
        if (d_csize, d_usize) != (rec["csize"], rec["usize"]):
            e["data_descriptor"] += " (sizes differ from the central record!)"
    if rec["method"] == 14:
        e["lzma_end_marker_flag"] = bool(rec["flags"] & 2)

    real_method = rec["method"]
    content = None
    if rec["flags"] & 1:
        e["password"] = password
        if password is None:
            raise ValueError("%s is encrypted: a password is needed" % name)
        if rec["method"] == 99:
            aes = dict(rec["central_extra"]).get(0x9901)
            vendor, _, strength, real_method = struct.unpack("<H2sBH", aes)
            e.update(encryption="aes%d" % {1: 128, 2: 192, 3: 256}[strength],
                     aes_vendor_version="AE-%d" % vendor, real_method=real_method,
                     real_method_name=METHODS.get(real_method, "?"))
            salt_len = {1: 8, 2: 12, 3: 16}[strength]
            key_len = {1: 16, 2: 24, 3: 32}[strength]
            salt, verifier = stored[:salt_len], stored[salt_len:salt_len + 2]
            cipher, mac = stored[salt_len + 2:-10], stored[-10:]
            for enc, pw in password_candidates(password):
                keys = hashlib.pbkdf2_hmac("sha1", pw, salt, 1000, 2 * key_len + 2)
                if keys[-2:] == verifier and hmac.new(keys[key_len:2 * key_len], cipher,
                                                      "sha1").digest()[:10] == mac:
                    e["password_bytes"] = "%s (%s)" % (pw.hex(), enc)
                    break
            else:
                raise ValueError("%s: no encoding of the password passes the AES checks" % name)
        else:
            e["encryption"] = "zipcrypto"
            for enc, pw in password_candidates(password):
                plain = zipcrypto_decrypt(pw, stored)[12:]
                try:
                    out = decompress(rec["method"], plain, rec["usize"])
                except Exception:
                    continue
                if out is not None and zlib.crc32(out) == rec["crc"]:
                    e["password_bytes"] = "%s (%s)" % (pw.hex(), enc)
                    content = out
                    break
            else:
                raise ValueError("%s: no encoding of the password decrypts it" % name)
    else:
        e["encryption"] = None
        content = decompress(rec["method"], stored, rec["usize"])

    src = os.path.join(src_dir, name)
    expected = None
    if kind == "symlink" and os.path.islink(src):
        expected = os.fsencode(os.readlink(src))
    elif kind == "file" and os.path.isfile(src):
        expected = open(src, "rb").read()
    if kind == "dir":
        e["sha256"] = None
    elif expected is None:
        raise ValueError("%s: no source file %s" % (name, src))
    else:
        e["sha256"] = hashlib.sha256(expected).hexdigest()
        if len(expected) != rec["usize"]:
            raise ValueError("%s: size %d, source %d" % (name, rec["usize"], len(expected)))
        if rec["crc"] != zlib.crc32(expected) and not (real_method != rec["method"] and rec["crc"] == 0):
            raise ValueError("%s: CRC-32 differs from the source's" % name)
        if content is not None and content != expected:
            raise ValueError("%s: stored data decode to other bytes than the source" % name)
        e["content_checked_here"] = content is not None
    return e


def describe(path, src_dir, made_by, shows, password):
    raw = open(path, "rb").read()
    facts, records = parse(raw)
    out = {"shows": shows, "made_by": made_by, "bytes": len(raw),
           "sha256": hashlib.sha256(raw).hexdigest()}
    out.update(facts)
    order = [r["position"] for r in records]
    out["central_order_is_local_order"] = order == sorted(order)
    out["entries"] = [describe_entry(raw, r, src_dir, password) for r in records]
    return out


def tool_versions():
    import subprocess

    def first(cmd, pick=0):
        try:
            lines = subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()
            lines = [l for l in lines if l.strip()]
            return lines[pick].strip()
        except (OSError, IndexError):
            return None

    return {"zip": first(["zip", "-v"], 1), "unzip": first(["unzip", "-v"]),
            "7zz": first(["7zz"]), "bsdtar": first(["bsdtar", "--version"]),
            "python3": "Python %s zipfile" % first(["python3", "-c",
                                                    "import platform;print(platform.python_version())"])}


def main(argv):
    if argv[1] == "entry":
        path, src_dir, made_by, shows = argv[2:6]
        password = argv[6] if len(argv) > 6 else None
        d = describe(path, src_dir, made_by, shows, password)
        d["archive"] = os.path.basename(path)
        print(json.dumps(d, ensure_ascii=False))
    elif argv[1] == "combine":
        notes, manifest = argv[2:4]
        old = {}
        if os.path.exists(manifest):
            old = json.load(open(manifest, encoding="utf-8")).get("archives", {})
        archives, not_made = {}, {}
        for line in open(notes, encoding="utf-8"):
            d = json.loads(line)
            name = d.pop("archive")
            if "not_made" in d:
                not_made[name] = d["not_made"]
                continue
            if name in old and "peers" in old[name]:
                d["peers"] = old[name]["peers"]
            archives[name] = d
        doc = {"about": "Archives written by real tools (make_peers.sh). Per archive: what it shows, "
                        "how it was made, its records as read from its bytes (describe.py), and what "
                        "each peer tool makes of it (check_peers.py).",
               "tools": tool_versions(), "not_made": not_made,
               "archives": dict(sorted(archives.items()))}
        with open(manifest, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main(sys.argv)
