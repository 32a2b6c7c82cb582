"""to_hdu: the image and pxf export's cards through astropy, which
fitsverify passes."""
import os
import re
import subprocess

import numpy
import pytest

import pxf
from conftest import SAMPLE, STORED, full_range, run_pxf, write_pxf

fits = pytest.importorskip("astropy.io.fits")

# The cards that say what the image is, written by CFITSIO or astropy on
# their own; the others are the header's.
STRUCTURE = re.compile(r"^(SIMPLE|BITPIX|NAXIS\d*|EXTEND|BZERO|BSCALE)$")


def value_cards(header):
    cards = []
    for card in header.cards:
        # CFITSIO's own comment says where FITS is defined; pxf's say why a
        # value is undefined.
        if STRUCTURE.match(card.keyword) or (card.keyword == "COMMENT" and not card.value.startswith("line ")):
            continue
        # The export's record of how it was made, which to_hdu has not.
        if card.keyword == "PXFRECIP":
            continue
        value = numpy.float32(card.value) if isinstance(card.value, float) else card.value
        cards.append((card.keyword, value, card.comment))
    return cards


def same_cards(ours, theirs):
    """The same keywords and values; a comment may be cut sooner, where
    astropy writes a real with more digits than CFITSIO."""
    assert [card[:2] for card in ours] == [card[:2] for card in theirs]
    for (keyword, _, comment), (_, _, their_comment) in zip(ours, theirs):
        if their_comment.startswith("line "):
            assert their_comment.startswith(comment) and len(comment) >= len("line NN: "), (keyword, comment)
        else:
            assert comment == their_comment, keyword


def fitsverify(path):
    result = subprocess.run(["fitsverify", str(path)], capture_output=True, text=True, check=False)
    found = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", result.stdout)
    assert found, result.stdout
    return int(found.group(1)), int(found.group(2)), result.stdout


def readable(paths):
    for path in paths:
        try:
            with pxf.open(path) as f:
                if f.n_images and f.width > 0 and f.height > 0:
                    yield path
        except pxf.PxfError:
            pass


@pytest.mark.parametrize("path", list(readable(STORED)), ids=os.path.basename)
def test_to_hdu_equals_pxf_export(path, tmp_path):
    with pxf.open(path) as f:
        for image in range(1, f.n_images + 1):
            hdu = f.to_hdu(image)
            ours = tmp_path / f"ours{image}.fits"
            hdu.writeto(ours)
            exported = tmp_path / f"exported{image}.fits"
            run = run_pxf("export", path, "--image", str(image), "-o", str(exported))
            assert run.returncode == 0, run.stderr
            with fits.open(ours) as back, fits.open(exported) as theirs:
                numpy.testing.assert_array_equal(back[0].data, f.read(image))
                assert back[0].data.dtype.newbyteorder("=") == f.dtype
                same_cards(value_cards(back[0].header), value_cards(theirs[0].header))
                assert sum(a == b for a, b in zip(value_cards(back[0].header), value_cards(theirs[0].header))) \
                    >= len(value_cards(theirs[0].header)) - 5
            warnings, errors, report = fitsverify(ours)
            assert (warnings, errors) == (0, 0), report


@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16, numpy.int32])
def test_every_pixel_type_through_astropy(dtype, tmp_path, rng):
    images = full_range(rng, dtype, (2, 9, 7))
    path = write_pxf(tmp_path / "typed.pxf", images)
    with pxf.open(path) as f:
        hdu = f.to_hdu(2)
    assert isinstance(hdu, fits.PrimaryHDU)
    hdu.writeto(tmp_path / "typed.fits")
    with fits.open(tmp_path / "typed.fits") as back:
        assert back[0].data.dtype.newbyteorder("=") == numpy.dtype(dtype)
        numpy.testing.assert_array_equal(back[0].data, images[1])
    assert fitsverify(tmp_path / "typed.fits")[:2] == (0, 0)


def test_to_hdu_asks_for_an_image_the_file_has():
    with pxf.open(SAMPLE) as f:
        with pytest.raises(IndexError, match="no image 3"):
            f.to_hdu(3)


def test_without_astropy_an_import_error_says_so(tmp_path):
    # A package named astropy that cannot be imported, first on the path.
    (tmp_path / "astropy").mkdir()
    (tmp_path / "astropy" / "__init__.py").write_text("raise ImportError('no astropy here')\n")
    program = ("import pxf\n"
               f"f = pxf.open({SAMPLE!r})\n"
               "try:\n    f.to_hdu(1)\nexcept ImportError as e:\n    print(e)\n")
    env = dict(os.environ, PYTHONPATH=f"{tmp_path}:{os.environ['PYTHONPATH']}")
    run = subprocess.run([os.sys.executable, "-c", program], capture_output=True, text=True, env=env, check=False)
    assert run.stdout.startswith("to_hdu needs astropy (Debian: python3-astropy), which cannot be imported")
    assert run.stderr == ""
