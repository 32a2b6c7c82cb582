"""pxf sheet: the page of a night, in Debian's headless Chromium through
Selenium, opened from its folder and from a web server; its pictures read
back by Pillow; a second run over a night that grew.

    /usr/bin/python3 test_sheet.py PATH/TO/pxf [PATH/TO/libsignal_inject.so] [unittest arguments]
"""
import functools
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
from astropy.stats import mad_std, sigma_clipped_stats
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from terminal import run_with_stderr_on_terminal  # noqa: E402
import sheet_night as night  # noqa: E402
from browser import Browser  # noqa: E402

PXF = None
INJECTOR = None  # the signal injector, when the build can preload it
NIGHT_START = "var pxfNight = "


def run_sheet(*arguments, **options):
    result = subprocess.run([PXF, "sheet", *arguments], capture_output=True, **options)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def read_night(folder):
    with open(os.path.join(folder, "night.js"), encoding="utf-8") as f:
        text = f.read()
    return json.loads(text[text.index(NIGHT_START) + len(NIGHT_START):text.rindex("}") + 1])


def rows_by_name(folder):
    return {os.path.basename(row["file"]): row for row in read_night(folder)["rows"]}


def contents(folder):
    """Every file below folder, by its path there: its bytes, or where its
    link leads."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


def injected(**variables):
    return dict(os.environ, LD_PRELOAD=INJECTOR, **variables)


# A filter value that would run if the page took the header's text for HTML.
HOSTILE = "<img src=x onerror=pwned=1>"


def write_test_night(folder):
    """Eight sound frames (four exposures, four filters), one whose filter
    is HTML, one cut inside its header (no date, no picture), and one of
    301 x 200 pixels, whose pictures are means of blocks.  Gives the names
    of the files and the sound ones' exposures and filters."""
    names = night.write_night(folder, 8)
    rng = np.random.default_rng(3)
    values = night.frame_values(8, 10)
    values["filter"] = HOSTILE
    night.write_frame(os.path.join(folder, "hostile.pxf"), values, 64, 48, 1000, rng)
    night.write_frame(os.path.join(folder, "wide.pxf"), night.frame_values(9, 10), 301, 200, 1200, rng)
    with open(os.path.join(folder, "frame0001.pxf"), "rb") as f:
        head = f.read(400)
    with open(os.path.join(folder, "cut.pxf"), "wb") as f:
        f.write(head)
    return names + ["hostile.pxf", "wide.pxf", "cut.pxf"]


class SheetCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pxf-sheet-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.night = os.path.join(self.dir, "night")
        self.out = os.path.join(self.dir, "sheet")

    def image_of(self, name, image=1):
        """Image 1 of a frame as numpy reads its bytes."""
        with open(os.path.join(self.night, name), "rb") as f:
            data = f.read()
        text = data[:night.DATA_OFFSET].decode()
        width = int(text.split("image width = ")[1].split("\n")[0])
        height = int(text.split("image height = ")[1].split("\n")[0])
        size = width * height * 2
        start = night.DATA_OFFSET + (image - 1) * size
        return np.frombuffer(data[start:start + size], "<u2").reshape(height, width).astype(np.int64)


def stretched(values, low, high):
    """The grey levels of pxf's stretch: linear, halves up, clipped."""
    span = high - low
    greys = (2 * (values - low) * 255 + span) // (2 * span)
    return np.where(values <= low, 0, np.where(values >= high, 255, greys))


