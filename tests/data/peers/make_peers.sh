#!/usr/bin/env bash
# Makes the archives in tests/data/peers with the real tools (Info-ZIP zip, 7-Zip's 7zz, bsdtar,
# Python's zipfile) and writes MANIFEST.json beside them.
#
#   tests/data/peers/make_peers.sh            remakes the fixtures, keeps the encrypted ones
#   tests/data/peers/make_peers.sh --force    remakes every fixture
#
# Fixed contents, modes and dates (STAMP, TZ=UTC unless a fixture is about the time zone), so a
# rerun writes the same bytes, except for encrypted archives: every tool draws their salt or
# encryption header from a random source, which is why they are kept unless --force is given.
# bsdtar reads its input from an mtree list, because it stores the files' change time otherwise.
# Info-ZIP stores the owner's uid/gid (field 0x7875): run as root for the bytes committed here.
#
# Layout: one section function per group, all listed in main at the bottom. A section makes its
# source files with `sources` and `put`, runs the tools in $SRC, and hands each archive to `made`,
# which moves it here and describes it (describe.py) while its sources are still there.
# check_peers.py then records what every peer tool says of each archive.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8
umask 022

PEERS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FORCE=0
[[ "${1:-}" == "--force" ]] && FORCE=1
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
OUT="$WORK/out"
NOTES="$WORK/notes.jsonl"
mkdir -p "$OUT"
STAMP="2020-06-15 12:34:56"
PASSWORD="secret"
PASSWORD_NON_ASCII="pässwörd"

need() { command -v "$1" >/dev/null || { echo "make_peers.sh: missing tool: $1" >&2; exit 1; }; }

# sources NAME: a fresh, empty source tree $SRC for the next archives.
sources() { SRC="$WORK/src-$1"; rm -rf "$SRC"; mkdir -p "$SRC"; }

# put PATH CONTENT [MODE]: a source file with fixed content, mode and date.
put() {
    local path="$SRC/$1"
    mkdir -p "$(dirname "$path")"
    printf '%s' "$2" > "$path"
    chmod "${3:-644}" "$path"
    touch -d "$STAMP" "$path"
}

# text BYTES WORD: BYTES bytes of text lines made of WORD, for content that compresses.
text() {
    python3 -c 'import sys
n, w = int(sys.argv[1]), sys.argv[2]
s = "".join("%s %d %s\n" % (w, i, "abcdefghij"[: i % 11]) for i in range(n))
sys.stdout.write(s[:n])' "$1" "$2"
}

# stamp_dirs: the fixed date on every directory of $SRC (after its files were written).
stamp_dirs() { find "$SRC" -mindepth 1 -type d -exec touch -d "$STAMP" {} +; }

# random_due NAME: whether the encrypted fixture NAME is to be made now.
random_due() { [[ $FORCE == 1 || ! -e "$PEERS_DIR/$1" ]]; }

# made NAME MADE-BY SHOWS [PASSWORD]: moves $OUT/NAME here (if it was made now) and notes it.
made() {
    local name="$1"
    if [[ -e "$OUT/$name" ]]; then
        mv -f "$OUT/$name" "$PEERS_DIR/$name"
        echo "made $name"
    fi
    python3 "$PEERS_DIR/describe.py" entry "$PEERS_DIR/$name" "$SRC" "$2" "$3" "${@:4}" >> "$NOTES"
}

# not_made NAME REASON: notes a fixture that the tool cannot be made to write.
not_made() {
    rm -f "$OUT/$1"
    python3 -c 'import json, sys; print(json.dumps({"archive": sys.argv[1], "not_made": sys.argv[2]}, ensure_ascii=False))' "$1" "$2" >> "$NOTES"
    echo "not made: $1"
}

# same_atimes: every access time in $SRC back to STAMP. zip stores the access time in its local
# 0x5455 field, and reading a file (a tool before) moves it.
same_atimes() { find "$SRC" -mindepth 1 -exec touch -h -a -d "$STAMP" {} +; }

