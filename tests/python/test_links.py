"""The Python package builds on libpxf alone: its extension holds none of
the command's own code."""
import glob
import os

import pxf


def test_the_extension_holds_no_code_of_the_command():
    extension, = glob.glob(os.path.join(os.path.dirname(pxf.__file__), "_pxf*.so"))
    with open(extension, "rb") as f:
        data = f.read()
    assert b"pxf_command" not in data
    assert b"fits_cards" in data  # the library's, which it does hold
