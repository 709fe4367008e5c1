#!/usr/bin/env bash
# Writes fuzz_load's seeds of the methods read but not written: Deflate64 by 7-Zip, xz and
# zstd entries put together here (no installed tool writes them into a zip), one small text each.
#   fuzz/make_method_seeds.sh      (needs 7zz, python3, zstd)
set -euo pipefail
out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus/fuzz_load
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in $(seq 1 200); do printf 'hello hello hello deflate64 world\n'; done > t.txt
7zz a -tzip -mm=Deflate64 "$out/method_deflate64_7zz.zip" t.txt > /dev/null
python3 - "$out" <<'PY'
import lzma, struct, subprocess, sys, zlib
out = sys.argv[1]
data = open('t.txt', 'rb').read()
def zip_of(name, method, stored, content):
    crc = zlib.crc32(content) & 0xffffffff
    n = name.encode()
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0x21, crc, len(stored), len(content), len(n), 0) + n + stored
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, method, 0, 0x21, crc, len(stored), len(content),
                          len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end
open(out + '/method_xz.zip', 'wb').write(zip_of('t.txt', 95, lzma.compress(data, format=lzma.FORMAT_XZ), data))
zstd = subprocess.run(['zstd', '-q', '-c', '-19'], input=data, capture_output=True, check=True).stdout
open(out + '/method_zstd.zip', 'wb').write(zip_of('t.txt', 93, zstd, data))
PY