# In $SRC: zip, 7zz and bsdtar (from an mtree list of the given files) quietly.
z() { same_atimes; (cd "$SRC" && zip -q "$@"); }
sz() { (cd "$SRC" && 7zz "$@" -bso0 -bsp0); }
# bt ARCHIVE-OR-- [BSDTAR-OPTIONS...] -- FILE...: bsdtar --format zip on an mtree list of FILEs
# with the fixed date, mode from the file, owner 0; "-" writes to stdout.
bt() {
    local archive="$1" opts=()
    shift
    while [[ "$1" != "--" ]]; do opts+=("$1"); shift; done
    shift
    python3 - "$SRC" "$@" > "$WORK/list.mtree" <<'PY'
import os, stat, sys
src, names = sys.argv[1], sys.argv[2:]
def esc(s):
    return "".join(c if c.isascii() and c.isalnum() or c in "._-/" else "".join("\\%03o" % b for b in c.encode()) for c in s)
print("#mtree")
for n in names:
    st = os.lstat(os.path.join(src, n))
    line = "%s uid=0 gid=0 mode=%04o time=%d.0" % (esc(n), stat.S_IMODE(st.st_mode), st.st_mtime)
    if stat.S_ISLNK(st.st_mode):
        line += " type=link link=%s" % esc(os.readlink(os.path.join(src, n)))
    elif stat.S_ISDIR(st.st_mode):
        line += " type=dir"
    else:
        line += " type=file contents=%s" % esc(n)
    print(line)
PY
    (cd "$SRC" && bsdtar -cf "$archive" --format zip "${opts[@]}" "@$WORK/list.mtree")
}

# btd ARCHIVE [BSDTAR-OPTIONS...] -- FILE...: bsdtar on the files themselves, for encryption:
# bsdtar 3.6 fails "archive_read_add_passphrase invoked on archive_write" with an mtree list and
# --passphrase. Those archives also hold the files' change and access times.
btd() {
    local archive="$1" opts=()
    shift
    while [[ "$1" != "--" ]]; do opts+=("$1"); shift; done
    shift
    (cd "$SRC" && bsdtar -cf "$archive" --format zip "${opts[@]}" "$@")
}

