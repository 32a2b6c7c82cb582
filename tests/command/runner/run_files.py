"""What the tests of runs over many files share: nights of PXF files made
cheaply (one file linked under many names) and runs of pxf."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "subcommands", "export"))
from test_export import header_lines, pxf_bytes, test_images  # noqa: E402

PXF = os.environ.get("PXF_TOOL")


def sanitized():
    """Whether the program is built with AddressSanitizer, whose shadow
    memory wants more than any limit of the address space allows."""
    with open(PXF, "rb") as program:
        return b"AddressSanitizer" in program.read()


def sound():
    return pxf_bytes(header_lines(5, 4, "u16"), test_images(5, 4, "u16", 2))


def warning():
    """A file with one warning: a real without its decimal point."""
    lines = header_lines(5, 4, "u16")
    lines[8] = b"exposure = 1500"
    return pxf_bytes(lines, test_images(5, 4, "u16", 2))


def broken():
    return b"not a PXF file\n"


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def linked(source, names):
    """source under each of names, as hard links (no bytes of their own)."""
    for name in names:
        os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
        os.link(source, name)


def pxf(*arguments, cwd, **options):
    result = subprocess.run([PXF, *arguments], cwd=cwd, capture_output=True, **options)
    return result.returncode, result.stdout, result.stderr
