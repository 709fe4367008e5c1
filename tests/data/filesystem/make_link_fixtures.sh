#!/usr/bin/env bash
# Archives made with Info-ZIP's zip -y in which a symbolic link entry is followed by an entry
# below it: extracting them naively writes through the link. zip never writes such an archive
# from one tree; two runs over a changed tree do.
#
#   tests/data/filesystem/make_link_fixtures.sh
#
# zip_link_then_entry_below.zip    link -> ../outside, then link/evil.txt
# zip_absolute_link_then_entry_below.zip
#                                  abs -> /tmp/jovzip-link-fixture-outside, then abs/evil.txt
set -euo pipefail
export TZ=UTC LC_ALL=C
umask 022
command -v zip >/dev/null || { echo "make_link_fixtures.sh: missing tool: zip" >&2; exit 1; }
DATA_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

make() { # make ARCHIVE LINKNAME LINKTEXT
    local archive="$DATA_DIR/$1" name="$2" text="$3"
    rm -rf "$WORK/t" "$archive"
    mkdir -p "$WORK/t"
    cd "$WORK/t"
    ln -s "$text" "$name"
    touch -h -d "2020-01-02 03:04:06" "$name"
    zip -q -X -y "$archive" "$name"
    rm "$name"
    mkdir "$name"
    printf 'written through the link\n' > "$name/evil.txt"
    touch -d "2020-01-02 03:04:06" "$name/evil.txt"
    zip -q -X "$archive" "$name/evil.txt"
    cd - >/dev/null
}

make zip_link_then_entry_below.zip link ../outside
make zip_absolute_link_then_entry_below.zip abs /tmp/jovzip-link-fixture-outside
