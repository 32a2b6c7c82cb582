#!/usr/bin/env bash
# Instruction counts under callgrind, which do not depend on machine noise:
# one whole run of the program, of the floor and, with --earlier NAME PATH,
# of an earlier program on two 600 x 600 32-bit images, and the instructions
# per pixel of the decode loop.
set -euo pipefail
build=${1:?usage: instructions.sh BUILD_DIR [--earlier NAME PATH]}
earlier_name=${3:-}
earlier=${4:+$(realpath "$4")}
limit=2250000
pixels=$((2 * 600 * 600))

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_pxf" --write-input "$dir/i01f0005.pxf" 32

count() { # count OUTFILE [callgrind options] PROGRAM
    local out=$1; shift
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1)
    awk '/^summary:/ { print $2 }' "$out"
}
program=$(count "$dir/program.out" "$(realpath "$build/vorne_pxf/vorne_pxf")")
floor=$(count "$dir/floor.out" "$(realpath "$build/bench/floor_pxf")")
# The reader's decode loop as the benchmark links it: valgrind 3.19 finds no
# symbols in vorne_pxf, whose 2 MiB-aligned arrays have a load segment of
# their own without file contents.
decode=$(count "$dir/decode.out" --toggle-collect='*decode_pixels*' "$(realpath "$build/bench/bench_pxf")" \
    --read-input i01f0005.pxf)

echo "instructions, whole run of vorne_pxf:  $program (target $limit or less)"
echo "instructions, whole run of the floor:  $floor"
if [ -n "$earlier" ]; then
    echo "instructions, whole run of $earlier_name:    $(count "$dir/earlier.out" "$earlier")"
fi
awk -v d="$decode" -v p="$pixels" 'BEGIN { printf "decode loop: %d instructions, %.2f per pixel\n", d, d / p }'

# pxf check -j 1 over 1,000 headers that repeat their values, the night of
# bench_pxf_check (the tests' default header, 600 x 600 u16, two images).
night="$dir/night"
mkdir "$night"
{
    printf 'PXF test file\ninstrument = TEST CAMERA\nrun = 12\nframe = 7\nobserver = tester\ncount = 6\n'
    printf 'bin x = 8\nbin y = 9\nexposure = 1.5\ntemperature = -20.0\nwidth = 600\nheight = 600\n--- optics ---\n'
      for n in $(seq 14 24); do printf "r%d = %d.0\n" "$n" "$n"; done
    printf 'filter = V\nr26 = 26.0\nr27 = 27.0\nr28 = 28.0\ndate = 2026-12-01\nr30 = 30.0\nsequence = 31\n'
    printf 'r32 = 32.0\nsite = lab\nr34 = 34.0\nr35 = 35.0\nr36 = 36.0\npixel type = u16\n'
} >"$dir/header"
truncate -s 4100 "$dir/header"
for n in $(seq -w 0 999); do
    cp "$dir/header" "$night/f$n.pxf"
    truncate -s $((4100 + 2 * 600 * 600 * 2)) "$night/f$n.pxf"
done
check=$(count "$dir/check.out" "$(realpath "$build/pxf/pxf")" check -j 1 night)
echo "instructions, pxf check -j 1 of 1,000 repeating headers: $check"
if [ "$program" -gt "$limit" ]; then
    echo "instruction target MISSED"
    exit 1
fi
echo "instruction target met"
