#!/usr/bin/env bash
# Makes the AES (WinZip AE-x) fixtures in this folder with real tools.
#
#   tests/data/aes/make_aes_fixtures.sh            makes the fixtures that are missing
#   tests/data/aes/make_aes_fixtures.sh --force    remakes them
#
# The salts are random, so every run gives other bytes; existing fixtures are kept unless
# --force is given. The contents and the password are fixed, and test_aes_interop.cpp knows them:
#   hello.txt   "Hello, AES world!\n"                                 (18 bytes: AE-2 in bsdtar)
#   fox.txt     "The quick brown fox jumps over the lazy dog.\n" x 4 (180 bytes: AE-1 in bsdtar)
#   password    jovzip-aes
#
#   aes256_stored_7zz.zip             7zz -mem=AES256 -mx=0: stored, AE-2 for both entries
#                                     (7-Zip writes CRC 0 whatever the size)
#   aes128_deflate_bsdtar_descriptor.zip
#                                     bsdtar zip:encryption=aes128: deflate, data descriptors,
#                                     AE-1 with its CRC for fox.txt, AE-2 for hello.txt
#   aes256_bzip2_7zz.zip, aes256_lzma_7zz.zip
#                                     7zz -mem=AES256 -mm=BZip2 / -mm=LZMA: the real method (12,
#                                     14) in the 0x9901 field, AE-2
set -euo pipefail
export TZ=UTC LC_ALL=C
umask 022

DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FORCE=0
[[ "${1:-}" == "--force" ]] && FORCE=1
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PASSWORD=jovzip-aes

need() { command -v "$1" >/dev/null || { echo "make_aes_fixtures.sh: missing tool: $1" >&2; exit 1; }; }
wanted() { [[ $FORCE == 1 || ! -e "$DIR/$1" ]]; }

mkdir -p "$WORK/src"
printf 'Hello, AES world!\n' > "$WORK/src/hello.txt"
for _ in 1 2 3 4; do printf 'The quick brown fox jumps over the lazy dog.\n'; done > "$WORK/src/fox.txt"
chmod 644 "$WORK/src"/*
touch -d "2020-01-02 03:04:06" "$WORK/src"/*

if wanted aes256_stored_7zz.zip; then
    need 7zz
    rm -f "$DIR/aes256_stored_7zz.zip"
    (cd "$WORK/src" && 7zz a -tzip -mem=AES256 -mx=0 -p"$PASSWORD" "$DIR/aes256_stored_7zz.zip" hello.txt fox.txt >/dev/null)
    echo "made aes256_stored_7zz.zip"
fi

if wanted aes128_deflate_bsdtar_descriptor.zip; then
    need bsdtar
    rm -f "$DIR/aes128_deflate_bsdtar_descriptor.zip"
    (cd "$WORK/src" && bsdtar --format zip --options zip:encryption=aes128 --passphrase "$PASSWORD" \
        -cf "$DIR/aes128_deflate_bsdtar_descriptor.zip" hello.txt fox.txt)
    echo "made aes128_deflate_bsdtar_descriptor.zip"
fi

for method in bzip2 lzma; do
    name="aes256_${method}_7zz.zip"
    if wanted "$name"; then
        need 7zz
        rm -f "$DIR/$name"
        case $method in bzip2) mm=BZip2 ;; lzma) mm=LZMA ;; esac
        (cd "$WORK/src" && 7zz a -tzip -mem=AES256 -mm=$mm -p"$PASSWORD" "$DIR/$name" hello.txt fox.txt >/dev/null)
        echo "made $name"
    fi
done
