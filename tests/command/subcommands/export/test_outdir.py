"""pxf export into a folder that someone else can write: another user's
link or folder at OUTDIR, or at the folder of OUT, is refused and leaves the
files it points to as they were.  The other user is a child process that
takes the uid of nobody, so the tests need root (as CI runs them); without
root they are skipped.

    /usr/bin/python3 test_outdir.py PATH/TO/pxf [unittest arguments]
"""
import os
import shutil
import stat
import subprocess
import sys
import traceback
import unittest

from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import decode, header_lines, pxf_bytes, test_images  # noqa: E402

NOBODY = 65534  # the unprivileged user of Debian, uid and gid


def as_other_user(action):
    """Runs action() in a child that has become another user."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            os.umask(0o022)
            action()
            os._exit(0)
        except BaseException:
            traceback.print_exc()
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("the other user's step failed")


class OtherUserCase(test_export.ExportCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as a second user (uid 65534) as well")
        super().setUp()
        os.chmod(self.dir, 0o755)  # the other user must reach the shared folders
        self.lines = header_lines(6, 4, "u16")
        self.images = test_images(6, 4, "u16", 2)
        with open(self.path("in.pxf"), "wb") as f:
            f.write(pxf_bytes(self.lines, self.images))
        # The victim's own folder and files, which an export must never touch.
        os.mkdir(self.path("victim"), 0o700)
        self.victim_files = {"in.fits": b"the victim's own in.fits\n", "in.image1.fits": b"and another\n"}
        for name, data in self.victim_files.items():
            with open(self.path("victim/" + name), "wb") as f:
                f.write(data)
        # Folders that everyone may write: one sticky, as /tmp, one not.
        for name, mode in [("sticky", 0o1777), ("open", 0o777)]:
            os.mkdir(self.path(name))
            os.chmod(self.path(name), mode)

    def assert_victim_untouched(self):
        found = {}
        for name in os.listdir(self.path("victim")):
            with open(self.path("victim/" + name), "rb") as f:
                found[name] = f.read()
        self.assertEqual(found, self.victim_files)

    def run_export(self, *arguments):
        result = subprocess.run([test_export.PXF, "export", "in.pxf", *arguments], cwd=self.dir,
                                capture_output=True)
        return result.returncode, result.stdout.decode(), result.stderr.decode()


class HostileFolderTest(OtherUserCase):
    def plant(self, shared, hostile):
        """The other user's move: out in the shared folder becomes a link
        to the victim's folder, or a folder of theirs that all may write."""
        out = self.path(f"{shared}/out")
        victim = self.path("victim")
        if os.path.islink(out):
            os.unlink(out)
        elif os.path.isdir(out):
            shutil.rmtree(out)

        def link():
            os.symlink(victim, out)

        def folder():
            os.mkdir(out)
            os.chmod(out, 0o777)

        as_other_user(link if hostile == "link" else folder)
        self.assertEqual(os.lstat(out).st_uid, NOBODY)

    def test_another_users_link_or_folder_is_refused_and_the_victims_files_stay(self):
        reasons = {"link": "is a symbolic link", "folder": "belongs to another user"}
        for shared in ["sticky", "open"]:
            for hostile in ["link", "folder"]:
                for form, out, shown in [("batch", f"{shared}/out/", f"{shared}/out/"),
                                         ("single", f"{shared}/out/in.fits", f"{shared}/out/in.fits")]:
                    for force in [[], ["--force"]]:
                        with self.subTest(shared=shared, hostile=hostile, form=form, force=force):
                            self.plant(shared, hostile)
                            status, stdout, stderr = self.run_export("--all", "-o", out, *force)
                            self.assertEqual((status, stdout), (1, ""), stderr)
                            self.assertEqual(len(stderr.splitlines()), 1, stderr)
                            self.assertTrue(stderr.startswith(shown + ": error: "), stderr)
                            self.assertIn(reasons[hostile], stderr)
                            self.assertTrue(stderr.endswith(" [unsafe-folder]\n"), stderr)
                            self.assert_victim_untouched()
                            if hostile == "folder":
                                self.assertEqual(os.listdir(self.path(f"{shared}/out")), [])

    def test_a_link_further_up_than_the_folder_is_followed(self):
        # Only the folder itself is opened without following a link: a
        # link on the way to it (a data disk's) is the user's own setup.
        os.mkdir(self.path("disk"))
        os.mkdir(self.path("disk/out"))
        os.symlink(self.path("disk"), self.path("data"))
        for out, written in [("data/out/", "disk/out/in.fits"), ("data/out/one.fits", "disk/out/one.fits")]:
            with self.subTest(out=out):
                self.assertEqual(self.run_export("--all", "-o", out), (0, "1 exported, 0 failed\n" if
                                                                         out.endswith("/") else "", ""))
                self.assertTrue(os.path.isfile(self.path(written)))


class OwnFolderTest(OtherUserCase):
    def test_folders_of_ours_or_roots_in_shared_folders_take_the_export(self):
        # Made by the export, made before by us (writable by all, as ours
        # may be), and the shared folder itself (root's).
        os.mkdir(self.path("open/ours"))
        os.chmod(self.path("open/ours"), 0o777)
        expected = decode(pxf_bytes(self.lines, self.images), 6, 4, "u16", 1)
        for out, written in [("sticky/new/", "sticky/new/in.fits"), ("open/new/", "open/new/in.fits"),
                             ("open/ours/", "open/ours/in.fits"), ("sticky/", "sticky/in.fits"),
                             ("open/ours/one.fits", "open/ours/one.fits"), ("sticky/one.fits", "sticky/one.fits")]:
            for force in [[], ["--force"]]:
                with self.subTest(out=out, force=force):
                    summary = "1 exported, 0 failed\n" if out.endswith("/") else ""
                    self.assertEqual(self.run_export("--all", "-o", out, *force), (0, summary, ""))
                    with fits.open(self.path(written)) as hdus:
                        self.assertEqual(hdus[0].data[0].tolist(), expected.tolist())
                    self.assertFalse(stat.S_ISLNK(os.lstat(self.path(written)).st_mode))
                    if not force:
                        os.remove(self.path(written))
        self.assert_victim_untouched()

    def test_a_link_of_another_user_inside_our_folder_is_replaced_not_followed(self):
        # In a folder of ours that all may write, another user leaves a
        # link under OUT's name: --force replaces the link itself, without
        # it the export fails; the file it points to stays.
        os.mkdir(self.path("open/ours"))
        os.chmod(self.path("open/ours"), 0o777)
        victim_file = self.path("victim/in.fits")
        as_other_user(lambda: os.symlink(victim_file, self.path("open/ours/in.fits")))
        self.assertEqual(self.run_export("--all", "-o", "open/ours/"),
                         (1, "0 exported, 1 failed\n", "open/ours/in.fits: error: exists; --force replaces it\n"))
        self.assertTrue(os.path.islink(self.path("open/ours/in.fits")))
        self.assertEqual(self.run_export("--all", "-o", "open/ours/", "--force"), (0, "1 exported, 0 failed\n", ""))
        self.assertFalse(os.path.islink(self.path("open/ours/in.fits")))
        self.assertEqual(os.stat(self.path("open/ours/in.fits")).st_uid, 0)
        self.assert_victim_untouched()


if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
