"""pxf export of many files at once, compressed FITS, and exports through
standard input and output, checked as test_export.py checks one export:
by fitsverify, astropy, pngcheck and a decode of the PXF bytes by numpy.

    /usr/bin/python3 test_batch.py PATH/TO/pxf [PATH/TO/signal_inject.so] [unittest arguments]

Without the injector, the tests of interrupted batches are skipped.
"""
import gzip
import io
import os
import pty
import signal
import subprocess
import sys
import time
import unittest

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402  (the shared writer of PXF files and the readers' checks)
from test_export import DTYPES, decode, fitsverify_counts, header_lines, pxf_bytes, test_images  # noqa: E402


def night(width=12, height=7):
    """The files of a night with everything a batch meets: sound files of
    each pixel type, a truncated one, malformed ones, one not PXF at all,
    names in other cases and a subfolder; with the names each export gets
    from --image 1 and whether it fails.  20 files."""
    good = {t: header_lines(width, height, t) for t in DTYPES}
    files = {}  # relative path: (bytes, fails)
    for number in range(1, 6):
        for pixel_type in DTYPES:
            files[f"{pixel_type}_{number}.pxf"] = (pxf_bytes(good[pixel_type],
                                                            test_images(width, height, pixel_type, 2)), False)
    files["sub/deeper.pxf"] = (pxf_bytes(good["u16"], test_images(width, height, "u16", 1)), False)
    files["UPPER.PXF"] = (pxf_bytes(good["u8"], test_images(width, height, "u8", 1)), False)
    files["truncated.pxf"] = (pxf_bytes(good["u16"], [test_images(width, height, "u16", 1)[0][:-3]]), True)
    malformed = good["u16"][:10] + [b"width = 12x"] + good["u16"][11:]
    files["malformed.pxf"] = (pxf_bytes(malformed, test_images(width, height, "u16", 1)), True)
    files["empty.pxf"] = (b"", True)
    assert len(files) == 20
    return files


class BatchCase(test_export.ExportCase):
    def run_pxf(self, *arguments, cwd=None, **options):
        result = subprocess.run([test_export.PXF, "export", *arguments], cwd=cwd or self.dir,
                                capture_output=True, **options)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def write_night(self, folder, files):
        for name, (data, _) in files.items():
            os.makedirs(os.path.dirname(self.path(os.path.join(folder, name))), exist_ok=True)
            with open(self.path(os.path.join(folder, name)), "wb") as f:
                f.write(data)
        # Not a PXF file by its name: a walk passes it by.
        with open(self.path(os.path.join(folder, "notes.txt")), "w") as f:
            f.write("seeing 1.2\n")

    def contents(self, folder):
        """Every file below folder, by its path there, with its bytes."""
        found = {}
        for root, _, names in os.walk(self.path(folder)):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.path(folder))] = f.read()
        return found