class PageTest(SheetCase):
    """The page of a small night, opened from its folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pxf-sheet-page-")
        cls.night = os.path.join(cls.dir, "night")
        cls.out = os.path.join(cls.dir, "sheet")
        cls.names = write_test_night(cls.night)
        cls.status, cls.stdout, cls.stderr = run_sheet(cls.night, "-o", cls.out + "/", "-j", "3")
        cls.rows = rows_by_name(cls.out)
        cls.browser = Browser()
        cls.driver = cls.browser.__enter__()
        cls.driver.get("file://" + os.path.join(cls.out, "index.html"))
        WebDriverWait(cls.driver, 20).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "true")

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.dir)

    def setUp(self):
        # Each test from the page as it opens.
        self.script("""
            document.querySelectorAll('tr.filters input, tr.filters select').forEach(e => { e.value = ''; });
            pxfSheet.table.search('').columns().search('').order([[2, 'asc']]).draw();
            document.getElementById('viewer').hidden = true;""")

    def script(self, code):
        return self.driver.execute_script(code)

    def shown_files(self):
        return [cell.text for cell in self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody td.file")]

    def test_run(self):
        # The cut file has an error: the run says so in its status.
        self.assertEqual(self.status, 1, self.stderr)
        self.assertEqual(self.stderr, "")
        self.assertRegex(self.stdout, r"^11 files \(11 made, 0 unchanged\), 1 with errors, \d+ with warnings: .*"
                                      r"sheet/index.html\n$")
        self.assertEqual(self.rows["cut.pxf"]["errors"][0]["code"], "truncated-header")
        self.assertFalse(self.rows["cut.pxf"]["pictures"])

    def test_loads_without_console_errors_or_network(self):
        errors = [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        # The header's text is text, never markup.
        self.assertIsNone(self.script("return window.pwned"))
        self.assertIn(HOSTILE, self.driver.find_element(By.ID, "sheet").text)

    def test_a_row_per_file_and_every_thumbnail_decoded(self):
        self.assertEqual(self.script("return pxfSheet.table.rows().count()"), len(self.names))
        self.assertEqual(sorted(os.path.basename(f) for f in self.shown_files()), sorted(self.names))
        thumbnails = self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody img.thumb")
        self.assertEqual(len(thumbnails), len(self.names) - 1)  # all but the cut file's
        WebDriverWait(self.driver, 10).until(lambda d: all(
            d.execute_script("return arguments[0].complete", t) for t in thumbnails))
        for thumbnail in thumbnails:
            self.assertGreater(self.script_with("return arguments[0].naturalWidth", thumbnail), 0)

    def script_with(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def header_cell(self, title):
        for cell in self.driver.find_elements(By.CSS_SELECTOR, ".dataTables_scrollHead thead tr:first-child th"):
            if cell.text == title:
                return cell
        raise AssertionError(f"no column {title!r}")

    def test_sorting_by_exposure(self):
        exposures = {name: row["exposure"] for name, row in self.rows.items()}
        cell = self.header_cell("Exposure (s)")
        for descending in (False, True):
            cell.click()
            shown = [os.path.basename(f) for f in self.shown_files()]
            # As numbers, not as text ("120.0" < "30.0" < "5.0"); the cut
            # file, which has none, at the low end.
            keys = [float(exposures[n]) if exposures[n] is not None else float("-inf") for n in shown]
            self.assertEqual(keys, sorted(keys, reverse=descending))
            self.assertEqual(sorted(shown), sorted(self.names))
        self.header_cell("Date").click()

    def test_filtering_by_filter(self):
        column = self.driver.find_element(By.CSS_SELECTOR, ".dataTables_scrollHead select[aria-label='Only Filter']")
        select = Select(column)
        self.assertIn(HOSTILE, [o.text for o in select.options])
        for chosen in ("V", "R Bessell", HOSTILE):
            select.select_by_visible_text(chosen)
            expected = sorted(n for n, row in self.rows.items() if row["filter"] == chosen)
            self.assertTrue(expected)
            self.assertEqual(sorted(os.path.basename(f) for f in self.shown_files()), expected)
        select.select_by_visible_text("all")
        self.assertEqual(len(self.shown_files()), len(self.names))
        # Any part of a name in a text box.
        box = self.driver.find_element(By.CSS_SELECTOR, ".dataTables_scrollHead input[aria-label='Filter File']")
        box.send_keys("frame000")
        self.assertEqual(len(self.shown_files()), 8)
        box.clear()
        box.send_keys("wide")
        self.assertEqual(len(self.shown_files()), 1)
        self.script("arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', {bubbles: true}))"
                    .replace("arguments[0]", "document.querySelector(\".dataTables_scrollHead input[aria-label='Filter File']\")"))
        self.assertEqual(len(self.shown_files()), len(self.names))

    def test_the_plot_has_a_point_per_file(self):
        dated = [row for row in self.rows.values() if row["time"] is not None]
        self.assertEqual(len(dated), len(self.names) - 1)  # the cut file has no date
        counts = self.script("return pxfSheet.plot.data.datasets.map("
                             "(d, i) => [d.label, pxfSheet.plot.getDatasetMeta(i).data.length])")
        self.assertEqual(dict(counts), {"Background (ADU)": len(dated), "Airmass": len(dated),
                                        "Detector (\u00b0C)": len(dated), "Exposure (s)": len(dated)})
        # Each point at its file's time and value.
        points = self.script("return pxfSheet.plot.data.datasets[3].data.map(p => [p.x, p.y, p.row])")
        rows = read_night(self.out)["rows"]
        for x, y, row in points:
            self.assertEqual((x, y), (rows[row]["time"] * 1000, float(rows[row]["exposure"])))
        self.assertIn("1 file has no date", self.driver.find_element(By.ID, "unplotted").text)

    def test_the_plot_and_the_table_open_in_view(self):
        height = self.script("return window.innerHeight")
        plot = self.script("return document.getElementById('night-plot').getBoundingClientRect().toJSON()")
        first_row = self.script("return document.querySelector('#sheet tbody tr').getBoundingClientRect().toJSON()")
        self.assertGreater(plot["height"], 150)
        self.assertLessEqual(plot["bottom"], height)
        self.assertLessEqual(first_row["bottom"], height)

    def test_a_click_shows_the_image_large_with_its_histogram(self):
        for name in ("frame0003.pxf", "wide.pxf"):
            with self.subTest(name=name):
                row = self.rows[name]
                cell = [c for c in self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody td.file")
                        if c.text.endswith("/" + name)][0]
                thumbnail = cell.find_element(By.XPATH, "..").find_element(By.CSS_SELECTOR, "img.thumb")
                thumbnail.click()
                viewer = self.driver.find_element(By.ID, "viewer")
                self.assertTrue(viewer.is_displayed())
                self.assertTrue(self.driver.find_element(By.ID, "viewer-title").text.endswith(name))
                image = self.driver.find_element(By.ID, "viewer-image")
                WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(
                    "return arguments[0].complete && arguments[0].naturalWidth > 0", image))
                self.assertEqual(self.script_with("return [arguments[0].naturalWidth, arguments[0].naturalHeight]",
                                                  image), row["large"])
                self.assertGreater(image.size["width"], 300)
                bars = self.script("return pxfSheet.histogram().getDatasetMeta(0).data.length")
                self.assertEqual(bars, len(row["histogram"]["counts"]))
                self.driver.find_element(By.ID, "viewer-close").click()
                self.assertFalse(viewer.is_displayed())


class PicturesTest(SheetCase):
    """The pictures and values that the page shows, against numpy's reading
    of the same bytes."""

    def test_pictures_statistics_and_histogram(self):
        names = write_test_night(self.night)
        status, _, err = run_sheet(self.night, "-o", self.out, "-j", "2")
        self.assertEqual(status, 1, err)
        rows = rows_by_name(self.out)
        for name in ("frame0002.pxf", "wide.pxf"):
            with self.subTest(name=name):
                row = rows[name]
                pixels = self.image_of(name)
                low, high = row["levels"]
                self.assertLess(low, high)
                with Image.open(os.path.join(self.out, "large", row["id"] + ".png")) as large:
                    self.assertEqual((large.mode, large.size), ("L", (pixels.shape[1], pixels.shape[0])))
                    np.testing.assert_array_equal(np.asarray(large), stretched(pixels, low, high))
                # A thumbnail no larger than 128 pixels a side: each pixel the
                # mean of a block, rounded, then stretched.
                factor = -(-max(pixels.shape) // 128)
                height, width = -(-pixels.shape[0] // factor), -(-pixels.shape[1] // factor)
                means = np.zeros((height, width), np.int64)
                for y in range(height):
                    for x in range(width):
                        block = pixels[y * factor:(y + 1) * factor, x * factor:(x + 1) * factor]
                        means[y, x] = np.floor(block.mean() + 0.5)
                with Image.open(os.path.join(self.out, "thumbs", row["id"] + ".png")) as thumbnail:
                    self.assertEqual(thumbnail.size, (width, height))
                    self.assertEqual(list(thumbnail.size), row["thumbnail"])
                    np.testing.assert_array_equal(np.asarray(thumbnail), stretched(means, low, high))
                statistics = row["statistics"]
                self.assertEqual((statistics["min"], statistics["max"]), (pixels.min(), pixels.max()))
                self.assertEqual(statistics["median"], np.median(pixels))
                self.assertAlmostEqual(statistics["mean"], pixels.mean(), places=9)
                self.assertAlmostEqual(statistics["std"], pixels.std(), places=6)
                # The robust ones as astropy has them.
                clipped = sigma_clipped_stats(pixels, sigma=3, maxiters=5)
                self.assertEqual([statistics[k] for k in ("clipped_mean", "clipped_median")], list(clipped[:2]))
                self.assertAlmostEqual(statistics["clipped_std"] / clipped[2], 1, delta=1e-6)
                self.assertAlmostEqual(statistics["mad_sigma"] / mad_std(pixels), 1, delta=1e-6)
                self.assertEqual(statistics["saturated"], int((pixels >= 65000).sum()))
                self.assertGreater(statistics["saturated"], 0)
                histogram = row["histogram"]
                counts = np.array(histogram["counts"])
                edges = histogram["low"] + histogram["width"] * np.arange(len(counts) + 1)
                inside = pixels[(pixels >= edges[0]) & (pixels < edges[-1])]
                self.assertEqual(counts.tolist(), np.histogram(inside, edges)[0].tolist())
                self.assertEqual(histogram["below"], int((pixels < edges[0]).sum()))
                self.assertEqual(histogram["above"], int((pixels >= edges[-1]).sum()))
                self.assertEqual(histogram["above"] + counts.sum() + histogram["below"], pixels.size)
        # The values as the header writes them; the time from the date.
        frame = rows["frame0004.pxf"]
        values = night.frame_values(3, 8)
        self.assertEqual([frame[k] for k in ("date", "exposure", "filter", "airmass", "temperature")],
                         [values["date"], values["exposure time (s)"], values["filter"], values["airmass"],
                          values["detector temperature (C)"]])
        self.assertEqual(frame["time"], (np.datetime64(values["date"]) - np.datetime64("1970-01-01T00:00:00"))
                         / np.timedelta64(1, "s"))
        self.assertEqual(sorted(rows), sorted(names))


class TimesTest(SheetCase):
    """The plot's time of a frame, from its date as cameras write it, else
    from its Julian date."""

    def test_times_of_dates(self):
        cases = {
            "2024-02-29T23:59:59": "2024-02-29T23:59:59",
            "2000-01-01T00:00:00.25": "2000-01-01T00:00:00.250",
            "1999-12-31 12:00:00": "1999-12-31T12:00:00",
            "2026-03-01T06:07:08Z": "2026-03-01T06:07:08",
            "1969-12-31T23:59:59": "1969-12-31T23:59:59",
            "2026-13-01T00:00:00": None,
            "tonight": None,
        }
        os.makedirs(self.night)
        rng = np.random.default_rng(1)
        for number, date in enumerate(cases):
            values = night.frame_values(number, len(cases))
            values["date"] = date
            night.write_frame(os.path.join(self.night, "f%d.pxf" % number), values, 8, 8, 100, rng)
        run_sheet(self.night, "-o", self.out)
        rows = rows_by_name(self.out)
        for number, (date, instant) in enumerate(cases.items()):
            with self.subTest(date=date):
                julian = (float(night.frame_values(number, len(cases))["julian date"]) - 2440587.5) * 86400
                expected = julian if instant is None else \
                    (np.datetime64(instant) - np.datetime64("1970-01-01T00:00:00")) / np.timedelta64(1, "s")
                self.assertEqual(rows["f%d.pxf" % number]["time"], expected)
                # A date that is no date is none (the keyword table's rule).
                self.assertEqual(rows["f%d.pxf" % number]["date"], None if instant is None else date)


def pictures_of(folder):
    """Each picture's inode and time of change, by name."""
    found = {}
    for sub in ("thumbs", "large"):
        for name in os.listdir(os.path.join(folder, sub)):
            status = os.stat(os.path.join(folder, sub, name))
            found[sub + "/" + name] = (status.st_ino, status.st_mtime_ns)
    return found


