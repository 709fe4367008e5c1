#!/usr/bin/env bash
# Makes the fixture archives in tests/data with real tools.
#
#   tests/data/make_fixtures.sh            makes the fixtures that are missing
#   tests/data/make_fixtures.sh --force    remakes every fixture
#
# Deterministic where the tools allow it: fixed contents, modes and dates, TZ=UTC, and no extra
# fields (zip -X). Archives made with zip -P still differ from run to run, because zip draws the
# 12-byte encryption header from a random source; that is why existing fixtures are kept unless
# --force is given, so running the script again changes nothing.
#
# Layout: one section function per fixture group, each listed in main at the bottom. A section
# writes its source files with `put`, builds archives with `zip_into` and makes only the fixtures
# that `wanted` says are due.
set -euo pipefail
export TZ=UTC LC_ALL=C
umask 022

DATA_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FORCE=0
[[ "${1:-}" == "--force" ]] && FORCE=1
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
STAMP="2020-01-02 03:04:06"

need() { command -v "$1" >/dev/null || { echo "make_fixtures.sh: missing tool: $1" >&2; exit 1; }; }

# wanted NAME: whether fixture NAME is to be made now.
wanted() { [[ $FORCE == 1 || ! -e "$DATA_DIR/$1" ]]; }

# fresh_sources: an empty source tree for the next section.
fresh_sources() { rm -rf "$WORK/src"; mkdir -p "$WORK/src"; }

# put PATH CONTENT: a source file with fixed content, mode and date.
put() {
    local path="$WORK/src/$1"
    mkdir -p "$(dirname "$path")"
    printf '%s' "$2" > "$path"
    chmod 644 "$path"
    touch -d "$STAMP" "$path"
}

# zip_into NAME ZIP-ARGS...: runs zip -X -q in the source tree, adding to $WORK/NAME (so several
# calls build one archive step by step). `install_fixture NAME` then moves it into tests/data.
zip_into() {
    local name="$1"
    shift
    (cd "$WORK/src" && zip -X -q "$WORK/$name" "$@")
}
install_fixture() {
    mv -f "$WORK/$1" "$DATA_DIR/$1"
    echo "made $1"
}

# --- Detection: archives whose first local header is plain or encrypted --------------------
section_detection() {
    fresh_sources
    put a.txt "first entry of the detection fixtures
"
    put b.txt "second entry, encrypted in detect_encrypted_later.zip
"
    if wanted detect_plain.zip; then
        zip_into detect_plain.zip a.txt b.txt
        install_fixture detect_plain.zip
    fi
    if wanted detect_encrypted_first.zip; then
        zip_into detect_encrypted_first.zip -P secret a.txt b.txt
        install_fixture detect_encrypted_first.zip
    fi
    if wanted detect_encrypted_later.zip; then
        # zip appends new entries after the existing ones: a.txt plain first, b.txt encrypted.
        zip_into detect_encrypted_later.zip a.txt
        zip_into detect_encrypted_later.zip -P secret b.txt
        install_fixture detect_encrypted_later.zip
    fi
}

# --- Traditional encryption: the stored bytes of one entry written by zip -P ----------------
# zipcrypto_infozip_plain.txt   the original file
# zipcrypto_infozip_entry.bin   the entry's stored bytes (12-byte encryption header + encrypted
#                               raw deflate data), cut out of the archive
# zipcrypto_infozip_entry.txt   key=value lines: flags, method, dostime, crc of the entry
section_zipcrypto_entry() {
    wanted zipcrypto_infozip_entry.bin || return 0
    need python3
    fresh_sources
    python3 - "$WORK/src/plain.txt" <<'PY'
import sys
words = ["zip ", "archive ", "entry ", "deflate ", "the ", "of ", "data\n", "stored "]
text = "".join(words[(i * 7 + i // 3) % len(words)] for i in range(600))
open(sys.argv[1], "w").write(text)
PY
    chmod 644 "$WORK/src/plain.txt"
    touch -d "$STAMP" "$WORK/src/plain.txt"
    zip_into zipcrypto.zip -P secret plain.txt
    cp "$WORK/src/plain.txt" "$DATA_DIR/zipcrypto_infozip_plain.txt"
    python3 - "$WORK/zipcrypto.zip" "$DATA_DIR" <<'PY'
import struct, sys, zipfile
archive, out = sys.argv[1], sys.argv[2]
info = zipfile.ZipFile(archive).getinfo("plain.txt")
raw = open(archive, "rb").read()
sig, _, flags, method, dostime, _, _, _, _, nlen, xlen = struct.unpack_from("<IHHHHHIIIHH", raw, info.header_offset)
assert sig == 0x04034B50 and flags & 1
start = info.header_offset + 30 + nlen + xlen
open(out + "/zipcrypto_infozip_entry.bin", "wb").write(raw[start:start + info.compress_size])
with open(out + "/zipcrypto_infozip_entry.txt", "w") as f:
    f.write("flags=%d\nmethod=%d\ndostime=%d\ncrc=%d\n" % (flags, method, dostime, info.CRC))
PY
    echo "made zipcrypto_infozip_entry.bin"
}

main() {
    need zip
    section_detection
    section_zipcrypto_entry
}

main
