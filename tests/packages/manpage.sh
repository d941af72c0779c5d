#!/usr/bin/env bash
# The manual page renders without a single groff or man warning, at the
# widths and in the character sets a reader is likely to have, and carries
# the version and, under COPYRIGHT, LICENSE's copyright line and licence.
# Usage: manpage.sh PAGE VERSION
set -uo pipefail
page="$1"
version="$2"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for locale in C C.UTF-8; do
    for width in 60 80 132; do
        warnings="$(MANWIDTH=$width LC_ALL=$locale man --warnings=w -l "$page" 2>&1 >/dev/null)"
        [ -z "$warnings" ] || fail "man warns at width $width in $locale:"$'\n'"$warnings"
    done
done

text="$(zcat -f "$page")"
title="$(basename "$page" .1)"
grep -q '^\.TH '"${title^^}"' 1 .*"pelikord '"${version//./\\.}"'"' <<<"$text" \
    || fail ".TH line does not carry \"pelikord $version\": $(grep '^\.TH' <<<"$text")"
if grep -n '@[A-Za-z_]*@' <<<"$text"; then fail "placeholder left in the page"; fi
copyright="$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^COPYRIGHT$/,/^[A-Z]/p' | sed 1d)"
for expected in "$(grep -m 1 '^Copyright ' "$(dirname "$0")/../../LICENSE")" "released under the MIT License"; do
    grep -qF "$expected" <<<"$copyright" || fail "the COPYRIGHT section does not say \"$expected\":"$'\n'"$copyright"
done

[ $failures -eq 0 ] && echo "manual page $title: renders cleanly, version $version"
[ $failures -eq 0 ]
