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
if [ "$program" -gt "$limit" ]; then
    echo "instruction target MISSED"
    exit 1
fi
echo "instruction target met"
