"""Batch export --tree and --update on a night that grows between two runs:
the outputs keep the inputs' folders, a second run exports only what is
new or changed and counts the rest, subfolders are made safely below
OUTDIR, and the progress line goes to a terminal only.

    /usr/bin/python3 test_tree.py PATH/TO/pxf [unittest arguments]
"""
import json
import os
import subprocess
import sys
import time
import unittest

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from terminal import run_with_stderr_on_terminal  # noqa: E402
import test_export  # noqa: E402
from test_export import decode, header_lines, pxf_bytes, test_images  # noqa: E402

WIDTH, HEIGHT = 9, 5
FIRST_NIGHT = ["calib/bias_0001.pxf", "calib/bias_0002.pxf", "calib/flats/flat_R.pxf", "m42_0001.pxf",
               "m42_0002.pxf"]


class TreeCase(test_export.ExportCase):
    def run_pxf(self, *arguments, **options):
        result = subprocess.run([test_export.PXF, "export", *arguments], cwd=self.dir, capture_output=True,
                                **options)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def add_frame(self, name, seed):
        path = self.path(os.path.join("night", name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        images = test_images(WIDTH, HEIGHT + seed, "u16", 2)
        with open(path, "wb") as f:
            f.write(pxf_bytes(header_lines(WIDTH, HEIGHT + seed, "u16"), images))
        return path

    def assert_exported(self, name, input_name):
        with open(self.path(os.path.join("night", input_name)), "rb") as f:
            data = f.read()
        height = fits.getheader(self.path(os.path.join("OUT", name)))["NAXIS2"]
        with fits.open(self.path(os.path.join("OUT", name))) as hdus:
            np.testing.assert_array_equal(hdus[0].data, decode(data, WIDTH, height, "u16", 1))

    def mtimes(self):
        out = self.path("OUT")
        return {os.path.relpath(os.path.join(folder, name), out): os.stat(os.path.join(folder, name)).st_mtime_ns
                for folder, _, names in os.walk(out) for name in names}


class GrowingNightTest(TreeCase):
    def test_a_night_that_grows_exports_only_its_new_and_changed_frames(self):
        # Frames written some time before the night's first export.
        earlier = time.time() - 100
        for n, name in enumerate(FIRST_NIGHT):
            os.utime(self.add_frame(name, n), (earlier, earlier))
        status, out, err = self.run_pxf("night", "--image", "1", "--tree", "--update", "-o", "OUT/")
        self.assertEqual((status, out, err), (0, "5 exported, 0 up to date, 0 failed\n", ""))
        expected = {name[:-4] + ".image1.fits" for name in FIRST_NIGHT}
        first = self.mtimes()
        self.assertEqual(set(first), expected)
        for name in FIRST_NIGHT:
            self.assert_exported(name[:-4] + ".image1.fits", name)

        # The night goes on: two new frames (one in a new folder), and one
        # frame written again, newer than its output.
        time.sleep(0.02)
        self.add_frame("m42_0003.pxf", 7)
        self.add_frame("calib/darks/dark_300.pxf", 8)
        self.add_frame("m42_0001.pxf", 9)
        status, out, err = self.run_pxf("night", "--image", "1", "--tree", "--update", "-o", "OUT/")
        self.assertEqual((status, out, err), (0, "3 exported, 4 up to date, 0 failed\n", ""))
        second = self.mtimes()
        self.assertEqual(set(second), expected | {"m42_0003.image1.fits", "calib/darks/dark_300.image1.fits"})
        for name in ["calib/bias_0001", "calib/bias_0002", "calib/flats/flat_R", "m42_0002"]:
            self.assertEqual(second[name + ".image1.fits"], first[name + ".image1.fits"], name)
        self.assertNotEqual(second["m42_0001.image1.fits"], first["m42_0001.image1.fits"])
        self.assert_exported("m42_0001.image1.fits", "m42_0001.pxf")
        self.assert_exported("calib/darks/dark_300.image1.fits", "calib/darks/dark_300.pxf")

        # Once more: all up to date, in JSON Lines too.
        status, out, _ = self.run_pxf("night", "--image", "1", "--tree", "--update", "-o", "OUT/", "--report",
                                      "jsonl")
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual({line["status"] for line in lines[:-1]}, {"up to date"})
        self.assertEqual((lines[-1]["exported"], lines[-1]["up_to_date"], lines[-1]["failed"]), (0, 7, 0))

    def test_without_update_an_existing_output_is_still_an_error(self):
        self.add_frame("m42_0001.pxf", 0)
        self.assertEqual(self.run_pxf("night", "--image", "1", "--tree", "-o", "OUT/")[0], 0)
        status, out, err = self.run_pxf("night", "--image", "1", "--tree", "-o", "OUT/")
        self.assertEqual((status, out), (1, "0 exported, 1 failed\n"))
        self.assertIn("OUT/m42_0001.image1.fits", err)


class RecipeTest(TreeCase):
    """An output is up to date only when it was made from the same input
    in the same way: a run with other options, maps or masters replaces
    it, and the same run again leaves it."""

    def write_bias(self, level):
        fits.PrimaryHDU(np.full((HEIGHT, WIDTH), level, dtype=np.float32)).writeto(self.path("bias.fits"),
                                                                                   overwrite=True)

    def write_map(self, text):
        with open(self.path("lines.map"), "w") as f:
            f.write(text)

    def test_a_run_made_another_way_exports_again(self):
        wcs_map = "14 = RA\n15 = DEC\n16 = PIXSCALE\n17 = POSANGLE\n"
        cases = [  # name, first run, change between the runs, second run, what the second run's file holds
            ("calibrated after raw", [], None, ["--bias", "bias.fits"], lambda h: h["BITPIX"] == -32),
            ("another --keyword", ["--keyword", "OBJECT=M42"], None, ["--keyword", "OBJECT=M43"],
             lambda h: h["OBJECT"] == "M43"),
            ("the map changed", ["--keywords", "lines.map"], lambda: self.write_map("9 = EXPTIME\n"),
             ["--keywords", "lines.map"], lambda h: h["EXPTIME"] == 9.925),
            ("--wcs", ["--keywords", "wcs.map"], None, ["--keywords", "wcs.map", "--wcs"],
             lambda h: h["CTYPE1"] == "RA---TAN"),
            ("a newer master", ["--bias", "bias.fits"], lambda: self.write_bias(7),
             ["--bias", "bias.fits"], lambda h: True),
        ]
        for n in range(3):
            self.add_frame(f"f{n}.pxf", 0)
        with open(self.path("wcs.map"), "w") as f:
            f.write(wcs_map)
        for name, first, change, second, holds in cases:
            with self.subTest(name):
                self.write_bias(100)
                self.write_map("10 = EXPTIME\n")
                out = f"OUT-{name.replace(' ', '-')}/"
                runs = [(first, "3 exported, 0 up to date"), (first, "0 exported, 3 up to date"),
                        (second, "3 exported, 0 up to date"), (second, "0 exported, 3 up to date")]
                for number, (options, counts) in enumerate(runs):
                    if number == 2 and change:
                        change()
                    status, said, err = self.run_pxf("night", "--image", "1", "--update", *options, "-o", out)
                    self.assertEqual((status, said, err), (0, counts + ", 0 failed\n", ""), (number, options))
                for n in range(3):
                    with fits.open(self.path(f"{out}f{n}.image1.fits")) as hdus:
                        self.assertTrue(holds(hdus[0].header), hdus[0].header)
                        if name == "a newer master":
                            raw = decode(open(self.path(f"night/f{n}.pxf"), "rb").read(), WIDTH, HEIGHT, "u16", 1)
                            np.testing.assert_array_equal(hdus[0].data, raw.astype(np.float32) - 7)

    def test_each_format_keeps_its_recipe(self):
        # The digest lies in a plain header, in gzip, in the extension of a
        # tile-compressed file, and in a PNG's note; a PNG stretched
        # another way is made again.
        self.add_frame("f0.pxf", 0)
        for options in (["--compress", "gzip"], ["--compress", "rice"], ["--format", "png"]):
            with self.subTest(options=options):
                for counts in ("1 exported, 0 up to date", "0 exported, 1 up to date"):
                    self.assertEqual(self.run_pxf("night", "--image", "1", "--update", *options, "-o", "OUT/"),
                                     (0, counts + ", 0 failed\n", ""))
        self.assertEqual(self.run_pxf("night", "--image", "1", "--update", "--format", "png", "--stretch",
                                      "minmax", "-o", "OUT/"), (0, "1 exported, 0 up to date, 0 failed\n", ""))

    def test_the_recipe_card_is_the_exports_own(self):
        self.add_frame("f0.pxf", 0)
        for card in ("PXFRECIP=x", "pxfrecip='x'"):
            status, _, err = self.run_pxf("night", "--image", "1", "--keyword", card, "-o", "OUT/")
            self.assertEqual(status, 2, err)
            self.assertIn("PXFRECIP is the card in which an export keeps what made it", err)


class TreeNamesTest(TreeCase):
    def test_names_below_each_input_and_clashes_between_inputs(self):
        self.add_frame("a/x.pxf", 0)
        self.add_frame("b/x.pxf", 1)
        # Each file below the folder it was found in; a file given itself
        # by its name alone.
        status, out, err = self.run_pxf("night/a", "night/b/", "--all", "--tree", "-o", "OUT/")
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn("OUT/x.fits", err)
        status, out, err = self.run_pxf("night", "night/a/x.pxf", "--all", "--tree", "-o", "OUT2/")
        self.assertEqual(status, 2, err)
        status, out, err = self.run_pxf("night", "--all", "--tree", "-o", "OUT3/")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("OUT3"))), ["a", "b"])
        self.assertTrue(os.path.isfile(self.path("OUT3/a/x.fits")))

    def test_a_link_below_outdir_is_not_followed(self):
        self.add_frame("calib/bias.pxf", 0)
        self.add_frame("sci.pxf", 1)
        os.makedirs(self.path("OUT"))
        os.makedirs(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("OUT/calib"))
        status, out, err = self.run_pxf("night", "--image", "1", "--tree", "-o", "OUT/")
        self.assertEqual((status, out), (1, "1 exported, 1 failed\nfailed: night/calib/bias.pxf\n"))
        self.assertIn("OUT/calib", err)
        self.assertIn("symbolic link", err)
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def test_tree_and_update_are_for_a_batch(self):
        self.add_frame("sci.pxf", 0)
        for option in ("--tree", "--update"):
            status, _, err = self.run_pxf("night/sci.pxf", "--image", "1", option, "-o", "out.fits")
            self.assertEqual(status, 2, err)
            self.assertIn(option, err)


class ProgressTest(TreeCase):
    def test_progress_goes_to_a_terminal_only(self):
        for n in range(4):
            self.add_frame(f"f{n}.pxf", n)
        result, shown = run_with_stderr_on_terminal(
            [test_export.PXF, "export", "night", "--image", "1", "-o", "OUT/"], cwd=self.dir,
            stdout=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"4 of 4 files: 4 exported, 0 failed", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
        # The line after every file, each wiped before the next and at the end.
        lines = [f"{n} of 4 files: {n} exported, 0 failed".encode() for n in range(1, 5)]
        self.assertEqual(shown, b"\r\x1b[K".join(lines) + b"\r\x1b[K")
        self.assertEqual(result.stdout, b"4 exported, 0 failed\n")
        status, out, err = self.run_pxf("night", "--image", "1", "--update", "-o", "OUT/")
        self.assertEqual((status, out, err), (0, "0 exported, 4 up to date, 0 failed\n", ""))


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