class BatchTest(BatchCase):
    def singles(self, files, options, extension):
        """The same files exported one by one, the single-file form, from a
        folder beside the batch's so that every message names the same
        paths; their files, their standard error in order, and the count
        that failed."""
        err = ""
        failed = 0
        for name in sorted(files, key=lambda n: n.split("/")):
            stem = os.path.basename(name)[:-4]
            status, out, message = self.run_pxf(f"../night/{name}", *options, "-o",
                                                f"out/{stem}{extension}", cwd=self.path("single"))
            self.assertEqual(out, "", name)
            err += message
            failed += status != 0
        return self.contents("single/out"), err, failed

    def test_a_night_in_one_run_is_twenty_single_exports_at_every_job_count(self):
        files = night()
        self.write_night("night", files)
        for options, extension in [(["--image", "1"], ".image1.fits"), (["--all"], ".fits"),
                                   (["--min"], ".min.fits"), (["--image", "1", "--format", "png"], ".image1.png")]:
            with self.subTest(options=options):
                # A file that was there before the run stays, and that
                # file's export fails, in both forms alike.
                subprocess.run(["rm", "-rf", self.path("single")], check=True)
                os.makedirs(self.path("single/out"))
                with open(self.path(f"single/out/u8_3{extension}"), "wb") as f:
                    f.write(b"before")
                expected_files, expected_err, failed = self.singles(files, options, extension)
                # --min needs two images: the files of one fail too.
                self.assertEqual(failed, 3 + 1 + (2 if options == ["--min"] else 0))
                self.assertEqual(len(expected_files), 21 - failed)
                for jobs in ["1", "8"]:
                    os.makedirs(self.path(f"batch{jobs}/out"))
                    with open(self.path(f"batch{jobs}/out/u8_3{extension}"), "wb") as f:
                        f.write(b"before")
                    status, out, err = self.run_pxf("../night", *options, "-o", "out/", "-j", jobs,
                                                    cwd=self.path(f"batch{jobs}"))
                    count, *named = out.splitlines()
                    self.assertEqual((status, count, err),
                                     (1, f"{20 - failed} exported, {failed} failed", expected_err), jobs)
                    # The summary names each file that failed, in order.
                    self.assertEqual(len(named), failed, out)
                    self.assertEqual(len(set(named)), failed, out)
                    for line in named:
                        self.assertRegex(line, r"^failed: \.\./night/")
                        self.assertIn(line[len("failed: ../night/"):], files)
                    self.assertEqual(self.contents(f"batch{jobs}/out"), expected_files, jobs)
                    subprocess.run(["rm", "-rf", self.path(f"batch{jobs}")], check=True)

    def test_every_export_of_one_file_has_a_name_of_its_own(self):
        self.write_pxf(header_lines(5, 4, "u16"), test_images(5, 4, "u16", 2), name="frame5.pxf")
        runs = [  # options, the name written
            (["--all"], "frame5.fits"),
            (["--image", "1"], "frame5.image1.fits"),
            (["--image", "2"], "frame5.image2.fits"),
            (["--min"], "frame5.min.fits"),
            (["--image", "1", "--format", "png"], "frame5.image1.png"),
            (["--min", "--format", "png"], "frame5.min.png"),
            (["--all", "--compress", "gzip"], "frame5.fits.gz"),
            (["--image", "2", "--compress", "rice"], "frame5.image2.fits.fz"),
        ]
        for options, name in runs:
            with self.subTest(options=options):
                self.assertEqual(self.run_pxf("frame5.pxf", *options, "-o", "out/"), (0, "1 exported, 0 failed\n", ""))
                self.assertIn(name, os.listdir(self.path("out")))
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(name for _, name in runs))

    def test_plain_names_are_the_files_alone_and_what_ccdproc_takes(self):
        import ccdproc
        from astropy.nddata import CCDData
        for n in (1, 2, 3):
            self.write_pxf(header_lines(5, 4, "u16"), test_images(5, 4, "u16", 2), name=f"frame{n}.pxf")
        frames = [f"frame{n}.pxf" for n in (1, 2, 3)]
        for options, name in ((["--image", "2"], "frame1.fits"), (["--min", "--format", "png"], "frame1.png")):
            with self.subTest(options=options):
                self.assertEqual(self.run_pxf(*frames, *options, "--plain-names", "-o", "out/", "--force"),
                                 (0, "3 exported, 0 failed\n", ""))
                self.assertIn(name, os.listdir(self.path("out")))
        # As they are: each a 2-dimensional image with its unit.
        outputs = [self.path(f"out/frame{n}.fits") for n in (1, 2, 3)]
        combined = ccdproc.combine(outputs, method="median")
        np.testing.assert_array_equal(combined.data, np.median([CCDData.read(p).data for p in outputs], axis=0))
        status, out, err = self.run_pxf("frame1.pxf", "--image", "1", "--plain-names", "-o", "one.fits")
        self.assertEqual((status, out), (2, ""))
        self.assertIn("--plain-names: is for a batch", err)

    def test_a_name_loses_its_pxf_only_when_something_is_left(self):
        cases = [  # the input's name, its export's
            ("frame5.pxf", "frame5.fits"),
            ("UPPER.PXF", "UPPER.fits"),
            ("x.Pxf", "x.fits"),
            ("a.pxf", "a.fits"),         # one letter left
            (".pxf", ".pxf.fits"),       # nothing would be: all of it stays
            ("pxf", "pxf.fits"),
            ("notes.txt", "notes.txt.fits"),
            ("frame.pxf.gz", "frame.pxf.gz.fits"),
        ]
        for given, name in cases:
            with self.subTest(given=given):
                self.write_pxf(header_lines(5, 4, "u16"), test_images(5, 4, "u16", 1), name=given)
                self.assertEqual(self.run_pxf(given, "--all", "-o", f"out-{given}/"),
                                 (0, "1 exported, 0 failed\n", ""))
                self.assertEqual(os.listdir(self.path(f"out-{given}")), [name])

    def test_a_name_two_inputs_would_take_is_refused_before_anything_is_written(self):
        image = test_images(5, 4, "u8", 1)
        for name in ["a/frame.pxf", "b/frame.pxf", "c/frame.PXF", "c/other.pxf", "c/late.pxf"]:
            os.makedirs(self.path(os.path.dirname(name)), exist_ok=True)
            with open(self.path(name), "wb") as f:
                f.write(pxf_bytes(header_lines(5, 4, "u8"), image))
        cases = [  # inputs, standard error
            (["a", "b"], "out/frame.image1.fits: error: a/frame.pxf and b/frame.pxf would both be exported to it\n"
                         "out/: error: 1 name would be taken by more than one input; nothing is exported; --tree "
                         "keeps the inputs' folders below out/, where the names do not clash\n"),
            # A file given twice, which --tree cannot help, is said to be
            # so, beside the names that do clash.
            (["c", "a", "b", "c/late.pxf"],
             "out/frame.image1.fits: error: c/frame.PXF, a/frame.pxf and 1 more file would all be exported to it\n"
             "out/late.image1.fits: error: c/late.pxf and c/late.pxf are the same file, given twice; give it once\n"
             "out/: error: 1 file is given more than once; nothing is exported\n"
             "out/: error: 1 name would be taken by more than one input; nothing is exported; --tree "
             "keeps the inputs' folders below out/, where the names do not clash\n"),
            # Under other paths, a hard link, and with --tree.
            (["c/late.pxf", "./c/late.pxf", "c/../c/late.pxf"],
             "out/late.image1.fits: error: c/late.pxf, ./c/late.pxf and 1 more name are the same file, given 3 "
             "times; give it once\n"
             "out/: error: 1 file is given more than once; nothing is exported\n"),
            (["c/other.pxf", "d/other.pxf"],
             "out/other.image1.fits: error: c/other.pxf and d/other.pxf are the same file, given twice; give it "
             "once\n"
             "out/: error: 1 file is given more than once; nothing is exported\n"),
            (["c", "c/late.pxf", "--tree"],
             "out/late.image1.fits: error: c/late.pxf and c/late.pxf are the same file, given twice; give it once\n"
             "out/: error: 1 file is given more than once; nothing is exported\n"),
        ]
        os.makedirs(self.path("d"))
        os.link(self.path("c/other.pxf"), self.path("d/other.pxf"))
        for inputs, error in cases:
            with self.subTest(inputs=inputs):
                for jobs in ["1", "4"]:
                    self.assertEqual(self.run_pxf(*inputs, "--image", "1", "-o", "out/", "-j", jobs), (2, "", error))
                    self.assertFalse(os.path.exists(self.path("out")))

    def test_the_folder_is_made_and_a_folder_without_pxf_files_fails(self):
        self.write_pxf(header_lines(5, 4, "u8"), test_images(5, 4, "u8", 1), name="in.pxf")
        os.makedirs(self.path("empty/.hidden"))
        status, out, err = self.run_pxf("empty", "in.pxf", "--image", "1", "-o", "new/")
        self.assertEqual((status, out), (1, "1 exported, 1 failed\nfailed: empty\n"))
        self.assertRegex(err, r"^empty: error: no PXF file in this directory or below it[^\n]*\n$")
        self.assertEqual(os.listdir(self.path("new")), ["in.image1.fits"])
        with open(self.path("taken"), "w") as f:
            f.write("a file\n")
        status, out, err = self.run_pxf("in.pxf", "--image", "1", "-o", "taken/")
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^taken/: error: cannot make the folder: .+\n$")

    def test_force_replaces_in_a_batch_as_in_one_export(self):
        self.write_pxf(header_lines(5, 4, "u8"), test_images(5, 4, "u8", 1), name="in.pxf")
        os.makedirs(self.path("out"))
        with open(self.path("out/in.fits"), "wb") as f:
            f.write(b"before")
        self.assertEqual(self.run_pxf("in.pxf", "--all", "-o", "out/", "--force"), (0, "1 exported, 0 failed\n", ""))
        self.export_ok("in.pxf", "--all", "-o", "one.fits")
        with open(self.path("out/in.fits"), "rb") as a, open(self.path("one.fits"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class CompressionTest(BatchCase):
    def check_compressed(self, name, expected, lines, hdu):
        warnings, errors, report = fitsverify_counts(self.path(name))
        self.assertEqual((warnings, errors), (0, 0), report)
        with fits.open(self.path(name)) as hdus:
            data = hdus[hdu].data
            self.assertEqual(data.dtype.kind + str(data.dtype.itemsize),
                             expected.dtype.kind + str(expected.dtype.itemsize))
            np.testing.assert_array_equal(data, expected)
            checks = test_export.FitsTest()
            checks.check_header_values(hdus[hdu].header, lines)
            checks.check_making(hdus[hdu].header, "image 2")

    def test_gzip_and_rice_keep_every_pixel_and_every_card(self):
        for pixel_type, width, height in [("u8", 17, 13), ("u16", 17, 13), ("u32", 64, 40)]:
            with self.subTest(pixel_type=pixel_type):
                lines = header_lines(width, height, pixel_type)
                data = self.write_pxf(lines, test_images(width, height, pixel_type, 3))
                expected = decode(data, width, height, pixel_type, 2)
                self.assertTrue(expected.min() < 0 if pixel_type == "u32" else expected.max() > 32767
                                if pixel_type == "u16" else expected.max() == 255)
                plain = f"{pixel_type}.fits"
                self.export_ok("in.pxf", "--image", "2", "-o", plain)
                self.export_ok("in.pxf", "--image", "2", "-o", plain + ".gz")
                self.check_compressed(plain + ".gz", expected, lines, 0)
                # gzip of the very bytes of the plain file.
                with gzip.open(self.path(plain + ".gz")) as packed, open(self.path(plain), "rb") as f:
                    self.assertEqual(packed.read(), f.read())
                for out, options in [(f"{pixel_type}.fits.fz", []), (f"rice_{pixel_type}.fits", ["--compress", "rice"])]:
                    self.export_ok("in.pxf", "--image", "2", "-o", out, *options)
                    self.check_compressed(out, expected, lines, 1)
                    tiles = fits.getheader(self.path(out), 1, disable_image_compression=True)
                    self.assertEqual((tiles["ZCMPTYPE"], tiles["ZTILE1"], tiles["ZTILE2"]), ("RICE_1", width, 1))
                with open(self.path(f"{pixel_type}.fits.fz"), "rb") as a, \
                        open(self.path(f"rice_{pixel_type}.fits"), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_same_input_gives_the_same_compressed_bytes(self):
        self.write_pxf(header_lines(30, 20, "u16"), test_images(30, 20, "u16", 1))
        for out in ["a.fits.gz", "b.fits.gz", "a.fits.fz", "b.fits.fz"]:
            self.export_ok("in.pxf", "--image", "1", "-o", out)
        for first, second in [("a.fits.gz", "b.fits.gz"), ("a.fits.fz", "b.fits.fz")]:
            with open(self.path(first), "rb") as a, open(self.path(second), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_rice_is_smaller_than_plain_fits_on_a_camera_frame(self):
        # A frame of the size the benchmark uses; the bundled sample, 40 x 30,
        # is smaller than the headers of a compressed image.
        pixels = test_export.sky(600, 600, "u16", 3).astype("<u2").tobytes()
        self.write_pxf(header_lines(600, 600, "u16"), [pixels, pixels])
        for out in ["plain.fits", "rice.fits.fz", "whole.fits.gz"]:
            self.export_ok("in.pxf", "--all", "-o", out)
        sizes = {out: os.path.getsize(self.path(out)) for out in ["plain.fits", "rice.fits.fz", "whole.fits.gz"]}
        self.assertLess(sizes["rice.fits.fz"], sizes["plain.fits"], sizes)
        self.assertLess(sizes["whole.fits.gz"], sizes["plain.fits"], sizes)


class StreamTest(BatchCase):
    def setUp(self):
        super().setUp()
        self.lines = header_lines(17, 13, "u16")
        self.data = self.write_pxf(self.lines, test_images(17, 13, "u16", 2))

    def piped_out(self, *arguments, stdin=None):
        """Standard output of an export, through a pipe, whole."""
        process = subprocess.Popen([test_export.PXF, "export", *arguments], cwd=self.dir, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        return process.returncode, out, err.decode()

    def test_standard_output_holds_the_same_bytes_as_the_file(self):
        cases = [  # the file's name, the options of the stream
            ("out.fits", ["--image", "2"]),
            ("out.fits.gz", ["--image", "2", "--compress", "gzip"]),
            ("out.fits.fz", ["--image", "2", "--compress", "rice"]),
            ("out.png", ["--image", "2", "--format", "png"]),
            ("all.fits", ["--all", "--format", "fits"]),
        ]
        for name, options in cases:
            with self.subTest(name=name):
                file_options = [o for o in options if o not in ("--format", "fits", "png", "--compress", "gzip", "rice")]
                self.export_ok("in.pxf", *file_options, "-o", name)
                status, out, err = self.piped_out("in.pxf", *options, "-o", "-")
                self.assertEqual((status, err), (0, ""))
                with open(self.path(name), "rb") as f:
                    self.assertEqual(out, f.read())

    def test_astropy_reads_the_pipe(self):
        status, out, err = self.piped_out("in.pxf", "--image", "2", "-o", "-")
        self.assertEqual((status, err), (0, ""))
        with fits.open(io.BytesIO(out)) as hdus:
            np.testing.assert_array_equal(hdus[0].data, decode(self.data, 17, 13, "u16", 2))
            test_export.FitsTest().check_header_values(hdus[0].header, self.lines)

    def test_standard_input_from_a_pipe(self):
        feeder = subprocess.Popen(["cat", self.path("in.pxf")], stdout=subprocess.PIPE)
        status, out, err = self.run_pxf("-", "--image", "2", "-o", "piped.fits", stdin=feeder.stdout)
        feeder.wait()
        feeder.stdout.close()
        self.assertEqual((status, out, err), (0, "", ""))
        with fits.open(self.path("piped.fits")) as hdus:
            np.testing.assert_array_equal(hdus[0].data, decode(self.data, 17, 13, "u16", 2))
            test_export.FitsTest().check_header_values(hdus[0].header, self.lines)
            self.assertEqual(list(hdus[0].header["HISTORY"]), ["pxf export: image 2 of standard input"])
        # From a pipe to a pipe; and a cut input fails as a cut file does.
        with open(self.path("in.pxf"), "rb") as f:
            status, out, err = self.piped_out("-", "--image", "1", "-o", "-", "--format", "png", stdin=f)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(b"\x89PNG\r\n\x1a\n"))
        cut = subprocess.run([test_export.PXF, "export", "-", "--image", "2", "-o", "cut.fits"], cwd=self.dir,
                             input=self.data[:-1], capture_output=True)
        self.assertEqual(cut.returncode, 1)
        self.assertRegex(cut.stderr.decode(), r"^standard input: error: image 2 is not wholly in the file: .+\n$")
        self.assertEqual(self.files(), ["in.pxf", "piped.fits"])

    def test_a_terminal_gets_no_image(self):
        leader, follower = pty.openpty()
        try:
            result = subprocess.run([test_export.PXF, "export", "in.pxf", "--image", "1", "-o", "-"], cwd=self.dir,
                                    stdout=follower, stderr=subprocess.PIPE)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(result.returncode, 2)
        self.assertIn("standard output is a terminal", result.stderr.decode())

    def test_usage_errors(self):
        cases = [
            ["in.pxf", "in.pxf", "--image", "1", "-o", "out.fits"],
            ["-", "--image", "1", "-o", "out/"],
            ["in.pxf", "--image", "1", "-o", "out.fits", "--compress", "gzip"],
            ["in.pxf", "--image", "1", "-o", "out.fits.gz", "--compress", "rice"],
            ["in.pxf", "--image", "1", "-o", "out.png", "--compress", "rice"],
            ["in.pxf", "--image", "1", "-o", "out/", "--format", "png", "--compress", "gzip"],
            ["in.pxf", "--image", "1", "-o", "out.fits", "--format", "png"],
            ["in.pxf", "--all", "-o", "out/", "--format", "png"],
            ["in.pxf", "--image", "1", "-o", "out/", "--format", "jpeg"],
            ["in.pxf", "--image", "1", "-o", "out/", "-j", "0"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                status, out, err = self.run_pxf(*arguments)
                self.assertEqual((status, out), (2, ""), err)
                self.assertNotEqual(err, "")
                self.assertEqual(self.files(), ["in.pxf"])


class InterruptedBatchTest(BatchCase):
    """A batch on a slow disk (the injector holds each rename back), ended
    by a signal after some files: to the program alone, or to its process
    group as a terminal's Ctrl-C sends it."""

    def setUp(self):
        if not test_export.INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        super().setUp()
        self.files_in = night()
        for name in list(self.files_in):
            if self.files_in[name][1]:
                del self.files_in[name]
        self.write_night("night", self.files_in)
        os.makedirs(self.path("expected"))
        for name in self.files_in:
            stem = os.path.basename(name)[:-4]
            self.export_ok(f"night/{name}", "--image", "1", "-o", f"expected/{stem}.image1.fits")
        self.expected = self.contents("expected")

    def interrupted(self, jobs, number, whole_group):
        environment = dict(os.environ, LD_PRELOAD=test_export.INJECTOR, VORNE_INJECT_DELAY_MS="40")
        process = subprocess.Popen([test_export.PXF, "export", "night", "--image", "1", "-o", "out/", "-j", jobs],
                                   cwd=self.dir, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not self.whole_files():
            time.sleep(0.002)
        if whole_group:
            os.killpg(process.pid, number)
        else:
            process.send_signal(number)
        out, err = process.communicate(timeout=20)
        return process.returncode, out, err

    def whole_files(self):
        if not os.path.isdir(self.path("out")):
            return []
        return [name for name in os.listdir(self.path("out")) if not name.startswith(".")]

    def test_an_interrupted_batch_leaves_only_whole_files_and_nothing_running(self):
        for jobs in ["1", "4"]:
            for number in [signal.SIGINT, signal.SIGTERM]:
                for whole_group in [False, True]:
                    with self.subTest(jobs=jobs, signal=number.name, whole_group=whole_group):
                        subprocess.run(["rm", "-rf", self.path("out")], check=True)
                        status, out, _ = self.interrupted(jobs, number, whole_group)
                        self.assertEqual(status, -number)
                        # The summary counts what is in place, and says what was not done.
                        left = self.contents("out")
                        self.assertRegex(out.decode(), rf"^{len(left)} exported, 0 failed\ninterrupted by "
                                                       rf"{number.name}: {len(left)} files? done, \d+ not done"
                                                       rf"(, the rest not reached)?\n$")
                        self.assertEqual([name for name in left if name.startswith(".")], [])
                        # Each process puts the group of files it has
                        # written in place before it stops, which in a
                        # night this small may be all of them.
                        self.assertGreater(len(left), 0)
                        self.assertLessEqual(len(left), len(self.expected))
                        for name, data in left.items():
                            self.assertEqual(data, self.expected.get(name), name)
                        # No worker goes on once the program has ended.
                        time.sleep(0.3)
                        self.assertEqual(self.contents("out"), left)


class RaceTest(BatchCase):
    """A file that takes an output's name while the batch runs stays, and
    that export fails, as a single export's does; also where the file
    system has no renameat2 and the export links."""

    def test_a_file_that_takes_the_name_during_the_batch_stays(self):
        if not test_export.INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        os.makedirs(self.path("night"))
        for name in ["a.pxf", "b.pxf", "c.pxf"]:
            self.write_pxf(header_lines(5, 4, "u16"), test_images(5, 4, "u16", 1), name=f"night/{name}")
        for refuse in ["", "renameat2"]:
            for jobs in ["1", "3"]:
                with self.subTest(refuse=refuse, jobs=jobs):
                    subprocess.run(["rm", "-rf", self.path("out")], check=True)
                    environment = dict(os.environ, LD_PRELOAD=test_export.INJECTOR, VORNE_INJECT_POINT="appear",
                                       VORNE_INJECT_REFUSE=refuse)
                    status, out, err = self.run_pxf("night", "--all", "-o", "out/", "-j", jobs, env=environment)
                    self.assertEqual((status, out, err), (1, "0 exported, 3 failed\n" + "".join(
                        f"failed: night/{stem}.pxf\n" for stem in "abc"), "".join(
                        f"out/{stem}.fits: error: exists; --force replaces it\n" for stem in "abc")))
                    self.assertEqual(self.contents("out"), {f"{stem}.fits": b"appeared\n" for stem in "abc"})


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        test_export.INJECTOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
