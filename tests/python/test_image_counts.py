"""How many whole images a file holds, as every tool sees it.  A file with
none (a header alone, or one cut inside image 1) is an error of pxf check
that --quiet names, and nothing reads an image of it; a file cut after a
whole image is a warning and its whole images read.  Images past 2 GiB and
4 GiB are whole images like any other: the large files here are sparse,
a header and a few pixels, the rest holes that take no disk."""
import csv
import io
import json
import struct

import numpy
import pytest
from astropy.io import fits

import pxf
from conftest import DATA_OFFSET, run_pxf, sized

IMAGE = bytes(range(24))  # one 4 x 3 u16 image
PIXELS = numpy.frombuffer(IMAGE, "<u2").reshape(3, 4)

# name: the file's bytes, and what check says of it: its status, the code
# of its one finding, and that finding's line.
CASES = {
    "header_alone": (sized(4, 3), 1, "no-images",
                     "error: the file holds no image: it ends at byte 4100, where image 1 begins"),
    "cut_in_image_1": (sized(4, 3) + IMAGE[:10], 1, "no-images",
                       "error: the file holds no whole image: it ends 10 bytes into image 1, of 24 bytes: truncated?"),
    "cut_in_image_2": (sized(4, 3) + IMAGE + IMAGE[:10], 0, "truncated-image",
                       "warning: the file ends 10 bytes into image 2: truncated?"),
}


@pytest.fixture
def night(tmp_path):
    folder = tmp_path / "night"
    folder.mkdir()
    for name, (data, *_) in CASES.items():
        (folder / f"{name}.pxf").write_bytes(data)
    return folder


@pytest.mark.parametrize("name", CASES)
def test_a_file_without_a_whole_image_is_an_error_for_every_tool(night, name):
    data, status, code, finding = CASES[name]
    path = night / f"{name}.pxf"
    line = f"{name}.pxf: {finding} [{code}]"
    no_image = status == 1
    check = run_pxf("check", "-j", "1", path.name, cwd=night)
    assert (check.returncode, check.stdout.decode().splitlines()[0]) == (status, line)
    quiet = run_pxf("check", "-j", "1", "--quiet", path.name, cwd=night).stdout.decode()
    assert (line in quiet) == no_image
    # vorne_pxf's verdict on each is what it was: it reads images 1 and 2.
    vorne_pxf = run_pxf("check", "-j", "1", "--vorne-pxf", path.name, cwd=night)
    assert vorne_pxf.returncode == 1 and "[missing-images]" in vorne_pxf.stdout.decode()

    assert [(f.severity, f.code) for f in pxf.check(path)] == [(finding.split(":")[0], code)]
    table = run_pxf("info", "--table", "--format", "csv", "--no-file", "-k", "verdict", "-k", "images", "-k", "median",
                    path.name, cwd=night)
    assert table.returncode == 0
    assert list(csv.reader(io.StringIO(table.stdout.decode())))[1] == (
        ["error", "0", "", ""] if no_image else ["warning", "1", str(numpy.median(PIXELS)), ""])

    export = run_pxf("export", "--image", "1", "-o", "out.fits", path.name, cwd=night)
    assert export.returncode == (1 if no_image else 0)
    with pxf.open(path) as f:
        if no_image:
            with pytest.raises(pxf.NoImageError):
                f.read()
        else:
            assert f.read().tolist() == PIXELS.tolist()
            assert fits.getdata(night / "out.fits").tolist() == PIXELS.tolist()


def test_the_sheet_gives_a_file_without_a_whole_image_an_error_row(night, tmp_path):
    sheet = run_pxf("sheet", "-j", "1", "-o", str(tmp_path / "sheet"), str(night))
    assert sheet.returncode == 1
    script = (tmp_path / "sheet" / "night.js").read_text()
    rows = json.loads(script[script.index("{"):script.rindex("}") + 1])["rows"]
    codes = {row["file"].rsplit("/", 1)[1]: [f["code"] for f in row["errors"] + row["warnings"]] for row in rows}
    errors = {row["file"].rsplit("/", 1)[1]: bool(row["errors"]) for row in rows}
    assert codes == {f"{name}.pxf": [code] for name, (_, _, code, _) in CASES.items()}
    assert errors == {f"{name}.pxf": status == 1 for name, (_, status, _, _) in CASES.items()}


