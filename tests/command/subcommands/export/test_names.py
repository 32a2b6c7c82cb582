"""pxf export to names as long as the file system allows (255 bytes), in
one export and in a batch, with and without --force; with files that have
no name until they are whole (O_TMPFILE) and, under the signal injector,
on a file system without them, where a hidden temporary name of fixed
length is used and removed by a signal.

    /usr/bin/python3 test_names.py PATH/TO/pxf [PATH/TO/signal_inject.so] [unittest arguments]
"""
import os
import signal
import subprocess
import sys
import unittest

from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import decode, header_lines, pxf_bytes, test_images  # noqa: E402

INJECTOR = None


def long_name(length, end):
    return "n" * (length - len(end)) + end


class LongNameTest(test_export.ExportCase):
    maxDiff = None
    def setUp(self):
        super().setUp()
        self.data = pxf_bytes(header_lines(5, 3, "u16"), test_images(5, 3, "u16", 1))
        with open(self.path("in.pxf"), "wb") as f:
            f.write(self.data)
        self.expected = decode(self.data, 5, 3, "u16", 1)

    def run_export(self, *arguments, refuse=None):
        environment = dict(os.environ)
        if refuse is not None:
            environment.update(LD_PRELOAD=INJECTOR, VORNE_INJECT_POINT="none", VORNE_INJECT_REFUSE=refuse)
        result = subprocess.run([test_export.PXF, "export", *arguments], cwd=self.dir, capture_output=True,
                                env=environment)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def ways(self):
        """With files without a name, and without them (under the injector)."""
        return [None] + (["tmpfile"] if INJECTOR else [])

    def assert_exported(self, name, cube=False):
        """The export of image 1; with --all, a cube of that one plane."""
        with fits.open(self.path(name)) as hdus:
            self.assertEqual(hdus[0].data.tolist(), [self.expected.tolist()] if cube else self.expected.tolist())

    def test_names_up_to_255_bytes_are_exported_alone_and_replaced(self):
        for refuse in self.ways():
            for length in [249, 250, 254, 255]:
                for end in [".fits", ".png"]:
                    name = long_name(length, end)
                    with self.subTest(refuse=refuse, length=length, end=end):
                        self.assertEqual(self.run_export("in.pxf", "--image", "1", "-o", name, refuse=refuse),
                                         (0, "", ""))
                        with open(self.path(name), "rb") as f:
                            first = f.read()
                        os.truncate(self.path(name), 10)
                        self.assertEqual(self.run_export("in.pxf", "--image", "1", "-o", name, refuse=refuse),
                                         (1, "", f"{name}: error: exists; --force replaces it\n"))
                        self.assertEqual(os.path.getsize(self.path(name)), 10)
                        self.assertEqual(self.run_export("in.pxf", "--image", "1", "-o", name, "--force",
                                                         refuse=refuse), (0, "", ""))
                        with open(self.path(name), "rb") as f:
                            self.assertEqual(f.read(), first)
                        if end == ".fits":
                            self.assert_exported(name)
                        self.assertEqual(self.files(), sorted(["in.pxf", name]))
                        os.remove(self.path(name))

    def test_a_batch_gives_its_files_names_up_to_255_bytes(self):
        # 255 - len(".fits") + len(".pxf") = 254 bytes of input name.
        os.mkdir(self.path("night"))
        inputs = [long_name(length, ".pxf") for length in [250, 254]]
        for name in inputs:
            with open(self.path("night/" + name), "wb") as f:
                f.write(self.data)
        for refuse in self.ways():
            # Into an empty folder, then over the files of the first run.
            for force in [[], ["--force"]]:
                with self.subTest(refuse=refuse, force=force):
                    self.assertEqual(self.run_export("night", "--all", "-o", "out/", *force, refuse=refuse),
                                     (0, "2 exported, 0 failed\n", ""))
                    outputs = sorted(name[:-4] + ".fits" for name in inputs)
                    self.assertEqual(sorted(os.listdir(self.path("out"))), outputs)
                    self.assertEqual(len(outputs[-1]), 255)
                    for name in outputs:
                        self.assert_exported("out/" + name, cube=True)
            for name in os.listdir(self.path("out")):
                os.remove(self.path("out/" + name))


class NamedTemporaryTest(test_export.ExportCase):
    """Without files that have no name: the hidden temporary name of fixed
    length goes when a signal ends the export."""

    def setUp(self):
        if not INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        super().setUp()
        with open(self.path("in.pxf"), "wb") as f:
            f.write(pxf_bytes(header_lines(5, 3, "u16"), test_images(5, 3, "u16", 1)))

    def test_a_signal_removes_the_hidden_temporary_name(self):
        name = long_name(255, ".fits")
        for point in ["hidden-open", "temp-write"]:
            for number in [signal.SIGINT, signal.SIGTERM]:
                for force in [[], ["--force"]]:
                    with self.subTest(point=point, signal=number, force=force):
                        environment = dict(os.environ, LD_PRELOAD=INJECTOR, VORNE_INJECT_POINT=point,
                                           VORNE_INJECT_SIGNAL=str(number), VORNE_INJECT_REFUSE="tmpfile")
                        result = subprocess.run([test_export.PXF, "export", "in.pxf", "--image", "1", "-o", name,
                                                 *force], cwd=self.dir, capture_output=True, env=environment,
                                                timeout=10)
                        self.assertEqual((result.returncode, result.stderr), (-number, b""))
                        self.assertEqual(self.files(), ["in.pxf"])


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        INJECTOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