class NightInProgressTest(SheetCase):
    """A second run makes anew only the rows of new and changed files."""

    def test_second_run(self):
        names = night.write_night(self.night, 6)
        status, out, err = run_sheet(self.night, "-o", self.out, "-j", "2")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("6 files (6 made, 0 unchanged)"), out)
        before = pictures_of(self.out)
        rows_before = rows_by_name(self.out)
        self.assertEqual(len(before), 12)

        # Two new frames, one rewritten, one gone.
        rng = np.random.default_rng(11)
        for number in (6, 7):
            night.write_frame(os.path.join(self.night, "frame%04d.pxf" % (number + 1)),
                              night.frame_values(number, 8), 64, 48, 1500, rng)
        changed = night.frame_values(2, 8)
        changed["filter"] = "Halpha"
        night.write_frame(os.path.join(self.night, names[2]), changed, 64, 48, 1500, rng)
        os.remove(os.path.join(self.night, names[5]))

        status, out, err = run_sheet(self.night, "-o", self.out, "-j", "2")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("7 files (3 made, 4 unchanged)"), out)
        after = pictures_of(self.out)
        rows = rows_by_name(self.out)
        self.assertEqual(sorted(rows), sorted(names[:5] + ["frame0007.pxf", "frame0008.pxf"]))
        self.assertEqual(rows[names[2]]["filter"], "Halpha")
        for name in names[:5]:
            for sub in ("thumbs", "large"):
                picture = f"{sub}/{rows[name]['id']}.png"
                if name == names[2]:
                    self.assertNotEqual(after[picture], before[picture])
                else:
                    self.assertEqual(after[picture], before[picture])
                    self.assertEqual(rows[name], rows_before[name])
        # The gone frame's pictures are gone with it.
        gone = rows_before[names[5]]["id"]
        self.assertNotIn(f"thumbs/{gone}.png", after)
        self.assertEqual(len(after), 14)

        # A lost picture is made again.
        os.remove(os.path.join(self.out, "large", rows[names[0]]["id"] + ".png"))
        status, out, err = run_sheet(self.night, "-o", self.out, "-j", "1")
        self.assertTrue(out.startswith("7 files (1 made, 6 unchanged)"), out)
        self.assertEqual(len(pictures_of(self.out)), 14)

        # Every job count gives the same rows.
        other = os.path.join(self.dir, "other")
        run_sheet(self.night, "-o", other, "-j", "5")
        self.assertEqual(rows_by_name(other), rows_by_name(self.out))


