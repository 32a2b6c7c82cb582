"""pxf export, checked by readers that nobody here wrote: fitsverify and
astropy for FITS, pngcheck and Pillow for PNG.  Each test writes its PXF
files with the small writer below, runs the built pxf in a temporary
directory, and compares what the readers see with a decode of the same PXF
bytes by numpy.

    /usr/bin/python3 test_export.py PATH/TO/pxf [PATH/TO/signal_inject.so] [unittest arguments]

Without the injector (a build where it cannot be preloaded), the tests of
interrupted and overtaken exports are skipped.
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
from astropy.io import fits
from astropy.visualization import ZScaleInterval
from PIL import Image

PXF = None  # the program under test, from the command line
INJECTOR = None  # the signal injector, from the command line when it can be preloaded
DATA_OFFSET = 4100
DTYPES = {"u8": "<u1", "u16": "<u2", "u32": "<i4"}
# The kind of each header line's value; lines 1 and 13 carry none.
TEXT_LINES = {2, 5, 25, 29, 33, 37}
INTEGER_LINES = {3, 4, 6, 7, 8, 11, 12, 31}
IGNORED_LINES = {1, 13}


def header_lines(width, height, pixel_type, names=None):
    """37 lines "name = value"; names maps a line number to its name."""
    names = names or {}
    lines = []
    for number in range(1, 38):
        name = names.get(number, f"field {number:02d}")
        if number in IGNORED_LINES:
            lines.append(name.encode())
            continue
        if number == 11:
            value = str(width)
        elif number == 12:
            value = str(height)
        elif number == 37:
            value = pixel_type
        elif number in TEXT_LINES:
            value = f"text of line {number}"
        elif number in INTEGER_LINES:
            value = str(100 + number)
        else:
            value = f"{number}.{number}25"
        lines.append(f"{name} = {value}".encode())
    return lines


def pxf_bytes(lines, images):
    text = b"".join(line + b"\n" for line in lines)
    assert len(text) <= DATA_OFFSET
    return text + b" " * (DATA_OFFSET - len(text)) + b"".join(images)


def value_of(line):
    """The header value of a line as this writer wrote it."""
    return line.split(b"=", 1)[1][1:].decode("latin-1")


def test_images(width, height, pixel_type, count):
    """count images with the extremes of the type and a ramp between."""
    rng = np.random.default_rng(width * 1000 + height + count)
    dtype = np.dtype(DTYPES[pixel_type])
    info = np.iinfo(dtype)
    images = []
    for number in range(count):
        pixels = rng.integers(info.min, info.max, size=width * height, endpoint=True, dtype=np.int64)
        pixels[: 2] = [info.min, info.max]
        pixels[2 + number] = 0
        images.append(pixels.astype(dtype).tobytes())
    return images


def decode(data, width, height, pixel_type, image):
    """Image N of a PXF file as numpy reads it: rows of width pixels."""
    dtype = np.dtype(DTYPES[pixel_type])
    size = width * height * dtype.itemsize
    pixels = np.frombuffer(data, dtype=dtype, count=width * height,
                           offset=DATA_OFFSET + (image - 1) * size)
    return pixels.reshape(height, width)


def fitsverify_counts(path):
    result = subprocess.run(["fitsverify", path], capture_output=True, text=True)
    found = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", result.stdout)
    assert found, result.stdout
    return int(found.group(1)), int(found.group(2)), result.stdout


def stretched(pixels, low, high, top):
    """The stretch of the manual: low to black, high to white, linear,
    rounded half up, clipped."""
    values = pixels.astype(np.int64)
    if high == low:
        return np.where(values > low, top, 0)
    levels = (2 * (values - low) * top + (high - low)) // (2 * (high - low))
    return np.clip(levels, 0, top)


def percentiles(pixels):
    ordered = np.sort(pixels.ravel())
    last = ordered.size - 1
    return ordered[last * 5 // 1000], ordered[-(-last * 995 // 1000)]


def sky(width, height, pixel_type, seed):
    """A camera frame: a noisy background with a slope, stars and hot pixels."""
    rng = np.random.default_rng(seed)
    small = pixel_type == "u8"
    values = rng.normal(60 if small else 1000, 4 + seed % 20, size=width * height)
    values += np.linspace(0, 20 if small else 150, values.size)
    stars = rng.integers(0, values.size, values.size // 40)
    values[stars] += rng.exponential(100 if small else 3000, stars.size)
    if pixel_type == "u32":
        values -= 5000
    info = np.iinfo(np.dtype(DTYPES[pixel_type]))
    return np.clip(np.round(values), info.min, info.max).astype(np.int64)


def png_chunks(path):
    """The text chunks of a PNG as (type, key, text) in file order."""
    with open(path, "rb") as f:
        data = f.read()
    chunks, at = [], 8
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8].decode(), data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == "tEXt":
            key, text = body.split(b"\0", 1)
            chunks.append((kind, key.decode("latin-1"), text.decode("latin-1")))
        elif kind == "iTXt":
            key, rest = body.split(b"\0", 1)
            self_compressed, rest = rest[:2], rest[2:]
            assert self_compressed == b"\0\0", self_compressed
            _language, _translated, text = rest.split(b"\0", 2)
            chunks.append((kind, key.decode("latin-1"), text.decode("utf-8")))
    return chunks


def version():
    return subprocess.run([PXF, "--version"], capture_output=True, text=True, check=True).stdout.strip()


class ExportCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_pxf(self, lines, images, name="in.pxf"):
        data = pxf_bytes(lines, images)
        with open(self.path(name), "wb") as out:
            out.write(data)
        return data

    def export(self, *arguments):
        result = subprocess.run([PXF, "export", *arguments], cwd=self.dir, capture_output=True)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def export_ok(self, *arguments):
        status, out, err = self.export(*arguments)
        self.assertEqual((status, out, err), (0, "", ""), arguments)

    def files(self):
        return sorted(os.listdir(self.dir))


class FitsTest(ExportCase):
    def check_fits(self, name, expected, lines, image):
        warnings, errors, report = fitsverify_counts(self.path(name))
        self.assertEqual((warnings, errors), (0, 0), report)
        with fits.open(self.path(name)) as hdus:
            self.assertEqual(len(hdus), 1)
            data = hdus[0].data
            self.assertEqual(data.shape, expected.shape)
            self.assertEqual(data.dtype.kind + str(data.dtype.itemsize),
                             expected.dtype.kind + str(expected.dtype.itemsize))
            np.testing.assert_array_equal(data, expected)
            self.check_header_values(hdus[0].header, lines)
            self.check_making(hdus[0].header, image)

    def check_making(self, header, image, file="in.pxf"):
        self.assertEqual((header["ORIGIN"], header["CREATOR"]), ("pxf", version()))
        self.assertEqual(list(header["HISTORY"]), [f"pxf export: {image} of {file}"])
        self.assertEqual(header["BUNIT"], "adu")

    def check_header_values(self, header, lines):
        by_line = {}
        for card in header.cards:
            found = re.match(r"line (\d+): ", card.comment)
            if found:
                by_line[int(found.group(1))] = card
        self.assertEqual(sorted(by_line), [n for n in range(1, 38) if n not in IGNORED_LINES])
        for number, card in by_line.items():
            line = lines[number - 1]
            self.assertEqual(card.comment, f"line {number}: " + line.split(b"=", 1)[0].strip().decode())
            value = value_of(line)
            if number in TEXT_LINES:
                self.assertEqual(card.value, value)
            elif number in INTEGER_LINES:
                self.assertEqual(card.value, int(value))
            else:
                self.assertIsInstance(card.value, float)
                self.assertEqual(np.float32(card.value), np.float32(value), card)
        self.assertNotIn("DATE", header)

    def test_one_image_of_each_type_has_exact_values_and_every_header_value(self):
        # 17 x 13 keeps rows and columns apart; 64 x 300 u32 is more than
        # one 32768-byte chunk with a remainder.
        for pixel_type, width, height in [("u8", 17, 13), ("u16", 17, 13), ("u32", 64, 300)]:
            with self.subTest(pixel_type=pixel_type):
                lines = header_lines(width, height, pixel_type)
                data = self.write_pxf(lines, test_images(width, height, pixel_type, 3))
                self.export_ok("in.pxf", "--image", "2", "-o", f"{pixel_type}.fits")
                expected = decode(data, width, height, pixel_type, 2)
                self.assertTrue(expected.min() < 0 if pixel_type == "u32" else expected.max() > 32767
                                if pixel_type == "u16" else expected.max() == 255)
                self.check_fits(f"{pixel_type}.fits", expected, lines, "image 2")

    def test_all_images_are_the_planes_of_one_image(self):
        for pixel_type in DTYPES:
            with self.subTest(pixel_type=pixel_type):
                lines = header_lines(9, 7, pixel_type)
                data = self.write_pxf(lines, test_images(9, 7, pixel_type, 3) + [b"\x01" * 5])
                size = 9 * 7 * np.dtype(DTYPES[pixel_type]).itemsize
                self.assertEqual(self.export("in.pxf", "--all", "-o", f"all_{pixel_type}.fit"),
                                 (0, "", f"in.pxf: warning: image 4 is not whole (5 of its {size} bytes): "
                                         "--all leaves it out\n"))
                expected = np.stack([decode(data, 9, 7, pixel_type, n) for n in (1, 2, 3)])
                self.check_fits(f"all_{pixel_type}.fit", expected, lines, "images 1 to 3")

    def test_min_is_the_per_pixel_minimum_of_images_1_and_2(self):
        for pixel_type in DTYPES:
            with self.subTest(pixel_type=pixel_type):
                lines = header_lines(11, 5, pixel_type)
                data = self.write_pxf(lines, test_images(11, 5, pixel_type, 2))
                self.export_ok("in.pxf", "--min", "-o", "min.fts", "--force")
                expected = np.minimum(decode(data, 11, 5, pixel_type, 1), decode(data, 11, 5, pixel_type, 2))
                self.check_fits("min.fts", expected, lines, "minimum of images 1 and 2")

    def test_the_unit_is_adu_unless_a_line_or_the_user_gives_one(self):
        # CCDData, and so ccdproc, reads no frame without a unit.
        from astropy.nddata import CCDData
        lines = header_lines(6, 4, "u16", {5: "pixel unit"})
        self.write_pxf(lines, test_images(6, 4, "u16", 1))
        with open(self.path("unit.keywords"), "w") as out:
            out.write("pixel unit = BUNIT\n")
        for options, unit in ((), "adu"), (("--keywords", "unit.keywords"), "text of line 5"), \
                (("--keyword", "BUNIT=electron"), "electron"):
            with self.subTest(options=options):
                self.export_ok("in.pxf", "--image", "1", "-o", "out.fits", "--force", *options)
                header = fits.getheader(self.path("out.fits"))
                self.assertEqual(([card.keyword for card in header.cards].count("BUNIT"), header["BUNIT"]),
                                 (1, unit))
        self.export_ok("in.pxf", "--image", "1", "-o", "out.fits", "--force", "--keyword", "BUNIT=electron")
        self.assertEqual(str(CCDData.read(self.path("out.fits")).unit), "electron")

    def test_the_same_input_gives_the_same_bytes(self):
        # Also from another folder: the notes name the file without its own.
        self.write_pxf(header_lines(30, 20, "u16"), test_images(30, 20, "u16", 1))
        os.makedirs(self.path("elsewhere"))
        self.export_ok("in.pxf", "--image", "1", "-o", "a.fits")
        time.sleep(1.1)
        self.export_ok(self.path("in.pxf"), "--image", "1", "-o", "elsewhere/b.fits")
        with open(self.path("a.fits"), "rb") as a, open(self.path("elsewhere/b.fits"), "rb") as b:
            first = a.read()
            self.assertEqual(first, b.read())
        with fits.open(self.path("a.fits")) as hdus:
            self.check_making(hdus[0].header, "image 1")

    def test_a_single_plane_of_all_is_image_1(self):
        self.write_pxf(header_lines(6, 4, "u8"), test_images(6, 4, "u8", 1))
        self.export_ok("in.pxf", "--all", "-o", "all.fits")
        with fits.open(self.path("all.fits")) as hdus:
            self.check_making(hdus[0].header, "image 1")

    def test_reals_beyond_double_precision_have_no_value_and_say_why(self):
        # A card holds the number the line writes, also one that single
        # precision cannot hold; only a number beyond a double has none.
        cases = {  # line: (value text, why, or the value)
            14: ("1.e400", "1.e400 overflows double precision"),
            15: ("  -3.5E+400 ", "-3.5E+400 overflows double precision"),
            16: ("1.e-500", "1.e-500 underflows double precision to 0"),
            17: ("-0.00002D-440", "-0.00002D-440 underflows double precision to 0"),
            18: ("12-600", "12-600 underflows double precision to 0"),
            19: ("0.0", 0.0),
            20: ("-0.000E-500", 0.0),
            21: ("1.e-40", 1e-40),
            22: ("3.e38", 3e38),
            23: ("1.e39", 1e39),
            24: ("12-60", 1.2e-65),
        }
        names = {14: "FOCAL", 15: "focal length (mm)", 16: "TINY"}
        lines = header_lines(4, 3, "u8", names)
        for line, (text, _) in cases.items():
            lines[line - 1] = lines[line - 1].split(b"=")[0] + b"= " + text.encode()
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        # Single precision's faults are vorne_pxf's, no warning of the file.
        status, out, err = self.export("in.pxf", "--image", "1", "-o", "r.fits")
        self.assertEqual((status, out, err), (0, "", ""))
        with fits.open(self.path("r.fits")) as hdus:
            cards = list(hdus[0].header.cards)
        at = {int(re.match(r"line (\d+): ", card.comment).group(1)): index
              for index, card in enumerate(cards) if card.comment.startswith("line ")}
        for line, (text, expected) in cases.items():
            with self.subTest(line=line, text=text):
                card, below = cards[at[line]], cards[at[line] + 1]
                self.assertEqual(card.comment, f"line {line}: " + names.get(line, f"field {line:02d}"))
                if isinstance(expected, str):
                    self.assertIsInstance(card.value, fits.card.Undefined)
                    self.assertEqual((below.keyword, below.value),
                                     ("COMMENT", f"line {line}: {expected}"))
                else:
                    self.assertEqual(card.value, expected)
                    self.assertNotEqual(below.keyword, "COMMENT")
        self.assertEqual(cards[at[15]].keyword, "FOCAL LENGTH (MM)")
        # fitsverify warns of each undefined value of a plain keyword (it
        # reads HIERARCH cards as commentary), and of nothing else.
        warnings, errors, report = fitsverify_counts(self.path("r.fits"))
        self.assertEqual((warnings, errors), (2, 0), report)
        self.assertEqual(re.findall(r"\*\*\* Warning: Keyword #\d+, (\S+) has a null value", report),
                         ["FOCAL", "TINY"], report)

    def test_keyword_names(self):
        long_name = "a name long enough that its card cannot hold it with the value"
        cases = {  # line: (name, keyword)
            2: ("OBSERVER", "OBSERVER"),
            3: ("run number", "HIERARCH run number"),
            4: ("BITPIX", "PXF04"),
            5: ("Observer", "PXF05"),        # the same name as line 2 to a FITS reader
            6: ("NAXIS3", "PXF06"),
            7: ("PXF08", "PXF07"),           # the form of the fallback names
            8: ("tab\there", "PXF08"),
            9: ("", "PXF09"),
            10: ("date", "PXF10"),
            14: ("SEQ-NO", "SEQ-NO"),        # no standard keyword's name
            15: ("ORIGIN", "PXF15"),         # the export's own cards
            16: ("creator", "PXF16"),
            # A name taken before in other letters, and in the same.
            17: ("filter", "HIERARCH filter"),
            18: ("FILTER", "PXF18"),
            19: ("FILTER", "PXF19"),
            25: (long_name, "PXF25"),
        }
        lines = header_lines(4, 3, "u8", {line: name for line, (name, _) in cases.items()})
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        self.export_ok("in.pxf", "--image", "1", "-o", "k.fits")
        with open(self.path("k.fits"), "rb") as f:
            data = f.read()
        cards = [card.decode() for card in re.findall(rb".{80}", data[: data.index(b"END" + b" " * 77) + 80])]
        for line, (name, keyword) in cases.items():
            with self.subTest(line=line):
                card = next(c for c in cards if re.search(rf"/ line {line}: ", c))
                self.assertEqual(card.split("=", 1)[0].rstrip().upper(), keyword.upper())
        warnings, errors, report = fitsverify_counts(self.path("k.fits"))
        self.assertEqual((warnings, errors), (0, 0), report)

    # Names that FITS readers take for more than a value, from the
    # conventions themselves: a line named so, plain or in lower case,
    # would change, hide or break the image (ZZERO=14.1425 adds that to
    # every pixel of a .fits.fz; TZERO1 fails the compression).
    RESERVED_NAMES = [
        # the structure of a FITS file
        "SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "NAXIS3", "EXTEND", "BZERO", "BSCALE", "BLANK", "END",
        "COMMENT", "HISTORY", "CONTINUE", "HIERARCH", "XTENSION", "PCOUNT", "GCOUNT", "GROUPS", "CHECKSUM",
        "DATASUM", "EXTNAME", "EXTVER", "EXTLEVEL", "INHERIT", "LONGSTRN",
        # binary (and ASCII) tables
        "TFIELDS", "THEAP", "TTYPE1", "TFORM1", "TUNIT1", "TSCAL1", "TZERO1", "TNULL1", "TDISP1", "TDIM1",
        "TBCOL1", "TDMIN1", "TDMAX1", "TLMIN1", "TLMAX1", "TTYPE2", "TFORM2", "TZERO12",
        # tiled image compression
        "ZIMAGE", "ZCMPTYPE", "ZBITPIX", "ZNAXIS", "ZNAXIS1", "ZNAXIS2", "ZTILE1", "ZTILE2", "ZNAME1", "ZVAL1",
        "ZNAME2", "ZVAL2", "ZMASKCMP", "ZQUANTIZ", "ZDITHER0", "ZSIMPLE", "ZTENSION", "ZEXTEND", "ZBLOCKED",
        "ZPCOUNT", "ZGCOUNT", "ZHECKSUM", "ZDATASUM", "ZTHEAP", "ZZERO", "ZSCALE", "ZBLANK", "ZTABLE",
        "ZTILELEN", "ZFORM1", "ZCTYP1",
        # fpack's directives, and the export's own cards
        "FZALGOR", "FZTILE", "FZQVALUE", "FZQMETHD", "FZDTHRSD", "FZINT2F", "FZHSCALE", "ORIGIN", "CREATOR",
        # in other letters
        "zzero", "Tscal1", "znaxis1", "fzalgor",
    ]

    def test_names_of_the_fits_conventions_get_pxfnn_and_leave_the_pixels_as_they_are(self):
        free = [n for n in range(2, 37) if n not in (11, 12, 13)]  # lines whose name is free
        names = self.RESERVED_NAMES
        for start in range(0, len(names), len(free)):
            batch = dict(zip(free, names[start:start + len(free)]))
            lines = header_lines(23, 7, "u16", batch)
            data = self.write_pxf(lines, test_images(23, 7, "u16", 1), name=f"r{start}.pxf")
            expected = decode(data, 23, 7, "u16", 1)
            for out in (f"r{start}.fits", f"r{start}.fits.fz"):
                with self.subTest(out=out, names=list(batch.values())):
                    self.export_ok(f"r{start}.pxf", "--image", "1", "-o", out)
                    warnings, errors, report = fitsverify_counts(self.path(out))
                    self.assertEqual((warnings, errors), (0, 0), report)
                    with fits.open(self.path(out)) as hdus:
                        hdu = hdus[1] if out.endswith(".fz") else hdus[0]
                        np.testing.assert_array_equal(hdu.data, expected)
                        keywords = {int(re.match(r"line (\d+): ", card.comment).group(1)): card.keyword
                                    for card in hdu.header.cards if card.comment.startswith("line ")}
                    for line, name in batch.items():
                        self.assertEqual(keywords[line], f"PXF{line:02d}", name)

    def test_a_hierarch_card_holds_its_name_and_its_quoted_value_whole(self):
        # 40 characters of name leave 26 for a text, its quotes doubled:
        # "HIERARCH NAME = 'TEXT'" is then 80 columns, without a comment.
        name = "a name of forty characters for a text x"
        cases = {  # line: (name, text, keyword)
            5: (name + "1", "'" * 5 + "a" * 16, "HIERARCH " + name.upper() + "1"),  # 21 + 5 doubled: 26
            25: (name + "2", "a" * 26, "HIERARCH " + name.upper() + "2"),
            33: (name + "3", "'" * 5 + "a" * 17, "PXF33"),  # 22 + 5: one too many
        }
        lines = header_lines(4, 3, "u8")
        for line, (line_name, text, _) in cases.items():
            self.assertEqual(len(line_name), 40)
            lines[line - 1] = f"{line_name} = {text}".encode()
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        self.export_ok("in.pxf", "--image", "1", "-o", "h.fits")
        with fits.open(self.path("h.fits")) as hdus:
            header = hdus[0].header
            for line, (_, text, keyword) in cases.items():
                with self.subTest(line=line):
                    self.assertEqual(header[keyword], text)
        warnings, errors, report = fitsverify_counts(self.path("h.fits"))
        self.assertEqual((warnings, errors), (0, 0), report)

    def test_the_suffix_chooses_the_format_in_either_case_of_letters(self):
        self.write_pxf(header_lines(4, 3, "u8"), test_images(4, 3, "u8", 1))
        for out, magic in [("UP.FITS", b"SIMPLE  ="), ("Mixed.Fit", b"SIMPLE  ="), ("x.fTs", b"SIMPLE  ="),
                           ("UP.PNG", b"\x89PNG\r\n\x1a\n")]:
            with self.subTest(out=out):
                self.export_ok("in.pxf", "--image", "1", "-o", out)
                with open(self.path(out), "rb") as f:
                    self.assertEqual(f.read(len(magic)), magic)

    def test_a_real_keeps_its_nine_significant_digits_in_the_card(self):
        # 1.00000012 and 1.0000001 read as the same single-precision value;
        # the card shows the number the line writes.
        lines = header_lines(4, 3, "u8")
        lines[8] = b"field 09 = 1.00000012"
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        self.export_ok("in.pxf", "--image", "1", "-o", "r.fits")
        with open(self.path("r.fits"), "rb") as f:
            cards = re.findall(rb".{80}", f.read(2880 * 2))
        card = next(c.decode() for c in cards if b"/ line 9: " in c)
        self.assertEqual(re.match(r"[^=]*= +(\S+) +/", card).group(1), "1.00000012", card)

    def test_text_values_lose_trailing_zero_bytes_and_show_other_bytes_escaped(self):
        lines = header_lines(4, 3, "u8")
        lines[1] = b"name = ab\x00\x00"
        lines[4] = b"other = tab\there \xe9"
        lines[32] = b"control = " + b"\x01" * 32
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        self.export_ok("in.pxf", "--image", "1", "-o", "t.fits")
        with fits.open(self.path("t.fits")) as hdus:
            values = {card.comment: card.value for card in hdus[0].header.cards}
        self.assertEqual(values["line 2: name"], "ab")
        self.assertEqual(values["line 5: other"], "tab\\there \\xE9")
        self.assertEqual(values["line 33: control"], "\\x01" * 32)
        warnings, errors, report = fitsverify_counts(self.path("t.fits"))
        self.assertEqual((warnings, errors), (0, 0), report)


class PngTest(ExportCase):
    def read_png(self, name):
        result = subprocess.run(["pngcheck", self.path(name)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.startswith("OK: "), result.stdout)
        with Image.open(self.path(name)) as image:
            return np.array(image).astype(np.int64), image.info.get("bitdepth"), dict(image.text)

    def levels(self, name):
        _, _, texts = self.read_png(name)
        return int(texts["Stretch low"]), int(texts["Stretch high"])

    def check_png(self, name, expected, depth, lines, made):
        """made: the image, the stretch and its levels (None for none)."""
        pixels, _, texts = self.read_png(name)
        with Image.open(self.path(name)) as image:
            self.assertEqual(image.mode, "L" if depth == 8 else "I")
        np.testing.assert_array_equal(pixels, expected)
        image, stretch, levels = made
        notes = {"Software": version(), "PXF file": "in.pxf", "PXF image": image, "Stretch": stretch}
        if levels is not None:
            notes.update({"Stretch low": str(levels[0]), "Stretch high": str(levels[1])})
        expected_texts = {}
        for number, line in enumerate(lines, 1):
            if number not in IGNORED_LINES:
                expected_texts[line.split(b"=", 1)[0].strip().decode()] = (number, value_of(line))
        # What made the file, for export --update: a digest.
        self.assertRegex(texts.pop("PXF recipe", ""), r"^[0-9a-f]{16}$")
        self.assertEqual(set(texts), set(expected_texts) | set(notes))
        self.assertEqual({key: texts[key] for key in notes}, notes)
        for key, (number, value) in expected_texts.items():
            if number in TEXT_LINES or number in INTEGER_LINES:
                self.assertEqual(texts[key], value, key)
            else:
                self.assertEqual(np.float32(texts[key]), np.float32(value), key)

    def test_u8_and_u16_keep_their_values_without_a_stretch(self):
        for pixel_type, depth in [("u8", 8), ("u16", 16)]:
            with self.subTest(pixel_type=pixel_type):
                lines = header_lines(17, 13, pixel_type)
                data = self.write_pxf(lines, test_images(17, 13, pixel_type, 2))
                self.export_ok("in.pxf", "--image", "2", "-o", f"{pixel_type}.png", "--stretch", "none")
                self.check_png(f"{pixel_type}.png", decode(data, 17, 13, pixel_type, 2), depth, lines,
                               ("image 2", "none", None))

    def test_stretches_map_levels_as_numpy_does(self):
        cases = [  # type, stretch, depth (None: the default, 8)
            ("u32", "minmax", None),
            ("u32", "percentile", 16),
            ("u16", "minmax", 16),
            ("u16", "percentile", None),
            ("u8", "minmax", 8),
            ("u8", "percentile", 16),
        ]
        for pixel_type, stretch, depth in cases:
            with self.subTest(pixel_type=pixel_type, stretch=stretch, depth=depth):
                # A band of distinct values (so that neighbouring ranks
                # differ) with a few far outliers, which percentile clips
                # and minmax does not; u8 has too few values to be distinct.
                rng = np.random.default_rng(7)
                dtype = np.dtype(DTYPES[pixel_type])
                info = np.iinfo(dtype)
                base = 100 if pixel_type == "u8" else -5000 if pixel_type == "u32" else 20000
                spread = 60 if pixel_type == "u8" else 80 * 50
                pixels = base + rng.permutation(80 * 50) % spread
                pixels[[5, 900, 2000]] = [info.min, info.max, info.max - 3]
                lines = header_lines(80, 50, pixel_type)
                self.write_pxf(lines, [pixels.astype(dtype).tobytes()])
                name = f"{pixel_type}_{stretch}_{depth}.png"
                options = ["--depth", str(depth)] if depth else []
                self.export_ok("in.pxf", "--image", "1", "-o", name, "--stretch", stretch, *options)
                image = pixels.reshape(50, 80)
                low, high = percentiles(image) if stretch == "percentile" else (image.min(), image.max())
                expected = stretched(image, low, high, 2 ** (depth or 8) - 1)
                self.assertGreater(len(np.unique(expected)), 20 if stretch == "percentile" else 2)
                self.check_png(name, expected, depth or 8, lines, ("image 1", stretch, (low, high)))

    def test_zscale_is_the_default_and_agrees_with_astropy(self):
        # astropy's ZScaleInterval, on the same pixels, within 1 level and 2 %
        # of its range: IRAF counts the median's place from 1 where astropy
        # counts from 0, and the two grow their rejections a little apart.
        cases = [  # type, width, height, seed, options
            ("u16", 200, 150, 1, []),
            ("u16", 123, 77, 2, ["--stretch", "zscale", "--depth", "16"]),
            ("u32", 64, 64, 3, []),
            ("u32", 1000, 3, 4, ["--depth", "16"]),
            ("u8", 40, 30, 5, ["--stretch", "zscale"]),
            ("u16", 31, 1, 6, []),
            ("u16", 2, 2, 7, []),  # too few pixels to fit: its minimum and maximum
        ]
        for pixel_type, width, height, seed, options in cases:
            with self.subTest(pixel_type=pixel_type, width=width, height=height):
                pixels = sky(width, height, pixel_type, seed)
                lines = header_lines(width, height, pixel_type)
                self.write_pxf(lines, [pixels.astype(DTYPES[pixel_type]).tobytes()])
                name = f"z{seed}.png"
                self.export_ok("in.pxf", "--image", "1", "-o", name, *options)
                low, high = self.levels(name)
                reference = ZScaleInterval().get_limits(pixels.astype(np.float64))
                tolerance = 1 + 0.02 * (reference[1] - reference[0])
                self.assertLessEqual(abs(low - reference[0]), tolerance, (low, high, reference))
                self.assertLessEqual(abs(high - reference[1]), tolerance, (low, high, reference))
                if width * height < 5:
                    self.assertEqual((low, high), (pixels.min(), pixels.max()))
                elif width * height >= 40:  # with stars, which it leaves white
                    self.assertLess(high, pixels.max())
                depth = 16 if "16" in options else 8
                image = pixels.reshape(height, width)
                expected = stretched(image, low, high, 2 ** depth - 1)
                self.assertGreater(len(np.unique(expected)), min(20, width * height - 1))
                self.check_png(name, expected, depth, lines, ("image 1", "zscale", (low, high)))

    def test_a_flat_image_is_black(self):
        for pixel_type, value in [("u8", 7), ("u16", 40000), ("u32", -5)]:
            for stretch in ["minmax", "percentile", "zscale"]:
                with self.subTest(pixel_type=pixel_type, stretch=stretch):
                    lines = header_lines(9, 5, pixel_type)
                    self.write_pxf(lines, [np.full(45, value, DTYPES[pixel_type]).tobytes()])
                    name = f"{pixel_type}_{stretch}.png"
                    self.export_ok("in.pxf", "--image", "1", "-o", name, "--stretch", stretch)
                    self.check_png(name, np.zeros((5, 9)), 8, lines, ("image 1", stretch, (value, value)))

    def test_min_of_images_1_and_2(self):
        lines = header_lines(10, 6, "u16")
        data = self.write_pxf(lines, test_images(10, 6, "u16", 2))
        self.export_ok("in.pxf", "--min", "-o", "min.png", "--stretch", "none")
        expected = np.minimum(decode(data, 10, 6, "u16", 1), decode(data, 10, 6, "u16", 2))
        self.check_png("min.png", expected, 16, lines, ("minimum of images 1 and 2", "none", None))

    def test_names_that_png_cannot_key_by_fall_back_to_the_line_number(self):
        names = {
            2: "two  blanks", 3: "", 4: "x" * 80, 5: "fine name",
            6: "Fine Name",                            # an earlier line's, to a reader that folds case
            7: "Software", 8: "stretch LOW", 9: "PXF file", 10: "pxf03",  # the notes' and the fallbacks'
            14: "Gr\u00f6\u00dfe", 15: "\u03a9 mega",  # UTF-8: Latin-1 letters, and beyond
        }
        lines = header_lines(4, 3, "u8", names)
        lines[15] = b"caf\xe9 = 16.5"                    # not UTF-8
        self.write_pxf(lines, test_images(4, 3, "u8", 1))
        self.export_ok("in.pxf", "--image", "1", "-o", "k.png")
        texts = {key: text for _, key, text in png_chunks(self.path("k.png"))}
        keys = {2: "PXF02", 3: "PXF03", 4: "PXF04", 5: "fine name", 6: "PXF06", 7: "PXF07", 8: "PXF08",
                9: "PXF09", 10: "PXF10", 14: "Gr\u00f6\u00dfe", 15: "PXF15", 16: "PXF16"}
        for line, key in keys.items():
            with self.subTest(line=line, key=key):
                value = value_of(lines[line - 1])
                if line in TEXT_LINES or line in INTEGER_LINES:
                    self.assertEqual(texts[key], value)
                else:
                    self.assertEqual(np.float32(texts[key]), np.float32(value))
        self.assertEqual((texts["Software"], texts["PXF file"], texts["Stretch"]), (version(), "in.pxf", "zscale"))
        self.read_png("k.png")

    def test_text_beyond_ascii_is_utf8_in_itxt_and_escaped_ascii_in_fits(self):
        lines = header_lines(4, 3, "u8")
        lines[1] = "observer = \u00c5sa \u00d8rnskj\u00f6ld".encode()
        lines[4] = b"other = tab\there \xe9"                    # not UTF-8
        lines[24] = "filter = C1 \u0085 and \u20ac".encode()    # a C1 control and a euro sign
        lines[28] = "note = back\\slash \U0001F600".encode()  # (a "date" would be one that does not read)
        name = "\u00c5sa.pxf"
        data = pxf_bytes(lines, test_images(4, 3, "u8", 1))
        with open(self.path(name), "wb") as out:
            out.write(data)
        self.export_ok(name, "--image", "1", "-o", "u.png")
        self.export_ok(name, "--image", "1", "-o", "u.fits")
        chunks = {key: (kind, text) for kind, key, text in png_chunks(self.path("u.png"))}
        expected_png = {
            "observer": ("iTXt", "\u00c5sa \u00d8rnskj\u00f6ld"),
            "other": ("tEXt", "tab\\there \\xE9"),
            "filter": ("iTXt", "C1 \\xC2\\x85 and \u20ac"),
            "note": ("iTXt", "back\\\\slash \U0001F600"),
            "field 33": ("tEXt", "text of line 33"),
            "PXF file": ("iTXt", name),
        }
        self.assertEqual({key: chunks.get(key) for key in expected_png}, expected_png)
        self.read_png("u.png")
        with fits.open(self.path("u.fits")) as hdus:
            header = hdus[0].header
            values = {card.comment: card.value for card in header.cards}
            self.check_making_in_fits(header, "\\xC3\\x85sa.pxf")
        self.assertEqual(values["line 2: observer"], "\\xC3\\x85sa \\xC3\\x98rnskj\\xC3\\xB6ld")
        self.assertEqual(values["line 25: filter"], "C1 \\xC2\\x85 and \\xE2\\x82\\xAC")
        warnings, errors, report = fitsverify_counts(self.path("u.fits"))
        self.assertEqual((warnings, errors), (0, 0), report)

    def check_making_in_fits(self, header, file):
        FitsTest.check_making(self, header, "image 1", file)


class WarningTest(ExportCase):
    def test_an_export_of_a_file_with_warnings_says_so_in_one_line(self):
        # Reals without a decimal point warn; the line is pxf check's first.
        for reals in [[9], [9, 10, 14]]:
            with self.subTest(reals=reals):
                lines = header_lines(8, 4, "u16")
                for number in reals:
                    lines[number - 1] = f"field {number:02d} = {number}".encode()
                self.write_pxf(lines, test_images(8, 4, "u16", 2))
                check = subprocess.run([PXF, "check", "in.pxf"], cwd=self.dir, capture_output=True, text=True)
                first = check.stdout.splitlines()[0]
                self.assertRegex(first, r"^in\.pxf:9: warning: ")
                more = "" if len(reals) == 1 else f" (1 of {len(reals)} warnings; pxf check lists them)"
                for out in ["out.fits", "out.png"]:
                    self.assertEqual(self.export("in.pxf", "--image", "1", "-o", out, "--force"),
                                     (0, "", first + more + "\n"))


    def test_dates_that_do_not_read_or_agree_are_warnings_of_their_lines(self):
        # Each a line of its own, as pxf check gives it; the status stays 0,
        # and a date that does not read is no card.
        lines = header_lines(8, 4, "u16")
        cases = [  # the date line, the julian date line, the codes, DATE-OBS
            (b"date = 01.13.2026", b"field 30 = 30.0", ["unread-date"], None),
            (b"date = 2026-11-30T21:14:05", b"julian date = 2461010.5", ["dates-disagree"], "2026-11-30T21:14:05"),
            (b"date = 30.11.2026", b"julian date = 2461375.38478", [], "2026-11-30"),
        ]
        for date, julian, codes, date_obs in cases:
            with self.subTest(date=date):
                lines[28], lines[29] = date, julian
                self.write_pxf(lines, test_images(8, 4, "u16", 1))
                status, out, err = self.export("in.pxf", "--image", "1", "-o", "out.fits", "--force")
                self.assertEqual((status, out), (0, ""))
                self.assertEqual([line.rsplit(" [", 1)[1].rstrip("]") for line in err.splitlines()], codes)
                self.assertTrue(all(line.startswith("in.pxf:29: warning: ") for line in err.splitlines()), err)
                check = subprocess.run([PXF, "check", "in.pxf"], cwd=self.dir, capture_output=True, text=True)
                self.assertEqual(err.splitlines(), check.stdout.splitlines()[:-1])
                header = fits.getheader(self.path("out.fits"))
                self.assertEqual(header.get("DATE-OBS"), date_obs)
                self.assertEqual(any(card.comment.startswith("line 29: ") for card in header.cards),
                                 date_obs is not None)


class FailureTest(ExportCase):
    """Each failure: status 1, one line on standard error, no OUT, and no
    temporary file left beside it."""

    def check_failure(self, arguments, expected_error, exact=True):
        status, out, err = self.export(*arguments)
        self.assertEqual((status, out), (1, ""), arguments)
        self.assertEqual(err.count("\n"), 1, err)
        if exact:
            self.assertEqual(err, expected_error)
        else:
            self.assertRegex(err, expected_error)
        self.assertEqual(self.files(), ["in.pxf"])

    def test_bad_inputs(self):
        good = header_lines(8, 4, "u16")
        images = test_images(8, 4, "u16", 2)
        unknown_type = good[:36] + [b"pixel type = s16"]
        malformed = good[:10] + [b"width = 8x"] + good[11:]
        cases = [  # lines, images, arguments, error, exact
            (good, images, ["--image", "3"], "in.pxf: error: no image 3: the file holds 2 whole images\n", True),
            (good, images[:1], ["--min"], "in.pxf: error: no image 2: the file holds 1 whole image\n", True),
            (good, [images[0], images[1][:-1]], ["--image", "2"],
             "in.pxf: error: image 2 is not wholly in the file: it needs bytes 4164 to 4227, "
             "the file has 4227\n", True),
            (good, [], ["--all"], "in.pxf: error: no image 1: the file holds 0 whole images\n", True),
            # Where the image would start lies far beyond any 64-bit offset.
            (header_lines(999999, 999999, "u32"), [], ["--image", "2147483647"],
             "in.pxf: error: no image 2147483647: the file holds 0 whole images\n", True),
            (header_lines(0, 4, "u16"), images, ["--image", "1"], "in.pxf: error: no image 1: width x height is 0\n",
             True),
            (header_lines(-8, -4, "u16"), images, ["--image", "1"], "in.pxf:11: error: negative width -8\n", True),
            (header_lines(8, 4, "u32"), images, ["--image", "1", "--stretch", "none", "-o", "out.png"],
             "in.pxf: error: u32 pixels do not fit a PNG as they are; leave out --stretch none for the default "
             "zscale, or use minmax or percentile\n", True),
            (unknown_type, images, ["--image", "1"], r"^in\.pxf:37: error: .+\n$", False),
            (malformed, images, ["--image", "1"], r"^in\.pxf:11: error: .+\n$", False),
        ]
        for lines, pixels, arguments, error, exact in cases:
            with self.subTest(arguments=arguments, error=error):
                self.write_pxf(lines, pixels)
                if "-o" not in arguments:
                    arguments = arguments + ["-o", "out.fits"]
                self.check_failure(["in.pxf"] + arguments, error, exact)

    def test_an_image_cut_past_four_gib_says_which_bytes_it_needs(self):
        # A sparse file of one image of 7.2 GB, a byte short: the message
        # counts in 64 bits.  (Under a memory limit, should the export ever
        # try to hold it.)
        self.write_pxf(header_lines(60000, 60000, "u16"), [])
        os.truncate(self.path("in.pxf"), DATA_OFFSET + 60000 * 60000 * 2 - 1)
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))  # noqa: E731
        with open(PXF, "rb") as program:
            if b"AddressSanitizer" in program.read():
                limit = None  # its shadow memory wants more than any such limit
        result = subprocess.run([PXF, "export", "in.pxf", "--image", "1", "-o", "out.fits"], cwd=self.dir,
                                capture_output=True, text=True, preexec_fn=limit)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "in.pxf: error: image 1 is not wholly in the file: it needs bytes 4100 to "
                                 "7200004099, the file has 7200004099\n"))
        self.assertEqual(self.files(), ["in.pxf"])

    def test_out_that_is_the_input_is_refused(self):
        # Under its own name, through a hard link and through a symbolic
        # link; with --force and without.
        data = pxf_bytes(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        for kind in ["same", "hard", "symbolic"]:
            for force in [[], ["--force"]]:
                with self.subTest(kind=kind, force=force):
                    for name in self.files():
                        os.remove(self.path(name))
                    with open(self.path("in.fits"), "wb") as f:
                        f.write(data)
                    out = {"same": "in.fits", "hard": "hard.fits", "symbolic": "link.fits"}[kind]
                    if kind == "hard":
                        os.link(self.path("in.fits"), self.path(out))
                    elif kind == "symbolic":
                        os.symlink("in.fits", self.path(out))
                    self.assertEqual(self.export("in.fits", "--image", "1", "-o", out, *force),
                                     (1, "", f"{out}: error: is the input file; an export never replaces its "
                                             "input, even with --force\n"))
                    with open(self.path("in.fits"), "rb") as f:
                        self.assertEqual(f.read(), data)
                    self.assertEqual(self.files(), sorted({"in.fits", out}))

    def test_missing_input(self):
        status, out, err = self.export("absent.pxf", "--image", "1", "-o", "out.fits")
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^absent\.pxf: error: .+\n$")
        self.assertEqual(self.files(), [])

    def test_an_existing_out_stays_as_it_was(self):
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        for out in ["old.fits", "old.png"]:
            with self.subTest(out=out):
                with open(self.path(out), "wb") as f:
                    f.write(b"old contents")
                # Without --force, and with it when the export fails.
                for arguments, error in [
                    (["--image", "1"], f"{out}: error: exists; --force replaces it\n"),
                    (["--image", "2", "--force"], "in.pxf: error: no image 2: the file holds 1 whole image\n"),
                ]:
                    self.assertEqual(self.export("in.pxf", *arguments, "-o", out), (1, "", error))
                    with open(self.path(out), "rb") as f:
                        self.assertEqual(f.read(), b"old contents")
                self.export_ok("in.pxf", "--image", "1", "-o", out, "--force")
                with open(self.path(out), "rb") as f:
                    self.assertNotEqual(f.read(), b"old contents")
        self.assertEqual(self.files(), ["in.pxf", "old.fits", "old.png"])

    def test_an_unwritable_folder(self):
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        for out in ["no/such/folder/out.fits", "no/such/folder/out.png"]:
            with self.subTest(out=out):
                status, _, err = self.export("in.pxf", "--image", "1", "-o", out)
                self.assertEqual(status, 1)
                self.assertRegex(err, r"^no/such/folder/out\.(fits|png): error: .+\n$")
        self.assertEqual(self.files(), ["in.pxf"])

    def test_an_existing_directory_at_out_says_so(self):
        # Without --force it is refused before anything is written; with it
        # the rename into place fails, and the temporary file goes.
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        for out in ["folder.fits", "folder.png", "UP.FITS"]:
            os.mkdir(self.path(out))
            for force in [[], ["--force"]]:
                with self.subTest(out=out, force=force):
                    self.assertEqual(self.export("in.pxf", "--image", "1", "-o", out, *force),
                                     (1, "", f"{out}: error: is an existing directory, which an export never "
                                             "replaces, even with --force; to export into it, end the name with "
                                             "\"/\"\n"))
                    self.assertEqual(os.listdir(self.path(out)), [])
        self.assertEqual(self.files(), ["UP.FITS", "folder.fits", "folder.png", "in.pxf"])
        # The form it names exports into the folder.
        self.assertEqual(self.export("in.pxf", "--image", "1", "-o", "folder.fits/"),
                         (0, "1 exported, 0 failed\n", ""))
        self.assertEqual(os.listdir(self.path("folder.fits")), ["in.image1.fits"])

    def test_a_failed_rename_leaves_no_temporary_file(self):
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        for out in ["folder.fits", "folder.png"]:
            with self.subTest(out=out):
                os.makedirs(self.path(out + "/inside"))
                status, _, err = self.export("in.pxf", "--image", "1", "-o", out, "--force")
                self.assertEqual(status, 1)
                self.assertRegex(err, rf"^{out}: error: is an existing directory, .+\n$")
        self.assertEqual(self.files(), ["folder.fits", "folder.png", "in.pxf"])

    def test_a_program_without_its_writers_module_says_so(self):
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 1))
        alone = self.path("alone")
        os.makedirs(alone)
        shutil.copy(PXF, alone)
        for out, writer, module in [("out.fits", "FITS", "pxf-fits.so"), ("out.png", "PNG", "pxf-png.so")]:
            with self.subTest(out=out):
                result = subprocess.run([os.path.join(alone, os.path.basename(PXF)), "export", "in.pxf",
                                         "--image", "1", "-o", out], cwd=self.dir, capture_output=True)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.decode(),
                                 rf"^{out}: error: cannot load the {writer} writer: .*{module}.*\n$")
        self.assertEqual(self.files(), ["alone", "in.pxf"])

    def test_usage_errors(self):
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 2))
        cases = [
            ["--image", "1", "-o", "out.jpg"],
            ["--image", "1", "-o", "out"],
            ["--all", "-o", "out.png"],
            ["--image", "1", "--stretch", "minmax", "-o", "out.fits"],
            ["--image", "1", "--stretch", "log", "-o", "out.png"],
            ["--image", "1", "--depth", "16", "-o", "out.fits"],
            ["--image", "1", "--stretch", "none", "--depth", "16", "-o", "out.png"],
            ["--image", "1", "--depth", "12", "-o", "out.png"],
            ["--image", "1", "--min", "-o", "out.fits"],
            ["-o", "out.fits"],
            ["--image", "0", "-o", "out.fits"],
            ["--image", "1"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                status, out, err = self.export("in.pxf", *arguments)
                self.assertEqual(status, 2, err)
                self.assertNotEqual(err, "")
                self.assertEqual(self.files(), ["in.pxf"])


class FullDiskTest(ExportCase):
    """A small tmpfs filled to one level after another: each export either
    writes the whole file or fails with the system's text and leaves
    nothing.  Needs the right to mount."""

    def setUp(self):
        super().setUp()
        self.mounted = False
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", self.disk],
                                capture_output=True, text=True)
        self.mounted = result.returncode == 0
        if not self.mounted:
            self._dir.cleanup()  # no tearDown after a skip in setUp
            self.skipTest("cannot mount a small tmpfs here: " + (result.stderr.strip() or "not allowed"))

    def tearDown(self):
        if self.mounted:
            subprocess.run(["umount", self.disk], check=True)
        super().tearDown()

    def test_every_fill_level_gives_the_whole_file_or_an_error(self):
        self.write_pxf(header_lines(40, 30, "u16"), test_images(40, 30, "u16", 1))
        for out in ["out.fits", "out.png"]:
            self.export_ok("in.pxf", "--image", "1", "-o", out)
            with open(self.path(out), "rb") as f:
                expected = f.read()
            outcomes = set()
            for free in range(0, len(expected) + 8192, 1024):
                with self.subTest(out=out, free=free):
                    for name in os.listdir(self.disk):
                        os.remove(os.path.join(self.disk, name))
                    with open(os.path.join(self.disk, "filler"), "wb") as filler:
                        try:
                            filler.write(b"\0" * (200 * 1024 - free))
                            filler.flush()
                        except OSError:
                            pass  # as full as it gets
                    status, stdout, err = self.export("in.pxf", "--image", "1", "-o", "disk/" + out)
                    outcomes.add(status)
                    if status == 0:
                        self.assertEqual(err, "")
                        with open(os.path.join(self.disk, out), "rb") as f:
                            self.assertEqual(f.read(), expected)
                        self.assertEqual(sorted(os.listdir(self.disk)), ["filler", out])
                    else:
                        self.assertEqual((status, stdout), (1, ""))
                        self.assertRegex(err, rf"^disk/{out}: error: cannot [a-z ]+: No space left on device\n$")
                        self.assertEqual(os.listdir(self.disk), ["filler"])
            self.assertEqual(outcomes, {0, 1}, out)


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class SizeLimitTest(ExportCase):
    def test_a_file_beyond_the_size_limit_ends_by_sigxfsz_and_leaves_nothing(self):
        self.write_pxf(header_lines(300, 200, "u16"), test_images(300, 200, "u16", 1))
        def limited():
            no_core_files()
            resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))
        for out in ["out.fits", "out.png"]:
            with self.subTest(out=out):
                result = subprocess.run([PXF, "export", "in.pxf", "--image", "1", "-o", out], cwd=self.dir,
                                        capture_output=True, preexec_fn=limited)
                self.assertEqual((result.returncode, result.stderr), (-signal.SIGXFSZ, b""))
                self.assertEqual(self.files(), ["in.pxf"])


class InterruptTest(ExportCase):
    """Runs under the injector: a signal while the temporary file is open,
    and a file that takes OUT's name while the export writes."""

    def setUp(self):
        if not INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        super().setUp()
        self.write_pxf(header_lines(8, 4, "u16"), test_images(8, 4, "u16", 2))

    def injected(self, point, signal_number, *arguments, refuse="", more=None, source="in.pxf"):
        environment = dict(os.environ, LD_PRELOAD=INJECTOR, VORNE_INJECT_POINT=point,
                           VORNE_INJECT_SIGNAL=str(signal_number), VORNE_INJECT_REFUSE=refuse, **(more or {}))
        result = subprocess.run([PXF, "export", source, "--image", "1", *arguments], cwd=self.dir,
                                capture_output=True, env=environment, timeout=10, preexec_fn=no_core_files)
        return result.returncode, result.stderr.decode()

    def keep_only(self, *names):
        """Starts a case afresh after one that failed half-way."""
        for name in set(self.files()) - set(names):
            os.remove(self.path(name))

    def test_a_signal_during_the_write_removes_the_temporary_file(self):
        # A few of the signals whose default action ends the run, some with
        # a core; right after the file is created, and in its first write.
        numbers = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                   signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM, signal.SIGXFSZ, signal.SIGRTMIN + 2]
        for out in ["out.fits", "out.png"]:
            for point, number in [(p, n) for p in ["hidden-open", "temp-write"] for n in numbers]:
                with self.subTest(out=out, point=point, signal=number):
                    self.keep_only("in.pxf")
                    self.assertEqual(self.injected(point, number, "-o", out), (-number, ""))
                    self.assertEqual(self.files(), ["in.pxf"])
            with self.subTest(out=out, existing=True):
                self.keep_only("in.pxf")
                with open(self.path(out), "w") as f:
                    f.write("before\n")
                self.assertEqual(self.injected("hidden-open", signal.SIGINT, "-o", out, "--force"),
                                 (-signal.SIGINT, ""))
                self.assertEqual(self.files(), ["in.pxf", out])
                with open(self.path(out)) as f:
                    self.assertEqual(f.read(), "before\n")

    def test_a_link_planted_under_the_temporary_name_gets_nothing(self):
        # Whenever a hidden name in the folder is free for a moment, or is
        # opened for writing while free, another user's link takes it.
        victim = self.path("victim")
        for out in ["out.fits", "out.png"]:
            with self.subTest(out=out):
                self.keep_only("in.pxf")
                self.export_ok("in.pxf", "--image", "1", "-o", "expected-" + out)
                self.assertEqual(self.injected("plant-link", 0, "-o", out, more={"VORNE_INJECT_LINK": victim}),
                                 (0, ""))
                self.assertFalse(os.path.lexists(victim))
                self.assertFalse(os.path.islink(self.path(out)))
                with open(self.path(out), "rb") as f, open(self.path("expected-" + out), "rb") as expected:
                    self.assertEqual(f.read(), expected.read())
                self.assertEqual(self.files(), sorted(["expected-" + out, "in.pxf", out]))

    def test_a_full_file_system_fails_the_export_and_leaves_nothing(self):
        # Large enough for several writes of each format: the file system
        # fills at each of them in turn, then at the sync and at the close.
        self.write_pxf(header_lines(300, 200, "u16"), test_images(300, 200, "u16", 1), "large.pxf")
        for out in ["out.fits", "out.png"]:
            failures = 0
            for place in [f"write:{n}" for n in range(1, 40)] + ["fsync", "close"]:
                with self.subTest(out=out, place=place):
                    self.keep_only("in.pxf", "large.pxf")
                    status, err = self.injected("full", 0, "-o", out, source="large.pxf",
                                                more={"VORNE_INJECT_FULL": place})
                    if status == 0 and place.startswith("write:"):
                        continue  # the export made fewer writes
                    failures += 1
                    self.assertEqual((status, err), (1, f"{out}: error: cannot write it: No space left on device\n"))
                    self.assertEqual(self.files(), ["in.pxf", "large.pxf"])
            self.assertGreater(failures, 2, out)

    def test_a_file_that_takes_the_name_during_the_export_stays(self):
        # Also where the file system has no renameat2 and the export links.
        for out in ["out.fits", "out.png"]:
            for refuse in ["", "renameat2"]:
                with self.subTest(out=out, refuse=refuse):
                    self.keep_only("in.pxf")
                    self.assertEqual(self.injected("appear", 0, "-o", out, refuse=refuse),
                                     (1, f"{out}: error: exists; --force replaces it\n"))
                    self.assertEqual(self.files(), ["in.pxf", out])
                    with open(self.path(out)) as f:
                        self.assertEqual(f.read(), "appeared\n")

    def test_a_file_system_without_renameat2_or_links_still_gets_the_file(self):
        expected = {}
        for out in ["out.fits", "out.png"]:
            self.export_ok("in.pxf", "--image", "1", "-o", "expected-" + out)
            with open(self.path("expected-" + out), "rb") as f:
                expected[out] = f.read()
        for out in ["out.fits", "out.png"]:
            for refuse in ["renameat2", "renameat2,link"]:
                with self.subTest(out=out, refuse=refuse):
                    self.keep_only("in.pxf", "expected-out.fits", "expected-out.png")
                    self.assertEqual(self.injected("none", 0, "-o", out, refuse=refuse), (0, ""))
                    with open(self.path(out), "rb") as f:
                        self.assertEqual(f.read(), expected[out])
                    self.assertEqual(self.files(), ["expected-out.fits", "expected-out.png", "in.pxf", out])


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        INJECTOR = sys.argv.pop(1)
    unittest.main()