# --- Central directory order, deletions, updates, empty archives ------------------------------
section_order() {
    sources order
    put a.txt "$(text 300 alpha)"
    put b.txt "$(text 400 bravo)"
    put c.txt "$(text 500 charlie)"
    python3 - "$SRC" "$OUT/python_central_order_reversed.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for n in ("a.txt", "b.txt", "c.txt"):
        z.write(os.path.join(src, n), n)
    z.filelist.reverse()  # the central directory follows this list
PY
    made python_central_order_reversed.zip "python3 zipfile, filelist reversed before close" \
        "central records in the reverse order of the local headers (c, b, a)"

    z "$OUT/zip_d_middle.zip" a.txt b.txt c.txt
    z -d "$OUT/zip_d_middle.zip" b.txt
    made zip_d_middle.zip "zip a.txt b.txt c.txt; zip -d b.txt" \
        "zip -d of the middle entry: zip rewrites the archive, so no gap and no unlisted local header is left"

    z "$OUT/zip_d_last_empty.zip" a.txt
    z -d "$OUT/zip_d_last_empty.zip" a.txt 2>/dev/null
    made zip_d_last_empty.zip "zip a.txt; zip -d a.txt" \
        "zip -d of the only entry: the 22-byte end record alone (zip warns 'zip file empty')"

    z "$OUT/zip_g_grow.zip" a.txt
    z -g "$OUT/zip_g_grow.zip" b.txt
    made zip_g_grow.zip "zip a.txt; zip -g b.txt" \
        "zip -g (grow in place): the new entry is written over the old central directory, so nothing of it is left"

    z "$OUT/zip_u_update.zip" a.txt b.txt
    put b.txt "$(text 450 bravo-updated)"
    touch -d "2020-06-16 08:00:00" "$SRC/b.txt"
    put d.txt "$(text 200 delta)"
    z -u "$OUT/zip_u_update.zip" a.txt b.txt d.txt
    made zip_u_update.zip "zip a.txt b.txt; b.txt changed, d.txt new; zip -u a.txt b.txt d.txt" \
        "zip -u: b.txt replaced in place of the old one, d.txt appended; zip rewrites the whole file, no stale records"

    put b.txt "$(text 400 bravo)"
    z "$OUT/python_append.zip" a.txt b.txt
    python3 - "$SRC" "$OUT/python_append.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "a", zipfile.ZIP_DEFLATED) as z:
    z.write(os.path.join(src, "c.txt"), "c.txt")
PY
    made python_append.zip "zip a.txt b.txt; python3 zipfile mode 'a' adds c.txt" \
        "Python appending: c.txt written over the old central directory, a new one after it; entries from two writers"

    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").close()' "$OUT/python_empty.zip"
    made python_empty.zip "python3 zipfile, no entries" "an empty archive: the 22-byte end record alone"
    sz a -tzip "$OUT/7zz_empty.zip" a.txt
    sz d "$OUT/7zz_empty.zip" a.txt
    made 7zz_empty.zip "7zz a a.txt; 7zz d a.txt" "an empty archive: the 22-byte end record alone"
    (cd "$SRC" && printf '#mtree\n' > "$WORK/empty.mtree" && bsdtar -cf "$OUT/bsdtar_empty.zip" --format zip "@$WORK/empty.mtree")
    made bsdtar_empty.zip "bsdtar --format zip, empty list" "an empty archive: the 22-byte end record alone"
    (cd "$SRC" && python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w"); z.comment = b"an empty archive with a comment"; z.close()' "$OUT/python_empty_with_comment.zip")
    made python_empty_with_comment.zip "python3 zipfile, no entries, comment set" \
        "an empty archive: the end record with a 31-byte archive comment"
}

# --- Self-extracting style: a shell script in front of the archive ----------------------------
section_sfx() {
    sources sfx
    put a.txt "$(text 300 alpha)"
    put b.txt "$(text 400 bravo)"
    printf '#!/bin/sh\n# Self-extracting archive: the zip data follow this script.\nexec unzip -o "$0" "$@"\n' > "$WORK/stub.sh"
    z "$WORK/plain.zip" a.txt b.txt
    cat "$WORK/stub.sh" "$WORK/plain.zip" > "$OUT/sfx_stub_offsets_not_adjusted.zip"
    made sfx_stub_offsets_not_adjusted.zip "zip a.txt b.txt; cat stub.sh a.zip" \
        "a $(wc -c < "$WORK/stub.sh")-byte shell script in front; offsets count from the archive's own start, not the file's"
    cat "$WORK/stub.sh" "$WORK/plain.zip" > "$OUT/sfx_stub_offsets_adjusted.zip"
    same_atimes
    (cd "$SRC" && zip -q -A "$OUT/sfx_stub_offsets_adjusted.zip")
    made sfx_stub_offsets_adjusted.zip "zip a.txt b.txt; cat stub.sh a.zip; zip -A" \
        "the same stub in front; zip -A made every offset count from the file's start (runs as: sh FILE)"
}

# --- Names --------------------------------------------------------------------------------------
section_names() {
    sources names
    put "café.txt" "café
"
    put "é.txt" "e acute
"
    put "è.txt" "e grave
"
    put "Résumé.txt" "résumé
"
    put "naïve_ж.txt" "not in CP437
"
    # Python writes every non-ASCII name in UTF-8 with bit 11, even where CP437 could hold it.
    python3 - "$SRC" "$OUT/python_utf8_names.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w") as z:
    for n in ("café.txt", "é.txt", "è.txt", "naïve_ж.txt"):
        z.write(os.path.join(src, n), n)
PY
    made python_utf8_names.zip "python3 zipfile" \
        "Python writes non-ASCII names in UTF-8 with bit 11, CP437-encodable ones (café, é, è) too"
    # Of the tools here only libarchive writes CP437 names: 7zz ignores -mcp=437 and -mcu=off
    # and writes UTF-8 with bit 11.
    bt "$OUT/bsdtar_cp437_names.zip" --options zip:hdrcharset=CP437 -- "café.txt" "é.txt" "è.txt" "Résumé.txt"
    made bsdtar_cp437_names.zip "bsdtar --format zip --options zip:hdrcharset=CP437" \
        "CP437 names without bit 11: é.txt (82 2e ...) and è.txt (8a 2e ...) differ in one byte; café.txt, Résumé.txt"
    z "$OUT/zip_utf8_names_no_flag.zip" "Résumé.txt" "é.txt" "è.txt"
    made zip_utf8_names_no_flag.zip "zip (LC_ALL=C.UTF-8)" \
        "Info-ZIP on Linux: UTF-8 name bytes, no bit 11, no 0x7075 field (this zip writes no 0x7075, with -UN=UTF8 neither)"
    sz a -tzip "$OUT/7zz_utf8_flag.zip" "Résumé.txt" "é.txt" "è.txt"
    made 7zz_utf8_flag.zip "7zz a -tzip" "7-Zip: UTF-8 names with bit 11 (ASCII names without it)"
    bt "$OUT/bsdtar_utf8_flag.zip" -- "Résumé.txt" "é.txt" "è.txt"
    made bsdtar_utf8_flag.zip "bsdtar --format zip" "bsdtar: UTF-8 names with bit 11, streamed entries"
}

