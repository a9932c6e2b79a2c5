#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: scripts/check-package.sh DEB.
# Lintian, desktop-file-validate and appstreamcli on what it installs, the files
# it must hold, the same version from both programs and the package, no path of
# the build or source folder in any file, and the installed programs working from
# the unpacked tree on their own. Prints one line a check; exits 1 when any failed.
set -uo pipefail
deb=$(realpath "$1")
src=$(realpath "$(dirname "$0")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check NAME COMMAND...: runs the command, its output kept for a failure
    local name=$1
    shift
    if out=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "ok:     $name"
    else
        failed=$((failed + 1))
        echo "FAILED: $name"
        printf '%s\n' "$out" | sed 's/^/    /'
    fi
}

dpkg-deb -x "$deb" "$work/root"
root=$work/root
version=$(dpkg-deb -f "$deb" Version)

# Lintian: no error and no warning. What is left at the level of information is
# explained in the README.
check "lintian" lintian --fail-on error,warning "$deb"

check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/pdxscribe.desktop"

# The component id is the program's plain name, as the desktop file's, not a
# reverse domain name: the project has no domain of its own to build one from.
appstream() {
    local out
    out=$(appstreamcli validate --no-net --no-color "$root/usr/share/metainfo/pdxscribe.metainfo.xml" 2>&1)
    printf '%s\n' "$out"
    ! printf '%s\n' "$out" | grep -E '^[EW]:' | grep -v 'cid-desktopapp-is-not-rdns' | grep -q .
}
check "appstreamcli validate" appstream

files() {
    local missing=0 f
    for f in usr/bin/pdx usr/bin/pdxscribe usr/share/applications/pdxscribe.desktop \
             usr/share/metainfo/pdxscribe.metainfo.xml usr/share/icons/hicolor/scalable/apps/pdxscribe.svg \
             usr/share/man/man1/pdx.1.gz usr/share/man/man1/pdxscribe.1.gz \
             usr/share/bash-completion/completions/pdx usr/share/pdxscribe/banner.bmp \
             usr/share/pdxscribe/config_banner.bmp usr/share/doc/pdxscribe/copyright \
             usr/share/doc/pdxscribe/changelog.gz; do
        [ -f "$root/$f" ] || { echo "missing: /$f"; missing=1; }
    done
    for size in 16 22 24 32 48 64 128 256; do
        f=usr/share/icons/hicolor/${size}x${size}/apps/pdxscribe.png
        if [ ! -f "$root/$f" ]; then
            echo "missing: /$f"; missing=1
        elif ! file -b "$root/$f" | grep -q "PNG image data, $size x $size,"; then
            echo "/$f: $(file -b "$root/$f")"; missing=1
        fi
    done
    return $missing
}
check "the installed files" files

versions() {
    local a b
    a=$("$root/usr/bin/pdx" --version) && b=$("$root/usr/bin/pdxscribe" --version) || return 1
    echo "package $version; $a; $b"
    [ "$a" = "pdx $version" ] && [ "$b" = "pdxscribe $version" ]
}
check "one version: package, pdx --version, pdxscribe --version" versions

# An installed program must not reach back into the folders it was made in.
no_build_paths() {
    ! grep -rlF -e "$src" -e "$(dirname "$deb")" "$root"
}
check "no build or source path in the package" no_build_paths