class FolderTest(SheetCase):
    def test_a_folder_of_other_files_is_left_alone(self):
        """A folder is the sheet's only when pxf marked it, or it holds an
        earlier sheet's page: someone's page of the same names stays."""
        night.write_night(self.night, 2)
        cases = {
            "someone's page among other files": {"index.html": b"mine", "night.js": b"var night = 1;\n",
                                                 "notes.txt": b"n\n", "thumbs/a.png": b"png"},
            "someone's index.html alone": {"index.html": b"mine"},
            "a mark of other bytes": {".pxf-sheet": b"mine\n", "index.html": b"mine"},
        }
        for why, files in cases.items():
            with self.subTest(why):
                shutil.rmtree(self.out, ignore_errors=True)
                for name, data in files.items():
                    os.makedirs(os.path.dirname(os.path.join(self.out, name)), exist_ok=True)
                    with open(os.path.join(self.out, name), "wb") as f:
                        f.write(data)
                status, out, err = run_sheet(self.night, "-o", self.out)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, self.out + "/: error: holds other files and is no sheet's folder; give a new "
                                 "or empty folder, or that of an earlier sheet\n")
                self.assertEqual(contents(self.out), files)

    def test_a_sheets_folder_is_taken_again(self):
        names = night.write_night(self.night, 3)
        mark = os.path.join(self.out, ".pxf-sheet")
        for why in ("an empty folder", "a sheet's", "a sheet of an earlier pxf, without the mark",
                    "a sheet's page beside a mark of other bytes", "a sheet's page beside a link at the mark"):
            with self.subTest(why):
                if why == "an empty folder":
                    os.makedirs(self.out)
                elif why.startswith("a sheet of"):
                    os.remove(mark)
                elif why.endswith("other bytes"):
                    with open(mark, "wb") as f:
                        f.write(b"mine\n")
                elif why.endswith("link at the mark"):
                    os.remove(mark)
                    os.symlink(os.path.join(self.night, "missing"), mark)
                status, out, err = run_sheet(self.night, "-o", self.out)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("3 files (0 made, 3 unchanged)" if why != "an empty folder"
                                               else "3 files (3 made, 0 unchanged)"), out)
                self.assertEqual(sorted(rows_by_name(self.out)), names)
                self.assertTrue(os.path.isfile(mark) and not os.path.islink(mark))

    def test_a_first_run_stopped_by_a_full_disk_is_finished_by_the_next(self):
        if not INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        night.write_night(self.night, 3)
        # The disk fills at the fourth write of a file: the mark and the
        # first frame's pictures are written, then nothing.
        status, out, err = run_sheet(self.night, "-o", self.out, "-j", "1",
                                     env=injected(VORNE_INJECT_POINT="full", VORNE_INJECT_FULL="write:4"))
        self.assertEqual((status, out), (1, ""))
        self.assertIn("No space left on device", err)
        left = contents(self.out)
        self.assertNotIn("index.html", left)
        self.assertTrue(any(name.startswith("thumbs/") for name in left), left)
        status, out, err = run_sheet(self.night, "-o", self.out, "-j", "1")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("3 files (3 made, 0 unchanged), 0 with errors"), out)
        self.assertEqual(len(pictures_of(self.out)), 6)

    def test_a_link_in_the_sheet_is_named_in_its_message(self):
        night.write_night(self.night, 1)
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)
        for folder in ("thumbs", "lib"):
            with self.subTest(folder):
                shutil.rmtree(self.out, ignore_errors=True)
                self.assertEqual(run_sheet(self.night, "-o", self.out)[0], 0)
                shutil.rmtree(os.path.join(self.out, folder))
                os.symlink(elsewhere, os.path.join(self.out, folder))
                status, out, err = run_sheet(self.night, "-o", self.out)
                self.assertEqual((status, out), (1, ""))
                self.assertRegex(err, rf"^{re.escape(self.out)}/{folder}: error: is a symbolic link, .* "
                                      r"\[unsafe-folder\]\n$")
                self.assertEqual(os.listdir(elsewhere), [])

    def test_progress_only_on_a_terminal(self):
        night.write_night(self.night, 3)
        result, shown = run_with_stderr_on_terminal([PXF, "sheet", self.night, "-o", self.out, "-j", "1"],
                                                    stdout=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"\rsheet: 3 of 3 files", shown)
        shutil.rmtree(self.out)
        status, _, err = run_sheet(self.night, "-o", self.out, "-j", "1")
        self.assertEqual((status, err), (0, ""))

    def test_served_by_a_web_server(self):
        write_test_night(self.night)
        run_sheet(self.night, "-o", self.out)
        handler = functools.partial(QuietHandler, directory=self.out)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        with Browser() as driver:
            driver.get(base + "index.html")
            WebDriverWait(driver, 20).until(
                lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "true")
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "return [...document.querySelectorAll('img.thumb')].every(i => i.complete)"))
            self.assertEqual(driver.execute_script(
                "return [...document.querySelectorAll('img.thumb')].filter(i => i.naturalWidth > 0).length"), 10)
            self.assertEqual([e for e in driver.get_log("browser") if e["level"] == "SEVERE"], [])
        self.assertTrue(all(path.startswith("/") for path in QuietHandler.asked))
        self.assertNotIn("/favicon.ico", QuietHandler.asked)


