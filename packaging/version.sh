#!/bin/sh
# The package version, decided here only: the nearest tag as `git describe` gives it (a
# leading "v" dropped, commits since the tag as "+N.gHASH"), else 0.DATE.TIME of the last
# commit in UTC, so tagged releases sort above every untagged build.
cd "$(dirname "$0")/.." || exit 1
if described=$(git describe --tags 2>/dev/null); then
    printf '%s\n' "$described" | sed -e 's/^v//' -e 's/-\([0-9]*\)-g\([0-9a-f]*\)$/+\1.g\2/'
elif stamp=$(TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d.%H%M%S 2>/dev/null) && [ -n "$stamp" ]; then
    echo "0.$stamp"
else
    echo "0.$(date -u +%Y%m%d.%H%M%S)"
fi