manpages() {
    local page out rc=0
    for page in "$root"/usr/share/man/man1/*.1.gz; do
        out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$out" ] || { echo "$(basename "$page"): $out"; rc=1; }
    done
    return $rc
}
check "the manual pages render without warnings" manpages

# The licence, in the machine-readable form; every release of packaging/releases in the
# change log and the metainfo; the manual pages dated with the newest release's day.
releases_file=$src/packaging/releases
newest_date=$(grep -m1 -E '^[0-9]+\.[0-9]+\.[0-9]+ ' "$releases_file" | cut -d' ' -f2)
release_count=$(grep -cE '^[0-9]+\.[0-9]+\.[0-9]+ ' "$releases_file")
licence() {
    local c=$root/usr/share/doc/pdxscribe/copyright
    head -n1 "$c" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || { echo "copyright: no Format line"; return 1; }
    grep -qx 'License: Expat' "$c" || { echo "copyright: no License: Expat"; return 1; }
    grep -q '<project_license>MIT</project_license>' "$root/usr/share/metainfo/pdxscribe.metainfo.xml" || { echo "metainfo: no MIT"; return 1; }
}
check "the MIT licence in the copyright file and the metainfo" licence
releases() {
    local in_log in_meta page th rc=0
    in_log=$(zcat "$root/usr/share/doc/pdxscribe/changelog.gz" | grep -c '^pdxscribe (')
    in_meta=$(grep -c '<release version=' "$root/usr/share/metainfo/pdxscribe.metainfo.xml")
    echo "releases: $release_count listed, $in_log in the change log, $in_meta in the metainfo"
    [ "$in_log" -eq "$release_count" ] && [ "$in_meta" -eq "$release_count" ] || rc=1
    for page in "$root"/usr/share/man/man1/*.1.gz; do
        th=$(zcat "$page" | grep -m1 '^\.TH')
        echo "$(basename "$page"): $th"
        [[ "$th" == *"\"$newest_date\" \"pdxscribe $version\""* ]] || rc=1
    done
    return $rc
}
check "every release in the change log and metainfo; the manual pages dated $newest_date" releases

# The debug symbols: a -dbgsym package beside this one, holding each program's symbols
# under the build id the stripped program carries.
debug_symbols() {
    local ddeb rc=0 prog id
    ddeb=$(ls "$(dirname "$deb")"/pdxscribe-dbgsym_"$version"_*.ddeb 2>/dev/null | head -n1)
    [ -n "$ddeb" ] || { echo "no pdxscribe-dbgsym_${version}_*.ddeb beside the package"; return 1; }
    dpkg-deb -x "$ddeb" "$work/dbg"
    out=$(lintian --fail-on error,warning "$ddeb" 2>&1) || { echo "lintian on $(basename "$ddeb"):"; echo "$out"; rc=1; }
    if dpkg-deb -I "$ddeb" md5sums | grep -q '  /'; then echo "md5sums names absolute paths"; rc=1; fi
    for prog in pdx pdxscribe; do
        id=$(file -b "$root/usr/bin/$prog" | grep -o 'BuildID\[sha1\]=[0-9a-f]*' | cut -d= -f2)
        [ -n "$id" ] || { echo "$prog: no build id"; rc=1; continue; }
        if file -b "$root/usr/bin/$prog" | grep -q 'with debug_info'; then echo "$prog: not stripped"; rc=1; fi
        local sym=$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
        if [ ! -f "$sym" ]; then echo "$prog: no $sym"; rc=1; continue; fi
        file -b "$sym" | grep -q 'with debug_info' || { echo "$prog: $sym holds no debug info"; rc=1; }
    done
    return $rc
}
check "debug symbols in pdxscribe-dbgsym, found by build id" debug_symbols

# pdx loads libpq itself, when export --connect connects: the package names it, and neither
# program links it or what it brings (TLS, Kerberos, LDAP), which would be loaded at every start.
libpq_at_need() {
    local depends prog linked rc=0
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    printf '%s\n' "$depends" | tr ',' '\n' | grep -qE '^ *libpq5( |$)' || { echo "no libpq5 in Depends"; rc=1; }
    for prog in pdx pdxscribe; do
        linked=$(ldd "$root/usr/bin/$prog" | grep -oE '^\s*(libpq|libssl|libcrypto|libkrb5|libgssapi_krb5|libldap)[^ ]*' | tr -d '\t' | tr '\n' ' ')
        [ -z "$linked" ] || { echo "$prog links $linked"; rc=1; }
    done
    return $rc
}
check "libpq5 in Depends; neither program links libpq" libpq_at_need

# pdx carries its C++ runtime, so that a run does not pay for loading it.
pdx_own_runtime() {
    local needed
    needed=$(readelf -d "$root/usr/bin/pdx" | grep -oE 'lib(stdc\+\+|gcc_s)\.so[^]]*' | tr '\n' ' ')
    echo "pdx needs: $(readelf -d "$root/usr/bin/pdx" | grep -oE '\[lib[^]]*' | tr -d '[' | tr '\n' ' ')"
    [ -z "$needed" ] || { echo "pdx links $needed"; return 1; }
}
check "pdx links the C++ runtime in" pdx_own_runtime

# The unpacked programs, in a home of their own, with this folder out of reach.
run_installed() {
    local home=$work/home
    mkdir -p "$home"
    cd "$work" || return 1
    env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" LC_ALL=C.UTF-8 pdx setup || return 1
    env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" LC_ALL=C.UTF-8 pdx listing DEMO Parts >"$work/listing" || return 1
    grep -q 'CreateTable' "$work/listing" || { echo "no CreateTable in the listing"; return 1; }
    # The window program starts and keeps running until it is stopped.
    env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" QT_QPA_PLATFORM=offscreen \
        timeout 3 pdxscribe
    [ $? -eq 124 ] || { echo "pdxscribe ended by itself"; return 1; }
}
check "pdx setup, pdx listing DEMO Parts and pdxscribe from the package" run_installed

if [ "$failed" -eq 0 ]; then
    echo "package checks: all $passed good"
else
    echo "package checks: $failed of $((passed + failed)) FAILED"
    exit 1
fi