class PathsTest(SheetCase):
    """Each path as it is given: names of any bytes, and a path given twice."""

    def test_names_that_are_not_utf8_get_their_own_rows_and_pictures(self):
        os.makedirs(self.night)
        rng = np.random.default_rng(5)
        # Both names show as the same text on the page.
        names = [b"\xffa.pxf", b"\xfea.pxf"]
        for number, name in enumerate(names):
            night.write_frame(os.path.join(os.fsencode(self.night), name), night.frame_values(number, 2), 16, 12,
                              1000, rng)
        for made, unchanged in ((2, 0), (0, 2)):
            status, out, err = run_sheet(self.night, "-o", self.out)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith(f"2 files ({made} made, {unchanged} unchanged), 0 with errors"), out)
            rows = read_night(self.out)["rows"]
            self.assertEqual([row["file"] for row in rows], [self.night + "/\ufffda.pxf"] * 2)
            self.assertEqual([(row["errors"], row["pictures"]) for row in rows], [([], True)] * 2)
            self.assertNotEqual(rows[0]["id"], rows[1]["id"])
            self.assertEqual(sorted(pictures_of(self.out)),
                             sorted(f"{sub}/{row['id']}.png" for row in rows for sub in ("thumbs", "large")))

    def test_a_path_given_twice_has_its_row_twice(self):
        night.write_night(self.night, 3)
        twice = os.path.join(self.night, "frame0002.pxf")
        for made, unchanged in ((4, 0), (0, 4)):
            status, out, err = run_sheet(twice, self.night, "-o", self.out)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith(f"4 files ({made} made, {unchanged} unchanged), 0 with errors, "), out)
            rows = read_night(self.out)["rows"]
            self.assertEqual([os.path.basename(row["file"]) for row in rows],
                             ["frame0002.pxf", "frame0001.pxf", "frame0002.pxf", "frame0003.pxf"])
            self.assertEqual(rows[0], rows[2])
            self.assertEqual(len(pictures_of(self.out)), 6)


    def test_an_empty_output_is_a_usage_error(self):
        night.write_night(self.night, 1)
        status, out, err = run_sheet(self.night, "-o", "")
        self.assertEqual((status, out), (2, ""))
        self.assertIn("--output: names no folder", err)


