#!/usr/bin/env bash
# Prepares a cross build for s390x (most significant byte first) on a
# Debian host, as root: the cross compiler and qemu from apt, and the s390x
# libf2c and GoogleTest packages unpacked into ROOT.  Installing those with
# apt would fail (their s390x libc cannot match the host's), and forcing
# dpkg would leave apt broken, so they are only unpacked.
set -euo pipefail
root=${1:?usage: s390x-setup.sh ROOT}

updated=false
update() {
    if ! $updated; then
        apt-get -o DPkg::Lock::Timeout=600 update
        updated=true
    fi
}

if ! dpkg --print-foreign-architectures | grep -qx s390x; then
    dpkg --add-architecture s390x
    update
fi
missing=""
for p in g++-s390x-linux-gnu qemu-user; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
    update
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $missing
fi

if [ -e "$root/usr/lib/s390x-linux-gnu/libf2c.so" ] && [ -e "$root/usr/lib/s390x-linux-gnu/libgtest.a" ]; then
    exit 0
fi
debs=$(mktemp -d)
chown _apt "$debs" 2>/dev/null || true
packages="libf2c2:s390x libf2c2-dev:s390x libgtest-dev:s390x"
if ! (cd "$debs" && apt-get download $packages); then
    update
    (cd "$debs" && apt-get download $packages)
fi
mkdir -p "$root"
for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
rm -rf "$debs"
