#!/usr/bin/env python3
"""Writes one small file per finding of `pxf check`.

Each NAME.pxf here has its expected check beside it: NAME.out (standard
output of `pxf check -j 1 NAME.pxf`) and NAME.status (the exit status)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "data"))
from make_data import DATA_OFFSET, LINES, header, u16, write_files  # noqa: E402

def utf8(text):
    """The UTF-8 bytes of text as the latin-1 characters that header() writes."""
    return text.encode("utf-8").decode("latin-1")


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
    # no whole image: the header alone, and a file cut inside image 1
    "header_only": header(),
    "cut_in_image_1": header() + u16(range(5)),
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
    "comma_in_number": header({3: "12,5", 9: "12,5"}) + IMAGES,
    "real_overflow": header({9: "1.e39"}) + IMAGES,
    "real_underflow": header({10: "1.e-50"}) + IMAGES,
    "inexact_real": header({14: "2461010.8734"}) + IMAGES,
    # what the dates mean: a date no rule reads, and a JD a year from it
    "unread_date": header({29: "01.13.2026"}) + IMAGES,
    "dates_disagree": lines({30: "julian date = 2461010.5"}) + IMAGES,
    # 0 needs no decimal point; 4.2 and 1.00000012 come back from a float
    "reals_that_hold": header({9: "0", 14: "4.2", 15: "1.00000012"}) + IMAGES,
    "crlf_header": header(end="\r\n") + IMAGES,
    "quote_in_value": header({24: '1"5'}) + IMAGES,
    "same_finding_on_lines": lines({5: "observer tester", 33: "site lab"}) + IMAGES,
    "many_findings": header({n: str(n) for n in (9, 10, *range(14, 25), 26, 27, 28, 30, 32, 34, 35, 36)})
    + IMAGES,
    "long_first_line": lines({1: "PXF test file " + "x" * 100}) + IMAGES,
    "one_byte_after_images": header() + IMAGES + b"1",
    "pixel_type_u3": header({37: "u3"}) + IMAGES,
    # the dropped part of a long text: UTF-8 shows as it is, a quote escaped
    "utf8_text": header({5: utf8("night crew of the 22nd, led by  Åsa \"Ørnskjöld\"")}) + IMAGES,
    # a character cut at the 32nd byte and a Latin-1 byte are no UTF-8
    "invalid_utf8_text": header({5: utf8("night crew of the 22nd, led by Ø") + "rnskj\xf6ld"}) + IMAGES,
    # no PXF file at all
    "empty": b"",
    "no_lf": b"x" * (DATA_OFFSET + 10),
    "png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)) * 20,
    "zeros": bytes(DATA_OFFSET),
    # every line reads (blanks and zeros are numbers of zero), but none is a header line
    "blanks": b" " * DATA_OFFSET,
    "zero_lines": b"0\n" * (DATA_OFFSET // 2),
}


def main():
    write_files(FILES, HERE)


if __name__ == "__main__":
    main()