class EarlierNightTest(SheetCase):
    """A night.js that is not as pxf writes it is no earlier sheet."""

    def test_malformed_rows_are_made_anew(self):
        names = night.write_night(self.night, 2)
        run_sheet(self.night, "-o", self.out)
        with open(os.path.join(self.out, "night.js"), encoding="utf-8") as f:
            good = f.read()
        start = good.index(NIGHT_START) + len(NIGHT_START)
        sound = json.loads(good[start:good.rindex("}") + 1])

        def with_rows(change):
            night_of = json.loads(json.dumps(sound))
            change(night_of)
            return good[:start] + json.dumps(night_of) + ";\n"

        def set_member(name, value):
            return lambda n: n["rows"][1].__setitem__(name, value)

        row_2 = "row 2 is not a row of a sheet as pxf writes it; every row is made anew"
        not_rows = "is not the rows of a sheet as pxf writes them; every row is made anew"
        cases = {
            "a row that is a number": (with_rows(lambda n: n["rows"].insert(1, 5)), row_2),
            "pictures as a text": (with_rows(set_member("pictures", "yes")), row_2),
            "an id that is a path": (with_rows(set_member("id", "../../night/frame0001")), row_2),
            "errors as an object": (with_rows(set_member("errors", {})), row_2),
            "no sides of its pictures": (with_rows(set_member("large", [1])), row_2),
            "no file": (with_rows(lambda n: n["rows"][1].pop("file")), row_2),
            "rows an object": (with_rows(lambda n: n.__setitem__("rows", {})), not_rows),
            "no JSON": (good[:start] + "{rows: [}" + ";\n", not_rows),
        }
        for why, (text, warning) in cases.items():
            with self.subTest(why):
                with open(os.path.join(self.out, "night.js"), "w", encoding="utf-8") as f:
                    f.write(text)
                status, out, err = run_sheet(self.night, "-o", self.out)
                self.assertEqual((status, err), (0, f"{self.out}/night.js: warning: {warning}\n"))
                self.assertTrue(out.startswith("2 files (2 made, 0 unchanged)"), out)
                self.assertEqual(sorted(rows_by_name(self.out)), names)
                self.assertEqual(sorted(os.listdir(self.night)), names)


