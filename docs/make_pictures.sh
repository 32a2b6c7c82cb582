#!/usr/bin/env bash
# The README's pictures of the bundled sample, made by pxf export: its two
# images and their per-pixel minimum, each with the default stretch,
# zscale, from its own pixels.
#     bash docs/make_pictures.sh [PXF]      (PXF: default build/pxf/pxf)
set -euo pipefail
cd "$(dirname "$0")/.."
pxf=$(realpath "${1:-build/pxf/pxf}")
sample=examples/i01f0005.pxf
"$pxf" export "$sample" --image 1 -o docs/sample-image1.png --force
"$pxf" export "$sample" --image 2 -o docs/sample-image2.png --force
"$pxf" export "$sample" --min -o docs/sample-minimum.png --force
# The page of a generated night, in headless Chromium.
/usr/bin/python3 docs/make_sheet_picture.py "$pxf"
