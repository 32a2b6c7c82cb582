"""pxf combine, run as users run it: the master it writes beside
ccdproc.combine of the same frames, checked by fitsverify and astropy; its
cards and count map; frames left out, refused and mismatched; outputs
written only when whole.

    /usr/bin/python3 test_command.py PATH/TO/pxf [unittest arguments]
"""
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from terminal import run_with_stderr_on_terminal  # noqa: E402
import simulate  # noqa: E402

PXF = None


def run(*arguments, cwd):
    done = subprocess.run([PXF, "combine", *arguments], cwd=cwd, capture_output=True, text=True)
    return done.returncode, done.stderr


class CombineCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        self.flats, self.fitses, self.made = simulate.write_night(self.work, "flat", 6)
        self.flats = [os.path.basename(p) for p in self.flats]

    def tearDown(self):
        self.dir.cleanup()

    def test_master_equals_ccdproc_and_says_how_it_was_made(self):
        import ccdproc
        status, err = run(*self.flats, "-o", "flat.fits", "--method", "mean", "--reject", "minmax",
                          "--minmax", "1,1", "--count-map", "count.fits", "--keyword", "IMAGETYP=flat",
                          "--memory", "1M", "-j", "2", cwd=self.work)
        self.assertEqual((status, err), (0, ""))
        for name in ("flat.fits", "count.fits"):
            verified = subprocess.run(["fitsverify", "-q", name], cwd=self.work, capture_output=True, text=True)
            self.assertIn("OK", verified.stdout, verified.stdout + verified.stderr)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            theirs = ccdproc.combine(self.fitses, method="average", clip_extrema=True, nlow=1, nhigh=1)
        with fits.open(os.path.join(self.work, "flat.fits")) as hdus:
            header = hdus[0].header
            self.assertEqual(header["BITPIX"], -32)
            numpy.testing.assert_allclose(hdus[0].data, theirs.data, rtol=1e-6)
            self.assertEqual((header["NCOMBINE"], header["COMBMETH"], header["COMBREJ"], header["COMBNLO"],
                              header["COMBNHI"], header["COMBSCAL"], header["IMAGETYP"]),
                             (6, "mean", "minmax", 1, 1, "none", "flat"))
            self.assertEqual(header["EXPTIME"], self.made[0][1])  # the first frame's cards
            history = [str(card) for card in header["HISTORY"]]
            self.assertEqual(history, [f"pxf combine: {name}" for name in self.flats])
        with fits.open(os.path.join(self.work, "count.fits")) as hdus:
            self.assertTrue((hdus[0].data == 4).all())
        # The same again only with --force; the old master stays meanwhile.
        status, err = run(*self.flats, "-o", "flat.fits", cwd=self.work)
        self.assertEqual(status, 1)
        self.assertIn("flat.fits: error:", err)
        status, err = run(*self.flats, "-o", "flat.fits", "--force", "--dtype", "float64", cwd=self.work)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(fits.getheader(os.path.join(self.work, "flat.fits"))["BITPIX"], -64)

    def test_progress_only_on_a_terminal(self):
        # On a pipe, standard error stays empty (the test above); on a
        # terminal it shows the rows done, over itself.
        done, shown = run_with_stderr_on_terminal([PXF, "combine", *self.flats, "-o", "master.fits"],
                                                  cwd=self.work, stdout=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(shown.endswith(b"\rpxf combine: rows 32 of 32\r\n"), shown)

    def test_more_frames_than_the_soft_limit_of_open_files(self):
        import resource
        made = simulate.frames("bias", 100, width=8, height=6)
        names = [os.path.basename(simulate.write_pxf(os.path.join(self.work, f"many{i:03d}.pxf"), pixels))
                 for i, (pixels, _) in enumerate(made)]
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        done = subprocess.run([PXF, "combine", *names, "-o", "many.fits"], cwd=self.work, capture_output=True,
                              text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard)))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(fits.getheader(os.path.join(self.work, "many.fits"))["NCOMBINE"], 100)

    def test_folder_walked_and_frames_left_out(self):
        os.mkdir(os.path.join(self.work, "night"))
        for name in self.flats:
            os.rename(os.path.join(self.work, name), os.path.join(self.work, "night", name))
        cut = os.path.join(self.work, "night", "flat99.pxf")
        with open(os.path.join(self.work, "night", self.flats[0]), "rb") as whole, open(cut, "wb") as out:
            out.write(whole.read()[:3000])
        status, err = run("night", "-o", "master.fits", "--method", "median", "--scale", "median", cwd=self.work)
        lines = err.splitlines()
        self.assertEqual(status, 1, err)
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], r"^night/flat99\.pxf(:\d+)?: error: .*; left out \[[a-z-]+\]$")
        with fits.open(os.path.join(self.work, "master.fits")) as hdus:
            self.assertEqual(hdus[0].header["NCOMBINE"], 6)
            scales = [numpy.median(self.made[0][0]) / numpy.median(p) for p, _ in self.made]
            expected = numpy.median([p * s for (p, _), s in zip(self.made, scales)], axis=0)
            numpy.testing.assert_allclose(hdus[0].data, expected, rtol=1e-6)
        status, err = run("night", "-o", "strict.fits", "--strict", cwd=self.work)
        self.assertEqual(status, 1)
        self.assertIn("strict.fits: error: not written", err)
        self.assertNotIn("strict.fits", os.listdir(self.work))

    def test_nothing_written_for_a_frame_that_differs_or_too_little_memory(self):
        other = simulate.write_pxf(os.path.join(self.work, "other.pxf"), numpy.zeros((32, 41), numpy.uint16))
        status, err = run(*self.flats[:3], "other.pxf", *self.flats[3:], "-o", "master.fits", cwd=self.work)
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines()[0], f"other.pxf: error: is 41 x 32 u16, not 40 x 32 u16 as {self.flats[0]}")
        status, err = run(*self.flats, "-o", "master.fits", "--memory", "8K", cwd=self.work)
        self.assertEqual(status, 2)
        self.assertIn("memory is too small", err)
        status, err = run(*self.flats, "-o", "master.fits", "--reject", "minmax", "--minmax", "3,3", cwd=self.work)
        self.assertEqual(status, 2)
        for wrong in (["--method", "mode"], ["--sigma", "3"], ["--memory", "lots"], ["--dtype", "int8"]):
            status, err = run(*self.flats, "-o", "master.fits", *wrong, cwd=self.work)
            self.assertEqual(status, 2, (wrong, err))
        self.assertEqual(sorted(n for n in os.listdir(self.work) if not n.endswith((".pxf", ".fits"))), [])
        self.assertNotIn("master.fits", os.listdir(self.work))
        self.assertFalse(os.path.exists(other + ".fits"))


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
