#!/usr/bin/env python3
"""Writes one small file per finding of `pxf check`.

Each NAME.pxf here has its expected check beside it: NAME.out (standard
output of `pxf check -j 1 NAME.pxf`) and NAME.status (the exit status)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))
from make_data import DATA_OFFSET, LINES, header, u16, write_files  # noqa: E402

IMAGES = u16(range(12)) + u16(range(100, 112))  # two 4 x 3 images


def lines(changes, end="\n"):
    """The header with whole lines replaced, not only values."""
    text = list(LINES)
    for number, line in changes.items():
        text[number - 1] = line
    data = "".join(line + end for line in text).encode("latin-1")
    return data + b" " * (DATA_OFFSET - len(data))


FILES = {
    "sound": header() + IMAGES,
    # errors
    "ends_in_header": header()[:300],
    "long_line": lines({5: "observer = " + "x" * 100}) + IMAGES,
    "malformed_integer": header({11: "12.5"}) + IMAGES,
    "malformed_real": header({24: "1.5x"}) + IMAGES,
    "malformed_control_byte": header({3: "1\x012"}) + IMAGES,
    "unknown_pixel_type": header({37: "U16"}) + IMAGES,
    "negative_pixel_count": header({11: "-4"}) + IMAGES,
    "beyond_capacity": header({11: "601", 12: "600"}) + IMAGES,
    "one_image": header() + u16(range(12)) + u16(range(5)),
    # warnings
    "no_decimal_point": header({9: "1500"}) + IMAGES,
    "past_integer_width": header({3: "1234567"}) + IMAGES,
    "past_real_width": header({14: "1.0000000000000000000009"}) + IMAGES,
    "blank_inside_number": header({4: "12 34"}) + IMAGES,
    "long_text": header({2: "A" * 40}) + IMAGES,
    "no_blank_after_equals": lines({3: "run =512"}) + IMAGES,
    "no_equals": lines({5: "observer tester"}) + IMAGES,
    "cr_before_lf": lines({2: "instrument = TEST CAMERA\r"}) + IMAGES,
    "zero_pixels": header({11: "0"}),
    "both_sizes_negative": header({11: "-4", 12: "-3"}) + IMAGES,
    "bytes_after_images": header() + IMAGES + b"12345",
    "long_last_line": lines({37: "pixel type = u16" + " " * 90}) + IMAGES,
}


def main():
    write_files(FILES, HERE)


if __name__ == "__main__":
    main()
