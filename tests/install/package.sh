#!/usr/bin/env bash
# Checks the Debian packages that `make package` left in BUILD: lintian
# reports nothing at warning level or above (but the one warning allowed
# below), they hold exactly the files of package.files (MULTIARCH and
# VERSION stand for the host's triplet and the package version), and,
# unpacked into a temporary folder, their vorne_pxf reports on the sample as
# the built one does, their Python package reads it, and programs build
# against their reader.
set -euo pipefail
build=${1:?usage: package.sh BUILD_DIR}
tests=$(cd "$(dirname "$0")" && pwd)
debs=("$build"/*.deb)
if [ ! -e "${debs[0]}" ]; then
    echo "no .deb in $build" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# maintscript-calls-ldconfig: CPack's own postinst and postrm (see
# cmake/package.cmake).
lintian --fail-on error,warning --tag-display-limit 0 --suppress-tags maintscript-calls-ldconfig "${debs[@]}" 2>&1 \
    | { grep -v 'running with root privileges' || true; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-deb -f "${debs[0]}" Version)
for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -c "$deb" | awk -v package="$package" '
        $1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print package, $0 }'
done | LC_ALL=C sort > "$work/files"
sed -e "s|MULTIARCH|$multiarch|g" -e "s|VERSION|$version|g" "$tests/package.files" \
    | LC_ALL=C sort | diff -u --label expected --label packaged - "$work/files"

root=$work/root
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
mkdir "$work/run"
cp "$tests/../../examples/i01f0005.pxf" "$work/run/"
status=0
(cd "$work/run" && "$root/usr/bin/vorne_pxf" >stdout 2>stderr) || status=$?
if [ $status -ne 0 ] || [ -s "$work/run/stderr" ] || ! cmp -s "$tests/../data/sample.out" "$work/run/stdout"; then
    echo "the packaged vorne_pxf: status $status, report:" >&2
    cat "$work/run/stdout" "$work/run/stderr" >&2
    exit 1
fi

# The Python package as unpacked, by Debian's python3 (the one it is built
# for), on the sample: imported from there and nowhere else.
site=$root/usr/lib/python3/dist-packages
got=$(cd "$work/run" && PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import pxf
with pxf.open("i01f0005.pxf") as f:
    image = f.read(1)
    print(pxf.__file__, f.shape, f.dtype, image[0, 0], image.sum(), f.header["text02"])')
expected="$site/pxf/__init__.py (30, 40) uint16 500 3765740 VORNE-1 wide field camera"
if [ "$got" != "$expected" ]; then
    echo "the packaged Python package on the sample: '$got', expected '$expected'" >&2
    exit 1
fi

# pxf.pc names /usr, as Debian's own do, so pkg-config drops the system
# folders.
pc=$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs pxf)
shared="-Wl,--push-state,--as-needed -lpxf -Wl,--pop-state"
if [ "$pc" != "$shared" ] && [ "$pc" != "$shared " ]; then
    echo "pkg-config --cflags --libs pxf of the package: '$pc', expected '$shared'" >&2
    exit 1
fi

for via in cmake pkg-config pkg-config-static; do
    cmake -DSOURCE="$tests/consumer" -DPREFIX="$root/usr" -DLIBDIR="lib/$multiarch" -DUNPACKED=ON \
        -DWORK="$work/consumer-$via" -DVIA=$via -DCXX=c++ \
        -DSAMPLE="$work/run/i01f0005.pxf" "-DEXPECTED=40 x 30, image 1, pixel 1: 500" \
        "-DEXPECTED_FILE=40 x 30, image 1: 500 537 ... 5617" \
        -P "$tests/consumer.cmake"
done
echo "${#debs[@]} packages: lintian clean, files as listed, vorne_pxf, the Python package and the consumers run"
