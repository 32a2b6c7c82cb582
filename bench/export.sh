#!/usr/bin/env bash
# pxf export beside cp and astropy: see export_bench.py.  Debian's Python,
# which has astropy.
set -euo pipefail
build=${1:?usage: export.sh BUILD_DIR}
/usr/bin/python3 "$(dirname "$0")/export_bench.py" "$build/pxf/pxf"
/usr/bin/python3 "$(dirname "$0")/export_batch_bench.py" "$build/pxf/pxf"