# --- Methods --------------------------------------------------------------------------------------
section_methods() {
    sources methods
    put text.txt "$(text 3000 method)"
    put empty.txt ""
    put small.txt "nineteen bytes long"
    local files=(text.txt small.txt empty.txt)
    python3 - "$SRC" "$OUT" "${files[@]}" <<'PY'
import os, sys, zipfile
src, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
for archive, method in (("python_bzip2.zip", zipfile.ZIP_BZIP2), ("python_lzma.zip", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(os.path.join(out, archive), "w", method) as z:
        for n in names:
            z.write(os.path.join(src, n), n)
PY
    made python_bzip2.zip "python3 zipfile ZIP_BZIP2" "bzip2 (method 12), an empty entry too"
    made python_lzma.zip "python3 zipfile ZIP_LZMA" "LZMA (method 14) with end marker, bit 1 set"
    sz a -tzip -mm=BZip2 "$OUT/7zz_bzip2.zip" "${files[@]}"
    made 7zz_bzip2.zip "7zz a -tzip -mm=BZip2" "bzip2 (method 12) from 7-Zip"
    z -Z bzip2 "$OUT/zip_bzip2.zip" "${files[@]}"
    made zip_bzip2.zip "zip -Z bzip2" "bzip2 (method 12) from Info-ZIP (built with BZIP2_SUPPORT); the empty entry stored"
    sz a -tzip -mm=LZMA "$OUT/7zz_lzma.zip" "${files[@]}"
    made 7zz_lzma.zip "7zz a -tzip -mm=LZMA" "LZMA (method 14) from 7-Zip: end marker written, bit 1 set (the default)"
    sz a -tzip -mm=LZMA:eos=off "$OUT/7zz_lzma_no_end_marker.zip" "${files[@]}"
    made 7zz_lzma_no_end_marker.zip "7zz a -tzip -mm=LZMA:eos=off" \
        "LZMA (method 14) without end marker, bit 1 clear: the size ends the stream"
    sz a -tzip -mm=PPMd "$OUT/7zz_ppmd.zip" "${files[@]}"
    made 7zz_ppmd.zip "7zz a -tzip -mm=PPMd" "PPMd (method 98), which JOVZip reads only to name it"
    sz a -tzip -mm=Deflate64 "$OUT/7zz_deflate64.zip" "${files[@]}"
    made 7zz_deflate64.zip "7zz a -tzip -mm=Deflate64" "Deflate64 (method 9)"
}

# --- AES and traditional encryption -------------------------------------------------------------
section_encryption() {
    sources aes
    put empty.bin ""
    put nineteen.txt "nineteen bytes long"
    put twenty.txt "twenty bytes long!!
"
    put text3k.txt "$(text 3000 secret)"
    local files=(empty.bin nineteen.txt twenty.txt text3k.txt) bits m
    for bits in 128 256; do
        for m in stored deflate; do
            local name="7zz_aes${bits}_${m}.zip" level=-mx=5
            [[ $m == stored ]] && level=-mx=0
            if random_due "$name"; then
                sz a -tzip "$level" -mem=AES$bits "-p$PASSWORD" "$OUT/$name" "${files[@]}"
            fi
            made "$name" "7zz a -tzip $level -mem=AES$bits -p$PASSWORD" \
                "AES-$bits (method 99, field 0x9901) over $m entries of 0, 19, 20 and 3000 bytes" "$PASSWORD"
        done
    done
    # 7-Zip refuses to encrypt zip entries with a non-ASCII password (E_INVALIDARG).
    local name=7zz_aes256_non_ascii_password.zip
    if [[ -e "$PEERS_DIR/$name" && $FORCE == 0 ]] ||
        sz a -tzip -mem=AES256 "-p$PASSWORD_NON_ASCII" "$OUT/$name" "${files[@]}" 2>/dev/null; then
        made "$name" "7zz a -tzip -mem=AES256 -p$PASSWORD_NON_ASCII" \
            "AES-256 with a non-ASCII password" "$PASSWORD_NON_ASCII"
    else
        not_made "$name" "7zz a -tzip -mem=AES256 -p$PASSWORD_NON_ASCII fails: 'E_INVALIDARG : One or more arguments are invalid'; 7-Zip writes zip encryption with ASCII passwords only"
    fi
    for bits in 128 256; do
        name="bsdtar_aes${bits}.zip"
        random_due "$name" && btd "$OUT/$name" --options "zip:encryption=aes$bits" --passphrase "$PASSWORD" -- "${files[@]}"
        made "$name" "bsdtar --format zip --options zip:encryption=aes$bits --passphrase $PASSWORD" \
            "AES-$bits from libarchive: streamed (bit 3, signed descriptors); the empty entry is not encrypted; AE-2 for the 19-byte entry, AE-1 from 20 bytes; version needed 20, not 51" "$PASSWORD"
    done
    name=bsdtar_zipcrypto.zip
    random_due "$name" && btd "$OUT/$name" --options zip:encryption=zipcrypt --passphrase "$PASSWORD" -- "${files[@]}"
    made "$name" "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase $PASSWORD" \
        "traditional encryption from libarchive, streamed: the check byte is the time's high byte" "$PASSWORD"

    # The same non-ASCII password through each tool's traditional encryption.
    files=(nineteen.txt text3k.txt)
    name=zip_zipcrypto_non_ascii_password.zip
    random_due "$name" && z -P "$PASSWORD_NON_ASCII" "$OUT/$name" "${files[@]}"
    made "$name" "zip -P $PASSWORD_NON_ASCII (LC_ALL=C.UTF-8)" \
        "traditional encryption, non-ASCII password: zip keys it with the bytes of its argument" "$PASSWORD_NON_ASCII"
    name=7zz_zipcrypto_non_ascii_password.zip
    if [[ -e "$PEERS_DIR/$name" && $FORCE == 0 ]] ||
        sz a -tzip -mem=ZipCrypto "-p$PASSWORD_NON_ASCII" "$OUT/$name" "${files[@]}" 2>/dev/null; then
        made "$name" "7zz a -tzip -mem=ZipCrypto -p$PASSWORD_NON_ASCII" \
            "traditional encryption, non-ASCII password from 7-Zip" "$PASSWORD_NON_ASCII"
    else
        not_made "$name" "7zz a -tzip -mem=ZipCrypto -p$PASSWORD_NON_ASCII fails: 'E_INVALIDARG : One or more arguments are invalid'; 7-Zip writes zip encryption with ASCII passwords only"
    fi
    name=bsdtar_zipcrypto_non_ascii_password.zip
    random_due "$name" && btd "$OUT/$name" --options zip:encryption=zipcrypt --passphrase "$PASSWORD_NON_ASCII" -- "${files[@]}"
    made "$name" "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase $PASSWORD_NON_ASCII" \
        "traditional encryption, non-ASCII password from libarchive" "$PASSWORD_NON_ASCII"
}

# --- File metadata: symlinks, modes, times, directories ---------------------------------------
section_metadata() {
    sources meta
    put target.txt "the link's target
"
    ln -s target.txt "$SRC/link.txt"
    touch -h -d "$STAMP" "$SRC/link.txt"
    z -y "$OUT/zip_symlink.zip" target.txt link.txt
    made zip_symlink.zip "zip -y" "a symlink entry (mode 120777, content = target text 'target.txt') after its target"
    bt "$OUT/bsdtar_symlink.zip" -- target.txt link.txt
    made bsdtar_symlink.zip "bsdtar --format zip" "a symlink entry from libarchive"

    put run.sh "#!/bin/sh
echo run
" 755
    put private.txt "for the owner only
" 600
    put public.txt "for everyone
" 644
    z "$OUT/zip_unix_modes.zip" run.sh private.txt public.txt
    made zip_unix_modes.zip "zip" \
        "host 3 (Unix) with modes 0755, 0600 and 0644 in the high half of the external attributes; 0x5455 and 0x7875 fields"
    bt "$OUT/bsdtar_unix_modes.zip" -- run.sh private.txt public.txt
    made bsdtar_unix_modes.zip "bsdtar --format zip" "the same modes from libarchive"

    put folder/file.txt "inside the folder
"
    mkdir -p "$SRC/folder/empty_sub"
    stamp_dirs
    # The directories named one by one, as -r names them: reading one moves its access time.
    z "$OUT/zip_directory_entries.zip" folder/ folder/file.txt folder/empty_sub/
    made zip_directory_entries.zip "zip folder/ folder/file.txt folder/empty_sub/ (as zip -r folder)" \
        "directory entries 'folder/' and 'folder/empty_sub/' (mode 040755, size 0, stored) beside a file"

    # The extended timestamp holds UTC; the MS-DOS time is the writer's local time.
    put utc.txt "written in New York at 12:34:56 UTC
"
    touch -d "2020-06-15 12:34:56 UTC" "$SRC/utc.txt"
    same_atimes
    (cd "$SRC" && TZ=America/New_York zip -q "$OUT/zip_timestamp_new_york.zip" utc.txt)
    made zip_timestamp_new_york.zip "TZ=America/New_York zip" \
        "the file's time is 2020-06-15 12:34:56 UTC: MS-DOS time 08:34:56 (New York summer time), 0x5455 mtime 1592224496"
    z "$OUT/zip_timestamp_utc.zip" utc.txt
    made zip_timestamp_utc.zip "TZ=UTC zip" "the same file's time written with TZ=UTC: MS-DOS time 12:34:56"
}

# --- ZIP64 and streamed entries -------------------------------------------------------------------
section_zip64() {
    sources zip64
    put - "$(text 600 piped)"
    put a.txt "$(text 300 alpha)"
    put dir/b.txt "$(text 700 bravo)"
    stamp_dirs
    same_atimes
    (cd "$SRC" && zip -q - - < ./- > "$OUT/zip_stdin_to_file.zip")
    made zip_stdin_to_file.zip "zip - - < data > out.zip" \
        "zip with data from a pipe, output seekable: entry '-', ZIP64 field in the local header (sizes 0xFFFFFFFF there), none in the central record, a ZIP64 end record and locator"
    same_atimes
    (cd "$SRC" && zip -q - - < ./- | cat > "$OUT/zip_stdin_to_pipe.zip")
    made zip_stdin_to_pipe.zip "zip - - < data | cat > out.zip" \
        "zip from a pipe to a pipe: bit 3, ZIP64 field (zeros) in the local header, a signed ZIP64 data descriptor (8-byte sizes), no ZIP64 in the central record, no ZIP64 end record"
    same_atimes
    # Directories named one by one rather than with -r: reading a directory moves its access time.
    (cd "$SRC" && zip -q - a.txt dir/ dir/b.txt | cat > "$OUT/zip_dir_to_pipe.zip")
    made zip_dir_to_pipe.zip "zip - a.txt dir/ dir/b.txt | cat > out.zip (as zip -r - a.txt dir)" \
        "files from disk to a pipe: bit 3 with signed 32-bit data descriptors, no ZIP64 at all"
    z -fz "$OUT/zip_force_zip64.zip" a.txt dir/b.txt
    made zip_force_zip64.zip "zip -fz" \
        "forced ZIP64: local field with both sizes; central field with the uncompressed size only (only it is 0xFFFFFFFF there); ZIP64 end record, 32-bit end record offset 0xFFFFFFFF"
    python3 - "$SRC" "$OUT/python_force_zip64.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for n in ("a.txt", "dir/b.txt"):
        info = zipfile.ZipInfo.from_file(os.path.join(src, n), n)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as w:
            w.write(open(os.path.join(src, n), "rb").read())
PY
    made python_force_zip64.zip "python3 zipfile: ZipFile.open(info, 'w', force_zip64=True)" \
        "forced ZIP64 from Python: local field with both sizes, central records without it (sizes fit), no ZIP64 end record; version needed stays 20"
    python3 - "$SRC" <<'PY' | cat > "$OUT/python_unseekable.zip"
import os, sys, zipfile
src = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for n in ("a.txt", "dir/b.txt"):
        z.write(os.path.join(src, n), n)
PY
    made python_unseekable.zip "python3 zipfile writing to a pipe" \
        "streamed entries: bit 3, zeros in the local header, signed 32-bit data descriptors"
    python3 - "$SRC" <<'PY' | cat > "$OUT/python_unseekable_force_zip64.zip"
import os, sys, zipfile
src = sys.argv[1]
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for n in ("a.txt", "dir/b.txt"):
        info = zipfile.ZipInfo.from_file(os.path.join(src, n), n)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as w:
            w.write(open(os.path.join(src, n), "rb").read())
PY
    made python_unseekable_force_zip64.zip "python3 zipfile to a pipe, force_zip64=True" \
        "streamed with ZIP64: bit 3, ZIP64 field in the local header, signed ZIP64 data descriptors"
    bt - -- a.txt dir/b.txt | cat > "$OUT/bsdtar_to_pipe.zip"
    made bsdtar_to_pipe.zip "bsdtar --format zip -cf - | cat" \
        "bsdtar to a pipe: streamed entries (bit 3, signed 32-bit descriptors), and the file padded with zero bytes to 10240 (tar blocking) after the end record"
    bt "$OUT/bsdtar_zip64.zip" --options zip:zip64 -- a.txt dir/b.txt
    made bsdtar_zip64.zip "bsdtar --format zip --options zip:zip64" \
        "libarchive's zip64 option: ZIP64 field in the local headers, signed ZIP64 descriptors"
}

main() {
    need zip
    need 7zz
    need bsdtar
    need python3
    section_order
    section_sfx
    section_names
    section_methods
    section_encryption
    section_metadata
    section_zip64
    python3 "$PEERS_DIR/describe.py" combine "$NOTES" "$PEERS_DIR/MANIFEST.json"
    echo "wrote MANIFEST.json; run check_peers.py to record the peers' verdicts"
}

main
