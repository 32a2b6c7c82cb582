"""What the Python package's tests share: where the tree and the built pxf
are, and a writer of PXF files for the files the tests make themselves."""
import glob
import json
import os
import subprocess
import sys

import numpy
import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TESTS)
SAMPLE = os.path.join(ROOT, "examples", "i01f0005.pxf")
sys.path.insert(0, os.path.join(TESTS, "data"))
from make_data import DATA_OFFSET, LINES, sized  # noqa: E402

# The stored fixtures and the sample, every file the project keeps.
STORED = sorted(glob.glob(os.path.join(TESTS, "data", "*.pxf"))
                + glob.glob(os.path.join(TESTS, "check", "*.pxf"))) + [SAMPLE]

# The tests' own decode of a file's bytes, independent of the reader.
DTYPES = {8: "<u1", 16: "<u2", 32: "<i4"}


def pxf_tool():
    return os.environ["PXF_TOOL"]


def run_pxf(*arguments, cwd=None):
    return subprocess.run([pxf_tool(), *arguments], capture_output=True, cwd=cwd, check=False)


def info_json(path):
    return json.loads(run_pxf("info", "--json", path).stdout)[0]


def finding_line(path, line, severity, text, code):
    """A line of pxf check's output."""
    where = f"{path}:{line}" if line else path
    return f"{where}: {severity}: {text} [{code}]"


def check_lines(path):
    return run_pxf("check", "-j", "1", path).stdout.decode().splitlines()


def decoded(path, image, width, height, bits):
    """Image `image` decoded from the file's bytes with numpy alone."""
    with open(path, "rb") as f:
        data = f.read()
    size = width * height * bits // 8
    return numpy.frombuffer(data, DTYPES[bits], width * height,
                            DATA_OFFSET + (image - 1) * size).reshape(height, width)


def write_pxf(path, images, pixel_type=None):
    """A PXF file of the given images, all (height, width) of one dtype."""
    images = numpy.asarray(images)
    pixel_type = pixel_type or {"uint8": "u8", "uint16": "u16", "int32": "u32"}[images.dtype.name]
    height, width = images.shape[1:]
    with open(path, "wb") as out:
        out.write(sized(width, height, pixel_type))
        out.write(images.astype(images.dtype.newbyteorder("<")).tobytes())
    return path


def write_frame(path, images, pixel_type, saturation=None, scale=None):
    """A PXF file of the images (images, height, width) with a saturation
    line (SATURATE) and a plate scale (PIXSCALE) where given."""
    lines = list(LINES)
    lines[10], lines[11] = f"width = {images.shape[2]}", f"height = {images.shape[1]}"
    lines[36] = f"pixel type = {pixel_type}"
    if saturation is not None:
        lines[21] = f"saturation (ADU) = {float(saturation)}"
    if scale is not None:
        lines[22] = f"pixscale = {scale}"
    text = "".join(line + "\n" for line in lines).encode()
    with open(path, "wb") as out:
        out.write(text + b" " * (DATA_OFFSET - len(text)))
        out.write(images.astype(images.dtype.newbyteorder("<")).tobytes())
    return path


def full_range(rng, dtype, shape):
    """Images of random pixels over the whole range of dtype, both ends included."""
    info = numpy.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, dtype=dtype, endpoint=True)


@pytest.fixture
def rng():
    return numpy.random.default_rng(18)


@pytest.fixture
def no_user_maps(tmp_path, monkeypatch):
    """None of the machine's maps of lines to keywords: HOME a new folder,
    neither XDG_CONFIG_HOME nor PXF_KEYWORDS set; tmp_path for the test."""
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    monkeypatch.delenv("PXF_KEYWORDS", raising=False)
    return tmp_path


@pytest.fixture(scope="module")
def cluster():
    """A dask.distributed Client of a LocalCluster of 2 worker processes, 1 thread each."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  scheduler_port=0, silence_logs=50) as local, \
            distributed.Client(local, timeout=60) as client:
        yield client