def write_sparse(path, header, size, pixels):
    """A file of size bytes: the header, and each (position, bytes) of
    pixels; the rest are holes."""
    with open(path, "wb") as out:
        out.write(header)
        out.truncate(size)
        for position, data in pixels:
            out.seek(position)
            out.write(data)
    return path


SIDE = 1000                  # 1000 x 1000 u8 images of 1,000,000 bytes
COUNT = 4300                 # the last begins past 2^32
FAR = 2**32 - DATA_OFFSET    # the byte at 2^32, in image 4295


@pytest.fixture
def mosaic(tmp_path):
    size = DATA_OFFSET + COUNT * SIDE * SIDE
    return write_sparse(tmp_path / "mosaic.pxf", sized(SIDE, SIDE, "u8"), size,
                        [(2**32, b"\x21"), (size - 1, b"\x4d")])


def test_images_past_2_and_4_gib_are_whole_images(mosaic, tmp_path):
    check = run_pxf("check", "-j", "1", mosaic.name, cwd=tmp_path)
    assert (check.returncode, check.stdout.decode()) == (0, "1 file: 0 with errors, 0 with warnings only\n")
    info = json.loads(run_pxf("info", "--json", str(mosaic)).stdout)[0]
    assert (info["images"], info["bytes_after_images"]) == (COUNT, 0)
    far_image, far_pixel = FAR // (SIDE * SIDE) + 1, FAR % (SIDE * SIDE)
    for image, pixel, value in [(far_image, far_pixel, 0x21), (COUNT, SIDE * SIDE - 1, 0x4D)]:
        out = tmp_path / f"image{image}.fits"
        export = run_pxf("export", "--image", str(image), "-o", str(out), str(mosaic))
        assert export.returncode == 0, export.stderr
        assert fits.getdata(out).reshape(-1)[pixel] == value
        with pxf.open(mosaic) as f:
            assert f.n_images == COUNT
            assert f.read(image).reshape(-1)[pixel] == value
            assert f.memmap()[image - 1].reshape(-1)[pixel] == value


def test_a_mosaic_cut_past_4_gib_says_which_bytes_its_last_image_needs(mosaic, tmp_path):
    with open(mosaic, "r+b") as f:
        f.truncate(DATA_OFFSET + COUNT * SIDE * SIDE - 1)
    check = run_pxf("check", "-j", "1", mosaic.name, cwd=tmp_path)
    assert (check.returncode, check.stdout.decode().splitlines()[0]) == (
        0, "mosaic.pxf: warning: the file ends 999,999 bytes into image 4300: truncated? [truncated-image]")
    export = run_pxf("export", "--image", str(COUNT), "-o", "out.fits", mosaic.name, cwd=tmp_path)
    start = DATA_OFFSET + (COUNT - 1) * SIDE * SIDE
    assert (export.returncode, export.stderr.decode()) == (
        1, f"mosaic.pxf: error: image 4300 is not wholly in the file: it needs bytes {start} to "
           f"{start + SIDE * SIDE - 1}, the file has {start + SIDE * SIDE - 1}\n")
    with pxf.open(mosaic) as f:
        assert (f.n_images, f.bytes_after_images) == (COUNT - 1, SIDE * SIDE - 1)
        with pytest.raises(pxf.NoImageError):
            f.read(COUNT)


def test_the_statistics_of_an_image_past_2_gib(tmp_path):
    """One u16 image of 2^31 bytes, so that it ends past 2^31: its
    statistics read every pixel, the last one too (about a second)."""
    side = 2**15
    path = write_sparse(tmp_path / "large.pxf", sized(side, side, "u16"), DATA_OFFSET + 2 * side * side,
                        [(DATA_OFFSET + 2 * side * side - 2, struct.pack("<H", 999))])
    table = run_pxf("info", "--table", "--format", "csv", "--no-file", "-k", "images", "-k", "pixels", "-k", "maximum",
                    "-k", "median", str(path))
    assert table.returncode == 0
    assert list(csv.reader(io.StringIO(table.stdout.decode())))[1] == ["1", str(side * side), "999", "0.0", ""]
