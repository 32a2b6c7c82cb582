#!/usr/bin/env python3
"""Writes the stored bad and borderline inputs of the end-to-end tests.

Each NAME.pxf here has its expected report beside it: NAME.out (standard
output), and where they are not empty or 0, NAME.err and NAME.status."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_OFFSET = 4100

# No two numeric values alike, so that fields which trade places show.
LINES = [
    "PXF test file", "instrument = TEST CAMERA", "run = 12", "frame = 7",
    "observer = tester", "count = 6", "bin x = 8", "bin y = 9",
    "exposure = 1.5", "temperature = -20.0", "width = 4", "height = 3",
    "--- optics ---",
] + [f"r{n} = {n}.0" for n in range(14, 25)] + [
    "filter = V", "r26 = 26.0", "r27 = 27.0", "r28 = 28.0", "date = 2026-12-01",
    "r30 = 30.0", "sequence = 31", "r32 = 32.0", "site = lab", "r34 = 34.0",
    "r35 = 35.0", "r36 = 36.0", "pixel type = u16",
]


def header(changes=None, end="\n"):
    lines = list(LINES)
    for number, value in (changes or {}).items():
        name = lines[number - 1].split("=")[0]
        lines[number - 1] = f"{name}= {value}"
    text = "".join(line + end for line in lines).encode("latin-1")
    return text + b" " * (DATA_OFFSET - len(text))


def sized(width, height, pixel_type="u16"):
    return header({11: str(width), 12: str(height), 37: pixel_type})


def u16(values):
    return struct.pack(f"<{len(values)}H", *values)


def u32(values):
    return struct.pack(f"<{len(values)}i", *values)


FILES = {
    "malformed_integer": header({11: "12.5"}),
    "malformed_real": header({24: "1.5x"}),
    "empty": b"",
    "crlf": header(end="\r\n"),
    "unknown_pixel_type": header({37: "U16"}) + u16(range(24)),
    "too_large": sized(601, 600),
    "product_beyond_4_bytes": sized(65536, 65536),
    "negative_size": sized(-4, 3),
    "negative_height": sized(4, -3),
    "negative_width_and_height": sized(-1, -3) + u16([30, 5, 17]) + u16([4, 60, 17]),
    "image2_missing": sized(4, 3) + u16(range(12)),
    "image2_in_part": sized(4, 3) + u16(range(12)) + u16(range(5)),
    "image2_one_byte_short": sized(4, 3) + u16(range(12)) + u16(range(12))[:-1],
    "image2_ends_at_end_of_file": sized(4, 3) + u16(range(12)) + u16(range(100, 112)),
    "three_pixels": sized(3, 1) + u16([30, 20, 10]) + u16([10, 20, 30]),
    "two_pixels": sized(2, 1) + u16([7, 65535]) + u16([9, 1]),
    "one_pixel": sized(1, 1) + u16([4]) + u16([3]),
    "zero_pixels": sized(0, 5),
    "eight_bit": sized(5, 1, "u8") + bytes([200, 127, 128, 255, 0]) + bytes([100, 128, 127, 254, 1]),
    "thirty_two_bit": sized(3, 1, "u32") + u32([-2**31, 5, -1]) + u32([0, -7, 2**31 - 1]),
    "long_header_line": header({36: "36.0" + " " * 90}) + u16(range(24)),
}


def write_files(files, directory):
    for name, data in files.items():
        with open(os.path.join(directory, name + ".pxf"), "wb") as out:
            out.write(data)


def main():
    write_files(FILES, HERE)


if __name__ == "__main__":
    main()