class InterruptTest(SheetCase):
    """A signal to a sheet on a slow disk (the injector holds each rename
    back), after its first pictures: the rows done make the page, and the
    run ends by the signal, as check and export do."""

    def test_an_interrupted_sheet_keeps_what_it_made(self):
        if not INJECTOR:
            self.skipTest("the signal injector cannot be preloaded in this build")
        names = night.write_night(self.night, 40, 16, 12)
        for number, jobs in ((signal.SIGINT, "3"), (signal.SIGTERM, "1")):
            with self.subTest(signal=number.name, jobs=jobs):
                shutil.rmtree(self.out, ignore_errors=True)
                process = subprocess.Popen([PXF, "sheet", self.night, "-o", self.out, "-j", jobs],
                                           env=injected(VORNE_INJECT_DELAY_MS="40"), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                thumbs = os.path.join(self.out, "thumbs")
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and not (
                        os.path.isdir(thumbs) and [n for n in os.listdir(thumbs) if not n.startswith(".")]):
                    time.sleep(0.002)
                process.send_signal(number)
                out, err = process.communicate(timeout=30)
                self.assertEqual((process.returncode, err), (-number, b""))
                rows = read_night(self.out)["rows"]
                done = len(rows)
                self.assertTrue(0 < done < 40, done)
                files = f"{done} file{'' if done == 1 else 's'}"
                self.assertEqual(out.decode(), f"{files} ({done} made, 0 unchanged), 0 with errors, 0 with "
                                 f"warnings: {self.out}/index.html\ninterrupted by {number.name}: {files} "
                                 f"done, {40 - done} not done\n")
                # Each row the frame's own, whole, and its pictures all
                # there are.
                self.assertEqual([(row["errors"], row["pictures"]) for row in rows], [([], True)] * done)
                self.assertEqual(sorted(pictures_of(self.out)), sorted(
                    f"{sub}/{row['id']}.png" for row in rows for sub in ("thumbs", "large")))
                # The next run makes the rest.
                status, out, err = run_sheet(self.night, "-o", self.out)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(f"40 files ({40 - done} made, {done} unchanged)"), out)
                self.assertEqual(sorted(rows_by_name(self.out)), names)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    asked = []

    def log_message(self, *arguments):
        QuietHandler.asked.append(self.path.split("?")[0])


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        INJECTOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
