#!/usr/bin/env bash
# cmake --install puts the jovzip tool, its man page and its bash completion under the prefix,
# and the installed tool runs on the installed libraries.
#   tests/examples/check_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/jovzip-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > /dev/null
tool=$(find "$prefix" -path '*/bin/jovzip' -type f | head -n 1)
[ -n "$tool" ] && [ -x "$tool" ] || fail "no bin/jovzip under the prefix"
page=$(find "$prefix" -path '*/man1/jovzip.1' -type f | head -n 1)
[ -n "$page" ] || fail "no man1/jovzip.1 under the prefix"
completion=$(find "$prefix" -path '*/bash-completion/completions/jovzip' -type f | head -n 1)
[ -n "$completion" ] || fail "no bash completion under the prefix"

# The installed tool, not the build tree's libraries: the build folder is out of its reach.
ldd "$tool" | grep -q "$build" && fail "the installed jovzip loads libraries from the build tree: $(ldd "$tool" | grep "$build")"
version=$("$tool" --version) || fail "the installed jovzip does not run"
case $version in jovzip\ *) ;; *) fail "jovzip --version printed: $version" ;; esac
work="$prefix/work"
mkdir -p "$work/in"
printf 'installed\n' > "$work/in/a.txt"
"$tool" create "$work/a.zip" -C "$work/in" . > /dev/null || fail "the installed jovzip cannot create an archive"
[ "$("$tool" extract -p "$work/a.zip" a.txt)" = installed ] || fail "the installed jovzip extracts something else"

bash -n "$completion" || fail "the bash completion does not parse"
if command -v man > /dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null || true)
    [ -z "$warnings" ] || fail "man -l warns about jovzip.1: $warnings"
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2> /dev/null)
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS PASSWORDS "EXIT STATUS"; do
        grep -q "^$section" <<< "$rendered" || fail "the man page has no $section section"
    done
    # Every command the tool knows is on the page.
    for command in create add update delete extract test list; do
        grep -q "jovzip $command" <<< "$rendered" || fail "the man page does not show jovzip $command"
    done
else
    echo "check_install: man is not installed; the page was not rendered"
fi
echo "check_install: passed ($tool)"
