"""pxf combine, run as users run it: the master it writes beside
ccdproc.combine of the same frames, checked by fitsverify and astropy; its
cards and count map; frames left out, refused and mismatched; outputs
written only when whole.

    /usr/bin/python3 test_combine_command.py PATH/TO/pxf [unittest arguments]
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from terminal import run_with_stderr_on_terminal  # noqa: E402
import simulate  # noqa: E402

PXF = None
SIGNAL_INJECT = ""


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
            # The first frame's cards, but not its exposure: the flats'
            # exposures differ and are not scaled to it.
            self.assertNotIn("EXPTIME", header)
            history = [str(card) for card in header["HISTORY"]]
            self.assertEqual(history, [f"pxf combine: {name}" for name in self.flats])
        with fits.open(os.path.join(self.work, "count.fits")) as hdus:
            self.assertTrue((hdus[0].data == 4).all())
        # The same again only with --force; the old master stays meanwhile.
        # The refusal comes before any frame is read: the missing frame is
        # never looked at, and nothing is combined to be thrown away.
        for outputs in (["-o", "flat.fits"], ["-o", "other.fits", "--count-map", "flat.fits"]):
            status, err = run(*self.flats, "missing.pxf", *outputs, cwd=self.work)
            self.assertEqual((status, err), (1, "flat.fits: error: exists; --force replaces it\n"), outputs)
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
        self.assertEqual(err.splitlines()[0],
                         f"other.pxf: error: is 41 x 32 u16, not 40 x 32 u16 as {self.flats[0]} [another-shape]")
        # The sizes in the unit that shows them (an output of 40 x 32
        # floats is 5 KiB, not "1 MiB").
        for memory, said in [("4K", "the output alone takes 5 KiB"),
                             ("8K", f"{len(self.flats)} frames of 40 x 32 u16 need at least "
                                    f"{-(-(len(self.flats) * (40 * 2 + 64 * 8 + 8)) // 1024)} KiB besides the output")]:
            status, err = run(*self.flats, "-o", "master.fits", "--memory", memory, cwd=self.work)
            self.assertEqual((status, err), (2, f"master.fits: error: not written: the memory is too small: {said}\n"))
        status, err = run(*self.flats, "-o", "master.fits", "--reject", "minmax", "--minmax", "3,3", cwd=self.work)
        self.assertEqual(status, 2)
        for wrong in (["--method", "mode"], ["--sigma", "3"], ["--memory", "lots"], ["--dtype", "int8"]):
            status, err = run(*self.flats, "-o", "master.fits", *wrong, cwd=self.work)
            self.assertEqual(status, 2, (wrong, err))
        self.assertEqual(sorted(n for n in os.listdir(self.work) if not n.endswith((".pxf", ".fits"))), [])
        self.assertNotIn("master.fits", os.listdir(self.work))
        self.assertFalse(os.path.exists(other + ".fits"))

    def listing(self):
        return sorted(os.listdir(self.work))

    def test_outputs_that_would_replace_what_they_must_not(self):
        # A PXF frame under a FITS name, and a hard link to another frame.
        os.rename(os.path.join(self.work, self.flats[5]), os.path.join(self.work, "odd.fits"))
        os.link(os.path.join(self.work, self.flats[4]), os.path.join(self.work, "copy.fits"))
        frames = [*self.flats[:5], "odd.fits"]
        with open(os.path.join(self.work, "odd.fits"), "rb") as f:
            odd = f.read()
        before = self.listing()
        cases = [
            # (options, status, the first line of standard error)
            (["-o", "odd.fits", "--force"], 1,
             "odd.fits: error: is the frame odd.fits; a combine never replaces its input, even with --force"),
            (["-o", "copy.fits", "--force"], 1,
             f"copy.fits: error: is the frame {self.flats[4]}; a combine never replaces its input, even with --force"),
            (["-o", "m.fits", "--count-map", "copy.fits", "--force"], 1,
             f"copy.fits: error: is the frame {self.flats[4]}; a combine never replaces its input, even with --force"),
            (["-o", "m.fits", "--count-map", "./m.fits", "--force"], 2,
             "--count-map: the count map needs a name of its own, not OUT's"),
            (["-o", "m.fits", "--count-map", "sub/../m.fits"], 2,
             "--count-map: the count map needs a name of its own, not OUT's"),
            (["-o", "master.png"], 2,
             "--output: master.png: the name must end in .fits, .fit or .fts: it is written as FITS"),
            (["-o", "master.fits.gz"], 2,
             "--output: master.fits.gz: the name must end in .fits, .fit or .fts: it is written as FITS"),
            (["-o", "m.fits", "--count-map", "count.png"], 2,
             "--count-map: count.png: the name must end in .fits, .fit or .fts: it is written as FITS"),
        ]
        os.mkdir(os.path.join(self.work, "sub"))
        before = self.listing()
        for options, status, first in cases:
            done, err = run(*frames, *options, cwd=self.work)
            self.assertEqual((done, err.splitlines()[0]), (status, first), options)
            self.assertEqual(self.listing(), before, options)
        with open(os.path.join(self.work, "odd.fits"), "rb") as f:
            self.assertEqual(f.read(), odd)

    def test_the_same_frame_given_twice_is_combined_once(self):
        os.link(os.path.join(self.work, self.flats[1]), os.path.join(self.work, "again.pxf"))
        status, err = run(*self.flats, f"./{self.flats[0]}", "again.pxf", self.flats[2], "-o", "m.fits",
                          cwd=self.work)
        self.assertEqual(status, 0, err)
        self.assertEqual(err.splitlines(), [
            f"./{self.flats[0]}: warning: is the same file as {self.flats[0]}; left out [repeated-frame]",
            f"again.pxf: warning: is the same file as {self.flats[1]}; left out [repeated-frame]",
            f"{self.flats[2]}: warning: is the same file as {self.flats[2]}; left out [repeated-frame]"])
        header = fits.getheader(os.path.join(self.work, "m.fits"))
        self.assertEqual(header["NCOMBINE"], 6)
        # --strict refuses errors, not repeats.
        status, err = run(*self.flats, self.flats[0], "-o", "strict.fits", "--strict", cwd=self.work)
        self.assertEqual(status, 0, err)
        self.assertEqual(fits.getheader(os.path.join(self.work, "strict.fits"))["NCOMBINE"], 6)

    def test_scales_that_no_pixel_can_take(self):
        pixels = self.made[0][0]
        cases = [
            # (exposures, options, status, what standard error holds)
            # Exposures with a decimal point: "1e300" would be read as
            # 1e294, as a Fortran field reads digits without one.
            ((1.5e300, 1.5e-300), [], 1, "e1.pxf: error: would be scaled by inf (the first frame's exposure over its own), which no pixel can be"),
            ((1.5e-300, 1.5e300), [], 1, "e1.pxf: error: would be scaled by 0 "),
            ((4.0, 0.0), [], 1, "e1.pxf: error: has no exposure (EXPTIME) of more than 0 to scale it by"),
            # 1e40 x about 8000 is past float32, not float64.
            ((1.5e30, 1.5e-10), ["--method", "sum"], 2,
             "which the output cannot hold (float64 can)"),
        ]
        for exposures, options, status, said in cases:
            names = [os.path.basename(simulate.write_pxf(os.path.join(self.work, f"e{i}.pxf"), pixels, e))
                     for i, e in enumerate(exposures)]
            done, err = run(*names, "-o", "m.fits", "--scale", "exposure", *options, cwd=self.work)
            self.assertEqual(done, status, (exposures, err))
            self.assertIn(said, err, exposures)
            self.assertEqual(len(err.splitlines()), 2 if status == 1 else 1, err)
            self.assertNotIn("m.fits", os.listdir(self.work))
        done, err = run(*names, "-o", "m.fits", "--scale", "exposure", "--method", "sum", "--dtype", "float64",
                        cwd=self.work)
        self.assertEqual((done, err), (0, ""))
        numpy.testing.assert_allclose(fits.getdata(os.path.join(self.work, "m.fits")), pixels * (1 + 1e40),
                                      rtol=1e-15)

    def test_outputs_beyond_the_budget_are_refused_before_they_are_held(self):
        # Two frames whose headers say 30000 x 30000 and whose pixels are
        # holes of a sparse file: 3.6 GB of output, held under a limit of 2.
        names = ["big1.pxf", "big2.pxf"]
        head = simulate.night.frame_bytes({"pixel type": "u16"}, images=0, width=30000, height=30000)
        for name in names:
            with open(os.path.join(self.work, name), "wb") as out:
                out.write(head)
                out.truncate(simulate.DATA_OFFSET + 30000 * 30000 * 2)
        import resource
        cases = [("256M", "not written: the memory is too small: the output alone takes 3434 MiB"),
                 ("20G", "not written: there is not the memory for a master of 30000 x 30000 pixels")]
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))  # noqa: E731
        with open(PXF, "rb") as program:
            if b"AddressSanitizer" in program.read():
                # Its shadow memory wants more than any such limit, and its
                # allocator ends the run where it cannot give.
                cases, limit = cases[:1], None
        for memory, said in cases:
            done = subprocess.run([PXF, "combine", *names, "-o", "m.fits", "--memory", memory, "-j", "1"],
                                  cwd=self.work, capture_output=True, text=True, preexec_fn=limit)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn(f"m.fits: error: {said}", done.stderr)
        self.assertNotIn("m.fits", os.listdir(self.work))

    def test_a_full_disk_at_the_count_map_names_the_count_map(self):
        if not SIGNAL_INJECT:
            self.skipTest("the injector cannot be preloaded here")
        # The master is the first file written, in four writes; the count
        # map's first write finds the disk full.
        done = subprocess.run([PXF, "combine", *self.flats, "-o", "m.fits", "--count-map", "count.fits"],
                              cwd=self.work, capture_output=True, text=True,
                              env=dict(os.environ, LD_PRELOAD=SIGNAL_INJECT, VORNE_INJECT_POINT="full",
                                       VORNE_INJECT_FULL="write:5"))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^count\.fits: error: .*No space left on device.* \(the master m\.fits is "
                                      r"written\)( \[[a-z-]+\])?\n$")
        self.assertEqual(fits.getheader(os.path.join(self.work, "m.fits"))["NCOMBINE"], 6)
        self.assertNotIn("count.fits", os.listdir(self.work))

    def test_threads_refused_by_the_system(self):
        # No thread at all for the user (RLIMIT_NPROC 0, which root is not
        # held to: the run is made as nobody when the tests run as root).
        # The master is the one that threads make.
        no_threads, env, nobody = simulate.without_threads()
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        if os.getuid() == 0:
            os.chmod(self.work, 0o755)
            os.chown(out, nobody.pw_uid, nobody.pw_gid)
        done = subprocess.run([PXF, "combine", *self.flats, "-o", "out/m.fits", "-j", "4", "--count-map",
                               "out/count.fits", "--scale", "median"], cwd=self.work, capture_output=True,
                              text=True, preexec_fn=no_threads, env=env)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        status, err = run(*self.flats, "-o", "threads-median.fits", "-j", "4", "--scale", "median", cwd=self.work)
        self.assertEqual((status, err), (0, ""))
        numpy.testing.assert_array_equal(fits.getdata(os.path.join(out, "m.fits")),
                                         fits.getdata(os.path.join(self.work, "threads-median.fits")))


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    # The injector's argument is empty where the build has none.
    SIGNAL_INJECT = sys.argv.pop(1) if len(sys.argv) > 1 and (sys.argv[1].endswith(".so") or not sys.argv[1]) else ""
    SIGNAL_INJECT = SIGNAL_INJECT and os.path.abspath(SIGNAL_INJECT)
    unittest.main()
