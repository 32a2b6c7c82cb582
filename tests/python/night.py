"""Frames of a night as the camera of the bundled sample writes them: the
sample's header with some values changed, and images of its size."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples"))
import make_sample  # noqa: E402

NAMES = [name for name, _ in make_sample.HEADER]


def line_of(name):
    """The line number (from 1) of the sample's line of that name."""
    return NAMES.index(name) + 1


def frame_bytes(changes=None, images=2, width=None, height=None, level=0):
    """A frame: changes maps a line's name or number to its new value text
    (None for a line without "="), or to (name, value) for a new name."""
    lines = list(make_sample.HEADER)
    width = width or make_sample.WIDTH
    height = height or make_sample.HEIGHT
    lines[line_of("image width") - 1] = ("image width", str(width))
    lines[line_of("image height") - 1] = ("image height", str(height))
    for key, value in (changes or {}).items():
        number = key if isinstance(key, int) else line_of(key)
        name, _ = lines[number - 1]
        lines[number - 1] = value if isinstance(value, tuple) else (name, value)
    text = "\n".join(name if value is None else f"{name} = {value}" for name, value in lines) + "\n"
    head = text.encode("utf-8")
    head += b" " * (make_sample.DATA_OFFSET - len(head))
    pixels = b""
    for number in range(1, images + 1):
        values = [(level + 500 + 3 * x + 7 * y + 11 * number) & 0xFFFF
                  for y in range(height) for x in range(width)]
        pixels += struct.pack(f"<{len(values)}H", *values)
    return head + pixels


def write_frame(path, changes=None, **options):
    with open(path, "wb") as out:
        out.write(frame_bytes(changes, **options))
    return str(path)
