#!/usr/bin/env bash
# Instruction counts under callgrind, which do not depend on machine noise:
# one whole run of the program and of the baseline on two 600 x 600 32-bit
# images, and the instructions per pixel of the decode loop.
set -euo pipefail
build=${1:?usage: instructions.sh BUILD_DIR}
limit=2500000
pixels=$((2 * 600 * 600))

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_pxf" --write-input "$dir/i01f0005.pxf" 32

count() { # count OUTFILE [callgrind options] PROGRAM
    local out=$1; shift
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1)
    awk '/^summary:/ { print $2 }' "$out"
}
program=$(count "$dir/program.out" "$(realpath "$build/vorne_pxf")")
baseline=$(count "$dir/baseline.out" "$(realpath "$build/bench/baseline_pxf")")
decode=$(count "$dir/decode.out" --toggle-collect='*decode_chunk*' "$(realpath "$build/vorne_pxf")")

echo "instructions, whole run of vorne_pxf:  $program (target $limit or less)"
echo "instructions, whole run of baseline:   $baseline"
awk -v d="$decode" -v p="$pixels" 'BEGIN { printf "decode loop: %d instructions, %.2f per pixel\n", d, d / p }'
if [ "$program" -gt "$limit" ]; then
    echo "instruction target MISSED"
    exit 1
fi
echo "instruction target met"
