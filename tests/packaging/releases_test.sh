#!/usr/bin/env bash
# The change log and the AppStream releases are made from one list of every release, newest
# first; a line that is none of its forms stops the build. Usage: releases_test.sh RELEASES.cmake
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$work/releases" <<'EOF_RELEASES'
# comment

0.2.0 2027-02-03
- Aliases of your own: pdx alias add, remove and show, with a change whose
  text goes on over a second line to show how it is wrapped in the change log.
- Names with <tags> & ampersands.
0.1.0 2026-12-18
- First release.
EOF_RELEASES
cmake -DRELEASES="$work/releases" -DOUT_DIR="$work" -P "$script" || fail "cmake -P failed"

[ "$(cat "$work/newest")" = "0.2.0 2027-02-03" ] || fail "newest: $(cat "$work/newest")"
expected_changelog='pdxscribe (0.2.0) unstable; urgency=medium

  * Aliases of your own: pdx alias add, remove and show, with a change whose
    text goes on over a second line to show how it is wrapped in the change
    log.
  * Names with <tags> & ampersands.

 -- Someone <someone@example.org>  Wed, 03 Feb 2027 12:00:00 +0000

pdxscribe (0.1.0) unstable; urgency=medium

  * First release.

 -- Someone <someone@example.org>  Fri, 18 Dec 2026 12:00:00 +0000'
[ "$(cat "$work/changelog")" = "$expected_changelog" ] || fail "changelog:
$(cat "$work/changelog")"
grep -c '<release version=' "$work/releases.xml" | grep -qx 2 || fail "two releases in the metainfo"
grep -q '<release version="0.1.0" date="2026-12-18">' "$work/releases.xml" || fail "the older release in the metainfo"
grep -q '<li>Names with &lt;tags&gt; &amp; ampersands.</li>' "$work/releases.xml" || fail "escaped text in the metainfo"
# The result is well-formed XML.
{ echo "<releases>"; cat "$work/releases.xml"; echo "</releases>"; } > "$work/wrapped.xml"
python3 -c "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])" "$work/wrapped.xml" || fail "the metainfo releases are no XML"

# A line of no known form, or a release without changes, stops it.
for bad in $'0.3 2027-01-01\n- x' $'0.3.0 2027-01-01' $'0.3.0 2027-01-01\nchanged things'; do
  printf '%s\n' "$bad" > "$work/bad"
  if cmake -DRELEASES="$work/bad" -DOUT_DIR="$work" -P "$script" >/dev/null 2>&1; then fail "accepted: $bad"; fi
done

if [ "$failures" -ne 0 ]; then echo "$failures release cases failed"; exit 1; fi
echo "every release case passed"
