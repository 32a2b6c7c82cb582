#!/usr/bin/env python3
"""Writes the bundled sample i01f0005.pxf: a 37-line header and two 40 x 30
16-bit images, least significant byte first, from byte 4100 on."""
import struct
import sys

WIDTH, HEIGHT = 40, 30
DATA_OFFSET = 4100

HEADER = [
    ("PXF image file", None),
    ("instrument", "VORNE-1 wide field camera"),
    ("run number", "1042"),
    ("frame number", "5"),
    ("observer", "M. Lindqvist"),
    ("exposure count", "2"),
    ("binning x", "1"),
    ("binning y", "1"),
    ("exposure time (s)", "12.5"),
    ("detector temperature (C)", "-40.25"),
    ("image width", "40"),
    ("image height", "30"),
    ("--- optics ---", None),
    ("focal length (mm)", "850.0"),
    ("aperture (mm)", "200.0"),
    ("pixel pitch x (um)", "13.5"),
    ("pixel pitch y (um)", "13.5"),
    ("gain (e/ADU)", "1.85"),
    ("read noise (e)", "4.2"),
    ("dark current (e/s)", "0.012"),
    ("bias level (ADU)", "500.0"),
    ("saturation (ADU)", "65000.0"),
    ("plate scale (arcsec/px)", "3.276"),
    ("airmass", "1.0834"),
    ("filter", "R Bessell"),
    ("right ascension (deg)", "83.8221"),
    ("declination (deg)", "-5.3911"),
    ("position angle (deg)", "0.0"),
    ("date", "2026-11-30T21:14:05"),
    ("julian date", "2461375.38478"),
    ("sequence id", "77"),
    ("ambient temperature (C)", "3.5E-1"),
    ("site", "Vorne Ridge Observatory"),
    ("longitude (deg)", "12.4567"),
    ("latitude (deg)", "57.0123"),
    ("altitude (m)", "1250."),
    ("pixel type", "u16"),
]


def header_bytes(changes=None):
    """The header, padded to the data; changes maps a line's name to the
    value it has instead."""
    values = {**dict(HEADER), **(changes or {})}
    lines = [name if value is None else f"{name} = {values[name]}" for name, value in HEADER]
    text = ("\n".join(lines) + "\n").encode("ascii")
    assert len(text) <= DATA_OFFSET
    return text + b" " * (DATA_OFFSET - len(text))


def image(number):
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            value = 500 + 37 * x + 101 * y + (x * y * number * 13) % 997
            if number == 2:
                value = 3000 - 7 * x + 29 * y + (x * x + y) % 251
            pixels.append(value & 0xFFFF)
    return struct.pack(f"<{len(pixels)}H", *pixels)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "i01f0005.pxf"
    with open(path, "wb") as out:
        out.write(header_bytes() + image(1) + image(2))


if __name__ == "__main__":
    main()
