"""The package's values beside pxf info --json and a numpy decode of the
file's own bytes, for every stored fixture and the sample."""
import os

import numpy
import pytest

import pxf
from conftest import STORED, SAMPLE, check_lines, decoded, finding_line, full_range, info_json, write_pxf


def same_value(kind, ours, theirs):
    if ours is None:
        # A malformed value read past: no value in either.
        return theirs is None
    if kind == "real":
        # JSON has no infinity nor NaN: pxf info writes null.
        return (theirs is None and not numpy.isfinite(ours)) or numpy.float32(ours) == numpy.float32(theirs)
    # pxf info shows a text's control and non-ASCII bytes escaped.
    return ours == theirs or (kind == "text" and not (ours.isascii() and ours.isprintable()))


@pytest.mark.parametrize("path", STORED, ids=os.path.basename)
def test_stored_file(path):
    info = info_json(path)
    try:
        f = pxf.open(path)
    except pxf.PxfError as error:
        # The file cannot be read as PXF: the error is pxf check's and
        # pxf info's.
        assert error.filename == path
        assert finding_line(path, error.line, "error", error.text, error.code) in check_lines(path)
        assert str(error) == (f"{path}:{error.line}: {error.text}" if error.line else f"{path}: {error.text}")
        assert info["error"] is not None
        assert (info["error"]["line"], info["error"]["code"], info["error"]["text"]) == (
            error.line, error.code, error.text)
        return
    assert info["error"] is None
    with f:
        assert (f.width, f.height, f.pixel_type, f.pixel_bits) == (
            info["width"], info["height"], info["pixel_type"], info["pixel_bits"])
        assert (f.n_images, f.image_size, f.bytes_after_images, f.size) == (
            info["images"], info["image_size"], info["bytes_after_images"], info["size"])
        assert f.shape == (info["height"], info["width"])
        assert [(line.number, line.name, line.kind, line.field) for line in f.lines] == [
            (line["line"], line["name"], line["kind"], line["field"]) for line in info["header"]]
        for ours, theirs in zip(f.lines, info["header"]):
            assert same_value(ours.kind, ours.value, theirs["value"]), (ours, theirs)
            if ours.kind != "ignored":
                assert f.header[ours.field] == ours.value or numpy.isnan(ours.value)
                assert f.header.line(ours.number) == ours
        assert list(f.header) == [line["field"] for line in info["header"] if line["kind"] != "ignored"]
        if f.n_images == 0:
            return
        if f.width < 0 and f.height < 0:
            # The reader reads their pixels, but no array has such a shape.
            for read in (f.read, f.read_all, f.minimum, f.memmap):
                with pytest.raises(pxf.PxfError, match="an array has no negative sides"):
                    read()
            return
        images = [decoded(path, n, f.width, f.height, f.pixel_bits) for n in range(1, f.n_images + 1)]
        for n, expected in enumerate(images, 1):
            image = f.read(n)
            assert image.dtype == numpy.dtype(expected.dtype).newbyteorder("=")
            assert image.dtype == f.dtype
            assert image.flags.c_contiguous and image.flags.writeable
            numpy.testing.assert_array_equal(image, expected)
            for rows in (slice(0, 1), slice(1, None), slice(-1, None), slice(None, None), slice(0, 0)):
                numpy.testing.assert_array_equal(f.read(n, rows=rows), expected[rows])
        numpy.testing.assert_array_equal(f.read_all(), numpy.stack(images))
        numpy.testing.assert_array_equal(f.memmap(), numpy.stack(images))
        if f.n_images >= 2:
            numpy.testing.assert_array_equal(f.minimum(), numpy.minimum(images[0], images[1]))


def test_the_stored_files_hold_every_pixel_type_at_its_edges():
    """u8, u16 above 32767 and u32 below 0 are among the files above."""
    seen = {}
    for path in STORED:
        try:
            with pxf.open(path) as f:
                if f.n_images:
                    seen.setdefault(f.pixel_type, []).append(f.read_all())
        except pxf.PxfError:
            pass
    assert max(a.max() for a in seen["u8"]) == 255
    assert max(a.max() for a in seen["u16"]) > 32767
    assert min(a.min() for a in seen["u32"]) < 0


@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16, numpy.int32])
def test_written_images(tmp_path, rng, dtype):
    images = full_range(rng, dtype, (3, 17, 23))
    path = write_pxf(tmp_path / "written.pxf", images)
    with pxf.open(path) as f:
        assert f.dtype == numpy.dtype(dtype) and f.n_images == 3
        numpy.testing.assert_array_equal(f.read_all(), images)
        numpy.testing.assert_array_equal(f.read(3, rows=slice(5, 9)), images[2, 5:9])
        numpy.testing.assert_array_equal(f.read(2, rows=range(-3, 17)), images[1, -3:])
        numpy.testing.assert_array_equal(f.minimum(), numpy.minimum(images[0], images[1]))
        mapped = f.memmap()
        assert isinstance(mapped, numpy.memmap) and not mapped.flags.writeable
        assert mapped.dtype.byteorder in "<|" or (mapped.dtype.byteorder == "=" and numpy.little_endian)
        numpy.testing.assert_array_equal(mapped, images)
    numpy.testing.assert_array_equal(pxf.read(path, image=2), images[1])
    numpy.testing.assert_array_equal(pxf.read(os.fsencode(path), 3, rows=slice(0, 1)), images[2, :1])


def test_paths_header_and_repr():
    for path in (SAMPLE, os.fsencode(SAMPLE), __import__("pathlib").Path(SAMPLE)):
        with pxf.open(path) as f:
            assert f.width == 40 and f.filename == os.fspath(path)
    header = pxf.read_header(SAMPLE)
    assert header["text02"] == "VORNE-1 wide field camera" and header["width"] == 40
    assert header["real09"] == 12.5 and header.bytes("text33") == b"Vorne Ridge Observatory"
    assert header.line(11).name == "image width" and header.line(11).raw == b"image width = 40"
    with pytest.raises(TypeError):
        header["width"] = 3
    with pytest.raises(KeyError):
        header["nothing"]
    assert "real09     = 12.5" in repr(header) and "# line 9: exposure time (s)" in repr(header)
    f = pxf.open(SAMPLE)
    assert repr(f) == f"<pxf.File {SAMPLE!r}: 40 x 30 u16, 2 images>"
    f.close()
    assert repr(f) == f"<pxf.File {SAMPLE!r} closed>" and f.closed
    assert "open" in (pxf.open.__doc__ or "") and "rows" in (pxf.File.read.__doc__ or "")


def test_text_values_keep_their_bytes(tmp_path):
    path = tmp_path / "bytes.pxf"
    data = bytearray(write_pxf(tmp_path / "plain.pxf", numpy.zeros((2, 1, 1), numpy.uint16)).read_bytes())
    start = data.index(b"instrument = ") + len(b"instrument = ")
    data[start:start + 4] = b"\xe9t\xff\xfe"
    path.write_bytes(bytes(data))
    with pxf.open(path) as f:
        assert f.header.bytes("text02").startswith(b"\xe9t\xff\xfe")
        assert f.header["text02"].encode("utf-8", "surrogateescape") == f.header.bytes("text02")


def test_the_descriptor_closes(tmp_path):
    def descriptors():
        return len(os.listdir("/proc/self/fd"))
    before = descriptors()
    with pxf.open(SAMPLE):
        assert descriptors() == before + 1
    assert descriptors() == before
    f = pxf.open(SAMPLE)
    del f
    assert descriptors() == before
