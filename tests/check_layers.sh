#!/usr/bin/env bash
# The layering of the sources, checked by their includes: each folder of src/ includes only
# its own layer and those below (common -> foundation -> staging -> format, codec, crypto, filesystem ->
# pipeline -> entry -> archive -> api); only src/api/ includes the handle and free-function headers; the exported
# headers include nothing of src/; the tool and the benchmark use the public API alone, the
# fuzz targets that and the documented internal headers. And every failure comes from the error
# catalogue: no raise under src/ is given a literal string.
#   tests/check_layers.sh [REPOSITORY_ROOT]
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root" || exit 2
failures=0

allowed_below() {
    case $1 in
        foundation) echo "" ;;
        staging) echo "foundation" ;;
        format | codec | crypto | filesystem) echo "foundation staging" ;;
        pipeline) echo "foundation staging format codec crypto filesystem" ;;
        entry) echo "foundation staging format codec crypto filesystem pipeline" ;;
        archive) echo "foundation staging format codec crypto filesystem pipeline entry" ;;
        api) echo "foundation staging format codec crypto filesystem pipeline entry archive" ;;
        *) echo "?" ;;
    esac
}

for dir in src/*/; do
    layer=$(basename "$dir")
    allowed=" $(allowed_below "$layer") "
    while IFS=: read -r file line target; do
        [ -n "$file" ] || continue
        if [[ "$allowed" != *" $target "* ]]; then
            echo "layering: $file:$line includes src/$target/ (src/$layer/ may use: ${allowed//  / })"
            failures=$((failures + 1))
        fi
    done < <(grep -rnoE '#include "\.\./[a-z]+/' "$dir" | sed -E 's|#include "\.\./([a-z]+)/|\1|')
done

while IFS= read -r hit; do
    echo "layering: $hit (only src/api/ includes the handles and free functions)"
    failures=$((failures + 1))
done < <(grep -rnE '#include [<"](jovzip/)?(jovzipfunctions|JOVZipHandles|jovzip)\.h[>"]' src --include='*.h' --include='*.cpp' | grep -v '^src/api/')

while IFS= read -r hit; do
    echo "layering: $hit (an exported header includes the sources)"
    failures=$((failures + 1))
done < <(grep -rnE '#include "\.\./|#include "(src|foundation|staging|format|codec|crypto|filesystem|pipeline|entry|archive|api)/' include)

# Measurements of a bare primitive (bench/*_throughput.cpp) may reach the codec and crypto layers
# below the pipelines; everything else in the benchmark goes through the public API.
while IFS= read -r hit; do
    echo "layering: $hit (the tool and the benchmark use the public API only)"
    failures=$((failures + 1))
done < <(grep -rnE '#include "(foundation|staging|format|codec|crypto|filesystem|pipeline|entry|archive|api)/' examples bench |
         grep -vE '^bench/[a-z0-9_]+_throughput\.cpp:[0-9]+:#include "(codec|crypto)/')

# fuzz_codecs feeds arbitrary bytes to the codecs themselves: their headers are its interface.
while IFS= read -r hit; do
    echo "layering: $hit (the fuzz targets use the public API and documented internal headers only)"
    failures=$((failures + 1))
done < <(grep -rnE '#include "(foundation|staging|format|codec|crypto|filesystem|pipeline|entry|archive|api)/' fuzz | grep -vE '"(api/JOVZipInternal\.h|codec/[A-Za-z0-9]+\.h)"')

# Whole calls, across lines: raise...( ... ) with balanced parentheses.
while IFS= read -r hit; do
    echo "catalogue: $hit (a raise with a literal string; give it a kind of the catalogue)"
    failures=$((failures + 1))
done < <(find src -name '*.cpp' -o -name '*.h' | sort | xargs perl -0777 -ne '
    while (/\braise\w*\s*(\(((?:[^()]++|(?1))*)\))/g) {
        my $call = $&;
        next unless $2 =~ /"/;
        $call =~ s/\s+/ /g;
        print "$ARGV: $call\n";
    }')

if [ "$failures" -ne 0 ]; then
    echo "layering: $failures finding(s) against the layers and the catalogue"
    exit 1
fi
echo "layering: every include follows the layers; every raise takes a kind of the catalogue"
