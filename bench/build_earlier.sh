#!/usr/bin/env bash
# build_earlier.sh COMMIT DIR: builds vorne_pxf as COMMIT had it into
# DIR/vorne_pxf, with that commit's own build files, for make bench to run
# beside the current program.  Kept while DIR/commit names the same commit.
# A clone without COMMIT in its history builds nothing.
set -euo pipefail
commit=${1:?usage: build_earlier.sh COMMIT DIR}
dir=${2:?usage: build_earlier.sh COMMIT DIR}

if ! hash=$(git rev-parse -q --verify "$commit^{commit}"); then
    echo "bench: $commit is not in this clone's history; no earlier program to run beside"
    rm -rf "$dir"
    exit 0
fi
if [ -x "$dir/vorne_pxf" ] && [ "$(cat "$dir/commit" 2>/dev/null)" = "$hash" ]; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/src"
git archive "$hash" | tar -x -C "$dir/src"
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir/build" --target vorne_pxf -j "${JOBS:-2}" >/dev/null
cp "$dir/build/vorne_pxf" "$dir/vorne_pxf"
echo "$hash" >"$dir/commit"
