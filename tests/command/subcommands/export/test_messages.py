"""What pxf says to a person: no name or argument brings a raw control byte
to the terminal (an ESC sequence, a forged line), and the small messages
say what is true: pxf alone, pxf help, several inputs or a folder given to
the single-file export, an OUTDIR that is a file or a dangling link, info
of a file that is no PXF file.

    /usr/bin/python3 test_messages.py PATH/TO/pxf [unittest arguments]
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import header_lines, pxf_bytes, test_images  # noqa: E402

MORE = "Run with --help for more information.\n"
# What a terminal would act on: C0 controls but the newline, DEL, and C1
# controls in their UTF-8 form.
CONTROLS = re.compile("[\x00-\x09\x0b-\x1f\x7f\u0080-\u009f]")


class MessageCase(test_export.ExportCase):
    def setUp(self):
        super().setUp()
        self.data = pxf_bytes(header_lines(5, 3, "u16"), test_images(5, 3, "u16", 2))
        self.write("in.pxf", self.data)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def pxf(self, *arguments, environment=None):
        result = subprocess.run([test_export.PXF, *arguments], cwd=self.dir, capture_output=True,
                                env=dict(os.environ, **(environment or {})))
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


class EscapedTest(MessageCase):
    def test_the_batch_clash_shows_the_names_escaped(self):
        self.write("a\x1b[2J/x.pxf", self.data)
        self.write("b\nout/x.fits: error: forged/x.pxf", self.data)
        status, out, err = self.pxf("export", "a\x1b[2J", "b\nout/x.fits: error: forged", "--image", "1", "-o", "out/")
        self.assertEqual((status, out, err),
                         (2, "", "out/x.image1.fits: error: a\\x1B[2J/x.pxf and b\\nout/x.fits: error: forged/x.pxf "
                                 "would both be exported to it\n"
                                 "out/: error: 1 name would be taken by more than one input; nothing is exported; "
                                 "--tree keeps the inputs' folders below out/, where the names do not clash\n"))
        self.assertFalse(os.path.exists(self.path("out")))

    def test_no_message_passes_a_control_byte_through(self):
        # Each a usage error or a failure, with the lines it must have.
        evil = "e\x1b[2J\nforged: error: \x9b1m"
        cases = [
            (["bo" + evil], None, 2, ["unknown subcommand"]),
            (["help", evil], None, 2, ["unknown subcommand"]),
            (["check", "in.pxf", "--" + evil], None, 2, ["not expected"]),
            (["export", "in.pxf", "--image", "1", "-o", evil + ".txt"], None, 2, ["--output"]),
            (["export", "in.pxf", "--image", "1", "--format", "png", "-o", evil + ".fits"], None, 2, ["--format"]),
            (["export", evil, "--image", "1", "-o", "one.fits"], None, 1, ["e\\x1B[2J\\nforged: error: "]),
            (["export", "-", "--image", "1", "-o", "one.fits"], {"TMPDIR": self.path(evil)}, 1,
             ["standard input: error: cannot make a file in"]),
            (["check", evil], None, 1, [evil[:1], "1 file"]),
        ]
        for arguments, environment, status, starts in cases:
            with self.subTest(arguments=arguments):
                with open(self.path("in.pxf"), "rb") as given:
                    result = subprocess.run([test_export.PXF, *arguments], cwd=self.dir, stdin=given,
                                            capture_output=True, env=dict(os.environ, **(environment or {})))
                err = result.stderr.decode() + result.stdout.decode()
                self.assertEqual(result.returncode, status, err)
                self.assertIsNone(CONTROLS.search(err), repr(err))
                self.assertIn("\\x1B[2J\\nforged", err)
                lines = [line for line in err.splitlines() if line != MORE.strip()]
                self.assertEqual(len(lines), len(starts), err)
                for line, start in zip(lines, starts):
                    self.assertIn(start, line)


class SmallMessagesTest(MessageCase):
    def test_pxf_alone_lists_the_subcommands_and_help_shows_the_help(self):
        status, out, err = self.pxf()
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err.splitlines()[:2], ["usage: pxf SUBCOMMAND [OPTIONS] [PATH ...]", "subcommands:"])
        self.assertEqual([line.split()[0] for line in err.splitlines()[2:-1]], ["check", "info", "export", "combine", "reduce", "sheet", "keywords", "catalog", "help"])
        for words in [[], ["check"], ["info"], ["export"]]:
            with self.subTest(words=words):
                self.assertEqual(self.pxf("help", *words), self.pxf(*words, "--help"))
                self.assertIn("Usage: pxf", self.pxf("help", *words)[1])
        self.assertEqual(self.pxf("help", "bogus"),
                         (2, "", 'unknown subcommand "bogus"; the subcommands are check, info, export, combine, reduce, sheet, keywords, catalog\n' + MORE))

    def test_the_single_file_export_says_what_a_folder_export_needs(self):
        self.write("night/a.pxf", self.data)
        self.write("night/b.pxf", self.data)
        into = "-o OUTDIR/ (the slash at the end makes it a folder)\n"
        self.assertEqual(self.pxf("export", "night/a.pxf", "night/b.pxf", "--image", "1", "-o", "e.fits"),
                         (2, "", "2 inputs are exported into a folder, each under a name of its own: " + into + MORE))
        self.assertEqual(self.pxf("export", "night", "--image", "1", "-o", "e.fits"),
                         (2, "", "night is a folder, whose files are exported into a folder: " + into + MORE))
        self.assertEqual(self.pxf("export", "-", "in.pxf", "--image", "1", "-o", "out/"),
                         (2, "", "- (standard input) has no name to make a file's name of; export it alone with "
                                 "-o OUT or -o -\n" + MORE))
        self.assertEqual(self.files(), ["in.pxf", "night"])

    def test_an_outdir_that_is_a_file_or_a_dangling_link_says_so(self):
        self.write("taken", b"a file\n")
        os.symlink("nowhere", self.path("dangling"))
        link = ("is a symbolic link, which an export does not follow, since another user may have made it to "
                "send the files elsewhere; if the link is yours, give the folder it leads to by its own name "
                "[unsafe-folder]\n")
        for arguments, expected in [
                (["-o", "taken/"], "taken/: error: cannot make the folder: a file has that name; give another "
                                   "name, or remove the file\n"),
                (["-o", "dangling/"], "dangling/: error: " + link),
                (["-o", "taken/e.fits"], "taken/e.fits: error: its folder taken is a file, not a folder\n"),
                (["-o", "dangling/e.fits"], "dangling/e.fits: error: its folder dangling " + link)]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.pxf("export", "in.pxf", "--image", "1", *arguments), (1, "", expected))
                self.assertFalse(os.path.lexists(self.path("nowhere")))

    def test_info_of_a_file_that_is_no_pxf_file_prints_its_error_alone(self):
        self.write("picture.pxf", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10" + bytes(range(256)))
        status, out, err = self.pxf("info", "picture.pxf", "in.pxf")
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("in.pxf\n"), out)
        self.assertNotIn("picture", out)
        self.assertEqual(err, "picture.pxf: error: not a PXF file: none of its first 5 lines is a header line "
                              "(\"name = value\" and its LF) [not-pxf]\n")


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
