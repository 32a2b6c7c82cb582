"""The workers of a batch export end with their parent, however it ends,
and leave no temporary file behind.

    /usr/bin/python3 test_workers_end.py PATH/TO/pxf [unittest arguments]
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_export  # noqa: E402
from test_export import header_lines, pxf_bytes  # noqa: E402


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def running(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


INJECTOR = None


def ignore_term():
    # SIGUSR2 too, which the workers take for their parent's end.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGUSR2, signal.SIG_IGN)


class ParentKilledTest(test_export.ExportCase):
    def test_sigkill_to_the_parent_ends_its_workers_and_leaves_no_temporary(self):
        # Four frames of noise, which take gzip a second or more, as one
        # file under many names: without an end of their own, the workers
        # would go on with the file under way, if not with the rest.
        width = height = 2000
        rng = np.random.default_rng(7)
        images = [rng.integers(0, 65536, size=(height, width), dtype="<u2").tobytes() for _ in range(4)]
        os.mkdir(self.path("night"))
        with open(self.path("night/f0000.pxf"), "wb") as f:
            f.write(pxf_bytes(header_lines(width, height, "u16"), images))
        files = 20
        for i in range(1, files):
            os.link(self.path("night/f0000.pxf"), self.path(f"night/f{i:04}.pxf"))
        # The parent killed early and later; with SIGTERM (and SIGUSR2)
        # ignored from the start (a supervisor's, or "trap '' TERM"), which the workers
        # inherit; and where the file system has no files without a name,
        # so that the file under way has a hidden one to remove.
        cases = [(0.2, False, False), (0.6, False, False), (0.6, True, False)]
        if INJECTOR:
            cases += [(0.6, True, True)]
        for moment, term_ignored, named_temporaries in cases:
            with self.subTest(moment=moment, term_ignored=term_ignored, named_temporaries=named_temporaries):
                out = self.path(f"out{moment}{term_ignored}{named_temporaries}/")
                environment = dict(os.environ)
                if named_temporaries:
                    environment.update(LD_PRELOAD=INJECTOR, VORNE_INJECT_POINT="none", VORNE_INJECT_REFUSE="tmpfile")
                parent = subprocess.Popen([test_export.PXF, "export", "night", "--all", "--compress", "gzip",
                                           "-j", "2", "-o", out], cwd=self.dir, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, env=environment,
                                          preexec_fn=ignore_term if term_ignored else None)
                time.sleep(moment)
                workers = children_of(parent.pid)
                parent.kill()
                parent.wait()
                # The files in place at the kill; a hidden one under way
                # then may be removed, never put in place.
                at_the_kill = sorted(n for n in os.listdir(out) if not n.startswith("."))
                try:
                    self.assertTrue(workers, "the batch had no workers to end")
                    deadline = time.monotonic() + 0.5
                    while any(running(w) for w in workers) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertEqual([w for w in workers if running(w)], [])
                finally:
                    for w in workers:
                        if running(w):
                            os.kill(w, signal.SIGKILL)
                names = sorted(os.listdir(out))
                # Nothing put in place after the parent's end, nothing left
                # half made.
                self.assertEqual(names, at_the_kill)
                self.assertLess(len(names), files)
                self.assertEqual([n for n in names if not re.fullmatch(r"f\d{4}\.fits\.gz", n)], [])

if __name__ == "__main__":
    test_export.PXF = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        INJECTOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
