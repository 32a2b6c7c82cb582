"""pxf export --all writes a cube whatever the count of images: NAXIS = 3,
NAXIS3 the count (1 for a file of one image), in plain, gzip and Rice FITS
and in a batch, so that every output of a batch has the same dimensions;
--image and --min write a plane (NAXIS = 2).

    /usr/bin/python3 test_cube.py PATH/TO/pxf [unittest arguments]
"""
import os
import sys
import unittest

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import decode, fitsverify_counts, header_lines, pxf_bytes, test_images  # noqa: E402


class CubeTest(test_export.ExportCase):
    def write(self, name, count):
        data = pxf_bytes(header_lines(6, 4, "u16"), test_images(6, 4, "u16", count))
        with open(self.path(name), "wb") as f:
            f.write(data)
        return np.array([decode(data, 6, 4, "u16", n) for n in range(1, count + 1)])

    def image_of(self, name):
        warnings, errors, report = fitsverify_counts(self.path(name))
        self.assertEqual((warnings, errors), (0, 0), report)
        with fits.open(self.path(name)) as hdus:
            hdu = hdus[-1]
            return hdu.header["NAXIS"], hdu.header.get("NAXIS3"), hdu.data.copy()

    def test_all_is_a_cube_of_as_many_planes_as_images_and_a_single_image_a_plane(self):
        for count in [1, 2]:
            expected = self.write(f"in{count}.pxf", count)
            for out in [f"all{count}.fits", f"all{count}.fits.gz", f"all{count}.fits.fz"]:
                with self.subTest(count=count, out=out):
                    self.export_ok(f"in{count}.pxf", "--all", "-o", out)
                    naxis, naxis3, data = self.image_of(out)
                    self.assertEqual((naxis, naxis3, data.shape), (3, count, (count, 4, 6)))
                    np.testing.assert_array_equal(data, expected)
        for arguments, image in [(["--image", "1"], 0), (["--min"], None)]:
            with self.subTest(arguments=arguments):
                self.export_ok("in2.pxf", *arguments, "-o", "plane.fits")
                naxis, naxis3, data = self.image_of("plane.fits")
                self.assertEqual((naxis, naxis3, data.shape), (2, None, (4, 6)))
                np.testing.assert_array_equal(data, expected[image] if image is not None else expected.min(axis=0))
                os.remove(self.path("plane.fits"))

    def test_a_batch_of_files_with_one_and_with_two_images_gives_cubes_alike(self):
        os.mkdir(self.path("night"))
        self.write("night/one.pxf", 1)
        self.write("night/two.pxf", 2)
        self.assertEqual(self.export("night", "--all", "-o", "out/"), (0, "2 exported, 0 failed\n", ""))
        self.assertEqual([self.image_of(f"out/{name}.fits")[:2] for name in ["one", "two"]], [(3, 1), (3, 2)])


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
