"""pxf run with standard streams closed, and standard input copied where
TMPDIR says.  A closed descriptor 0, 1 or 2 must not be taken by a file
that the run opens (a read of standard input would read that file, a write
of standard output would go into it).

    /usr/bin/python3 test_streams.py PATH/TO/pxf [unittest arguments]
"""
import os
import subprocess
import sys
import unittest

from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import decode, header_lines, pxf_bytes, test_images  # noqa: E402

CLOSED_INPUT = ("standard input: error: is closed; give the PXF file on it (pxf export - ... < FILE), "
                "or its name in the place of -\n")


class StreamCase(test_export.ExportCase):
    def setUp(self):
        super().setUp()
        self.data = pxf_bytes(header_lines(5, 3, "u16"), test_images(5, 3, "u16", 2))
        with open(self.path("in.pxf"), "wb") as f:
            f.write(self.data)

    def run_pxf(self, arguments, closed=(), stdin=None, environment=None):
        """pxf with the descriptors in closed closed; standard error is read
        from a file unless 2 is closed."""
        def close_them():
            for fd in closed:
                os.close(fd)
        with open(self.path("err"), "w+b") as err:
            result = subprocess.run([test_export.PXF, *arguments], cwd=self.dir, stdin=stdin,
                                    stdout=subprocess.PIPE, stderr=err, preexec_fn=close_them,
                                    env=environment)
            err.seek(0)
            text = err.read().decode()
        os.remove(self.path("err"))
        return result.returncode, result.stdout, text


class ClosedStreamTest(StreamCase):
    def test_a_closed_standard_stream_is_said_and_no_file_takes_its_place(self):
        with open(self.path("in.pxf"), "rb") as given:
            cases = [
                # Standard input asked for, but closed: said so, nothing written.
                (["export", "-", "--image", "1", "-o", "out.fits"], (0,), None, (1, b"", CLOSED_INPUT), []),
                (["export", "-", "--all", "-o", "out.fits"], (0, 1), None, (1, b"", CLOSED_INPUT), []),
                # Standard output closed: the export to it fails as a write
                # to it does, and does not end up in the copy of standard input.
                (["export", "-", "--image", "1", "-o", "-"], (1,), given,
                 (2, b"", "pxf: standard output: Bad file descriptor\n"), []),
                (["check", "in.pxf"], (1,), None, (2, b"", "pxf: standard output: Bad file descriptor\n"), []),
                # Closed streams that the run does not need leave it as it is.
                (["export", "in.pxf", "--image", "1", "-o", "out.fits"], (0, 1), None, (0, b"", ""),
                 ["out.fits"]),
            ]
            for arguments, closed, stdin, expected, written in cases:
                with self.subTest(arguments=arguments, closed=closed):
                    given.seek(0)
                    self.assertEqual(self.run_pxf(arguments, closed, stdin), expected)
                    self.assertEqual(self.files(), sorted(["in.pxf", *written]))
                    for name in written:
                        with fits.open(self.path(name)) as hdus:
                            self.assertEqual(hdus[0].data.tolist(),
                                             decode(self.data, 5, 3, "u16", 1).tolist())
                        os.remove(self.path(name))

    def test_a_failure_with_standard_error_closed_writes_into_no_file(self):
        # A batch keeps its files open until they are in place; the lines of
        # a file that fails must go nowhere rather than into one of them.
        os.mkdir(self.path("night"))
        for name in ["a.pxf", "c.pxf"]:
            with open(self.path("night/" + name), "wb") as f:
                f.write(self.data)
        with open(self.path("night/b.pxf"), "wb") as f:
            f.write(b"not a PXF file\n" * 10)
        status, out, _ = self.run_pxf(["export", "night", "--all", "-o", "out/", "-j", "1"], (2,))
        self.assertEqual((status, out), (1, b"2 exported, 1 failed\nfailed: night/b.pxf\n"))
        for name in ["a.fits", "c.fits"]:
            warnings, errors, report = test_export.fitsverify_counts(self.path("out/" + name))
            self.assertEqual((warnings, errors), (0, 0), report)


class TemporaryFolderTest(StreamCase):
    def test_standard_input_is_copied_where_tmpdir_says(self):
        # A TMPDIR that cannot hold the copy fails the export and is named;
        # one that can, or none, takes it.
        with open(self.path("file"), "w") as f:
            f.write("a file\n")
        cases = [(self.path("missing"), 1, "cannot make a file in {} to hold it: No such file or directory"),
                 (self.path("file"), 1, "cannot make a file in {} to hold it: Not a directory"),
                 (self.path("tmp"), 0, None), ("", 0, None)]
        os.mkdir(self.path("tmp"))
        for folder, status, text in cases:
            with self.subTest(folder=folder):
                if os.path.exists(self.path("out.fits")):
                    os.remove(self.path("out.fits"))
                environment = dict(os.environ, TMPDIR=folder)
                with open(self.path("in.pxf"), "rb") as given:
                    result = self.run_pxf(["export", "-", "--image", "1", "-o", "out.fits"], stdin=given,
                                          environment=environment)
                expected = f"standard input: error: {text.format(folder)}\n" if text else ""
                self.assertEqual(result, (status, b"", expected))
                self.assertEqual(os.path.exists(self.path("out.fits")), status == 0)


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
