"""pxf.combine's errors of a file are the package's PxfError: its code, its
name and text as given, its message escaped."""
import os
import shutil
import subprocess
import sys
import warnings

import numpy
import pytest

import pxf
from conftest import DATA_OFFSET, sized, write_pxf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "command", "subcommands"))
import simulate  # noqa: E402


@pytest.fixture
def frames(tmp_path):
    return [write_pxf(tmp_path / f"b{i}.pxf", numpy.full((1, 6, 8), i, numpy.uint16)) for i in range(3)]


def test_a_frame_that_would_be_left_out_under_strict(tmp_path, frames):
    cut = tmp_path / "cut\x1b.pxf"
    cut.write_bytes(frames[0].read_bytes()[:500])
    with pytest.raises(pxf.PxfError) as raised:
        pxf.combine(frames + [cut], strict=True)
    error = raised.value
    assert (error.filename, error.line, error.code) == (str(cut), 0, "no-images")
    assert error.text == "the file holds no image: it ends at byte 500, before image 1 begins at byte 4100"
    assert str(error) == f"{tmp_path}/cut\\x1B.pxf: {error.text}"


def test_a_frame_of_another_shape(tmp_path, frames):
    wide = write_pxf(tmp_path / "wide\n.pxf", numpy.zeros((1, 6, 9), numpy.uint16))
    with pytest.raises(pxf.PxfError) as raised:
        pxf.combine(frames + [wide])
    error = raised.value
    assert (error.filename, error.code) == (str(wide), "another-shape")
    assert str(error).startswith(f"{tmp_path}/wide\\n.pxf: ") and "\n" not in str(error)


def test_a_frame_without_the_image_is_left_out(tmp_path, frames):
    # Two frames of two images each and one of one: image 2 of the two,
    # the third left out with its line as a frame with errors is.
    two = [write_pxf(tmp_path / f"t{i}.pxf", numpy.stack([numpy.full((6, 8), 50, numpy.uint16),
                                                         numpy.full((6, 8), 10 * i, numpy.uint16)]))
           for i in (1, 3)]
    with pytest.warns(UserWarning) as warned:
        master = pxf.combine([*two, frames[0]], image=2, method="mean")
    assert [str(w.message) for w in warned] == [
        f"{frames[0]}: error: holds no image 2: it holds 1 [no-image]: left out"]
    assert (master == 20).all()
    with pytest.raises(pxf.PxfError) as raised:
        pxf.combine([*two, frames[0]], image=2, strict=True)
    assert (raised.value.filename, raised.value.code) == (str(frames[0]), "no-image")
    with pytest.warns(UserWarning), pytest.raises(ValueError, match="every one was left out"):
        pxf.combine(frames, image=2)


def test_a_missing_path_or_an_existing_output_before_anything_is_read(tmp_path, frames):
    missing = tmp_path / "b9.pxf"
    with pytest.raises(FileNotFoundError) as raised:
        pxf.combine([*frames, missing])
    assert raised.value.filename == str(missing)
    master = tmp_path / "master.fits"
    master.write_bytes(b"kept")
    # The cut frame would warn if frames were read: none is.
    cut = tmp_path / "cut.pxf"
    cut.write_bytes(frames[0].read_bytes()[:500])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(FileExistsError, match="overwrite=True replaces it"):
            pxf.combine([*frames, cut], output=master)
    assert master.read_bytes() == b"kept"


def test_a_frame_given_again_is_combined_once(tmp_path, frames):
    os.link(frames[1], tmp_path / "again.pxf")
    with pytest.warns(UserWarning) as warned:
        master = pxf.combine([*frames, tmp_path / "again.pxf", f"{tmp_path}/./{frames[0].name}"], method="sum",
                             strict=True)
    assert [str(w.message) for w in warned] == [
        f"{tmp_path}/again.pxf: warning: is the same file as {frames[1]} [repeated-frame]: left out",
        f"{tmp_path}/./b0.pxf: warning: is the same file as {frames[0]} [repeated-frame]: left out"]
    assert (master == 0 + 1 + 2).all()


def test_outputs_that_would_replace_a_frame_or_are_not_fits(tmp_path, frames):
    odd = tmp_path / "odd.fits"
    os.link(frames[2], odd)
    kept = odd.read_bytes()
    for output, says in ((odd, "is the frame"), (tmp_path / "master.png", "must end in .fits")):
        with pytest.raises(ValueError, match=says):
            pxf.combine(frames, output=output, overwrite=True)
    assert odd.read_bytes() == kept
    assert not (tmp_path / "master.png").exists()


def test_scales_and_pixels_that_are_no_finite_number(tmp_path):
    # Exposures of 1.5e300 and 1.5e-300 s: a scale of inf.
    nine = numpy.full((2, 2), 9, numpy.uint16)
    paths = [simulate.write_pxf(tmp_path / f"e{i}.pxf", nine, exposure) for i, exposure in enumerate((1.5e300, 1.5e-300))]
    with pytest.raises(pxf.PxfError, match="would be scaled by inf"):
        pxf.combine(paths, scale="exposure")
    paths = [simulate.write_pxf(tmp_path / f"f{i}.pxf", nine, exposure) for i, exposure in enumerate((1.5e30, 1.5e-10))]
    with pytest.raises(ValueError, match="which the output cannot hold"):
        pxf.combine(paths, scale="exposure", method="sum")
    assert pxf.combine(paths, scale="exposure", method="sum", dtype=numpy.float64)[0, 0] == pytest.approx(9e40,
                                                                                                          rel=1e-15)


# A child run as nobody (root is not held to RLIMIT_NPROC) with no thread
# to be had: the combine of 4 jobs runs on the calling thread, and the
# budget of a 30000 x 30000 output is asked before 3.6 GB are allocated
# under a limit of 3 GiB.
CHILD = """
import resource, sys, numpy, pxf
frames = sys.argv[1:4]
print(int(pxf.combine(frames, method="sum", jobs=4).sum()))
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
try:
    pxf.combine(sys.argv[4:], memory="256M")
except ValueError as error:
    print(error)
"""


def test_threads_refused_and_a_budget_asked_before_memory():
    import tempfile
    folder = tempfile.mkdtemp(prefix="pxf-threads-")
    try:
        os.chmod(folder, 0o755)
        frames = [str(write_pxf(os.path.join(folder, f"b{i}.pxf"), numpy.full((1, 6, 8), i, numpy.uint16)))
                  for i in range(3)]
        big = []
        for i in range(2):
            path = os.path.join(folder, f"big{i}.pxf")
            with open(path, "wb") as out:
                out.write(sized(30000, 30000, "u16"))
                out.truncate(DATA_OFFSET + 30000 * 30000 * 2)
            big.append(path)

        no_threads, env, _ = simulate.without_threads()
        done = subprocess.run([sys.executable, "-c", CHILD, *frames, *big], capture_output=True, text=True,
                              preexec_fn=no_threads, env=env, cwd=folder)
        assert (done.returncode, done.stderr) == (0, "")
        assert done.stdout.splitlines() == [str(3 * 6 * 8), "the memory is too small: the output alone takes 3434 MiB"]
    finally:
        shutil.rmtree(folder)
