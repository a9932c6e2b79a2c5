#!/usr/bin/env bash
# Installs the package into a clean Debian 12 root and tries it there, as root:
#   scripts/clean-install.sh DEB [ROOT]
# ROOT (default /tmp/pdxscribe-clean-root) is made with debootstrap when it does not
# exist yet; it needs the network and a few minutes, and is not part of CI. Then:
# apt-get install of the package (what it pulled in is listed; recommends only
# counted), pdx setup,
# pdx listing DEMO Parts and pdxscribe (offscreen) as a new user, man pdxscribe
# and man pdx, apt-get remove and a search for any file of the package left, and
# apt-get autoremove --purge back to the packages the root had before.
set -euo pipefail
deb=$(realpath "$1")
root=${2:-/tmp/pdxscribe-clean-root}
[ "$(id -u)" -eq 0 ] || { echo "clean-install.sh: run as root" >&2; exit 2; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -q debootstrap
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
mountpoint -q "$root/dev/pts" || mount -t devpts devpts "$root/dev/pts"
trap 'umount "$root/dev/pts" "$root/proc"' EXIT
cp "$deb" "$root/tmp/pdxscribe.deb"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

step() { echo; echo "== $*"; }
step "the root before: man-db, as every Debian system has it"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q man-db >/dev/null
in_root sh -c 'dpkg-query -W -f="\${Package}\n" | sort > /tmp/before.txt; wc -l < /tmp/before.txt'

step "apt-get install ./pdxscribe.deb: the number of packages it would bring with recommends"
in_root apt-get install -s -q /tmp/pdxscribe.deb | grep -c '^Inst' || true
step "apt-get install --no-install-recommends ./pdxscribe.deb: the packages it brought, and their number"
in_root apt-get install -y -q --no-install-recommends /tmp/pdxscribe.deb >/dev/null
in_root sh -c 'dpkg-query -W -f="\${Package}\n" | sort | comm -13 /tmp/before.txt - | tr "\n" " "; echo'
in_root sh -c 'dpkg-query -W -f="\${Package}\n" | sort | comm -13 /tmp/before.txt - | wc -l'

step "as a new user: pdx setup, pdx listing DEMO Parts, pdxscribe offscreen"
in_root sh -c 'userdel -r tryout 2>/dev/null; useradd -m tryout'
in_root su - tryout -c 'pdx --version && pdxscribe --version && pdx setup && pdx listing DEMO Parts | grep -c "pNewDef->Name" &&
    QT_QPA_PLATFORM=offscreen timeout 5 pdxscribe 2>/dev/null; echo "pdxscribe: $? (124: still running when stopped)"'

step "man pdxscribe, man pdx"
in_root sh -c 'MANWIDTH=80 man pdxscribe | head -4; MANWIDTH=80 man pdx | head -4'

step "apt-get remove pdxscribe: files of the package left"
in_root sh -c 'dpkg -L pdxscribe > /tmp/files.txt; apt-get remove -y -q pdxscribe >/dev/null;
    n=0; while read -r f; do [ -f "$f" ] || [ -L "$f" ] && { echo "left: $f"; n=$((n + 1)); }; done < /tmp/files.txt; echo "$n left"'

step "apt-get autoremove --purge: packages that differ from before"
in_root apt-get autoremove --purge -y -q >/dev/null
in_root sh -c 'dpkg-query -W -f="\${Package}\n" | sort | comm -3 /tmp/before.txt - | wc -l'
