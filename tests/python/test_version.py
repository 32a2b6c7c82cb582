"""The package, the command and the project have one version."""
import re

import pxf
from conftest import ROOT, run_pxf


def test_one_version():
    with open(f"{ROOT}/CMakeLists.txt") as cmake:
        project = re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)
    run = run_pxf("--version")
    assert (run.returncode, run.stdout.decode()) == (0, f"pxf {project}\n")
    assert pxf.__version__ == project
