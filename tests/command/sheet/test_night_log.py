"""pxf sheet as a night log, in Debian's headless Chromium: the Object,
Type, Instrument and quality columns, the panels of the plot following the
table's search and filters, colours by target or type with their legend,
thresholds that mark frames, and the large view's zoom, pan, value and
RA/Dec under the pointer, stars, stepping and blinking.

    /usr/bin/python3 test_night_log.py PATH/TO/pxf [unittest arguments]
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sheet_night as night  # noqa: E402
from browser import Browser, open_sheet  # noqa: E402

PXF = None
NIGHT_START = "var pxfNight = "
WIDTH, HEIGHT = 160, 120
# The star whose RA and Dec the pointer reads, in frame0001, near a corner
# of a field of 53 x 40 arcminutes pointed far from the equator and turned,
# where a projection that is not the gnomonic one is 10 arcseconds off.
STAR = (14.3, 12.6)
POINTING = {"right ascension (deg)": "201.3650", "declination (deg)": "62.4800", "position angle (deg)": "30.0",
            "plate scale (arcsec/px)": "20.0"}


def frame(values, renamed, stars, level, rng, width=WIDTH, height=HEIGHT):
    """A frame's bytes: the camera's header with values and lines renamed
    (night.header's), then two images of the sky with stars, each (x, y,
    flux, sigma x, sigma y)."""
    values = dict(values, **{"image width": str(width), "image height": str(height)})
    text = night.header(values, renamed)
    images = b""
    yy, xx = np.mgrid[:height, :width]
    for _ in range(2):
        image = rng.normal(level, math.sqrt(level) + 4, (height, width))
        for x, y, flux, sx, sy in stars:
            image += flux / (2 * math.pi * sx * sy) * np.exp(-(xx - x) ** 2 / (2 * sx ** 2) - (yy - y) ** 2 / (2 * sy ** 2))
        images += np.clip(np.round(image), 0, 65535).astype("<u2").tobytes()
    return text + images


# Each frame: target (None: no object line), image type, filter, the
# stars' sigma in x and y, the sky, whether it has a date.
FRAMES = [
    ("M 67", "Light Frame", "R", 1.1, 1.1, 1100, True),
    ("M 67", "Light Frame", "V", 1.3, 1.3, 1120, True),
    ("M 67", "Light Frame", "R", 2.2, 2.2, 1150, True),
    ("M 67", "Light Frame", "V", 1.2, 1.8, 1180, True),  # trailed
    ("NGC 2244", "Light Frame", "R", 1.5, 1.5, 1200, True),
    ("NGC 2244", "Light Frame", "V", 1.7, 1.7, 1250, True),
    ("NGC 2244", "Light Frame", "R", 1.4, 1.4, 1300, True),
    (None, "Flat Field", "R", 0, 0, 30000, True),
    (None, "Flat Field", "V", 0, 0, 32000, True),
    (None, "Bias Frame", "R", 0, 0, 500, True),
    ("M 67", "Light Frame", "R", 1.2, 1.2, 1100, False),
    ("NGC 2244", "Light Frame", "V", 1.2, 1.2, 1100, False),
]


WIDE, WIDE_SIDES, WIDE_STAR = "wide.pxf", (2500, 150), (1201.4, 70.3)


def write_log_night(folder):
    """The frames of FRAMES, frame0001.pxf on; gives their names."""
    os.makedirs(folder)
    rng = np.random.default_rng(35)
    place = np.random.default_rng(8)
    # The same stars in every light frame, as a night of one field shows them.
    field = [(place.uniform(10, WIDTH - 10), place.uniform(10, HEIGHT - 10), place.uniform(3000, 30000))
             for _ in range(14)]
    names = []
    for number, (target, kind, band, sx, sy, level, dated) in enumerate(FRAMES):
        values = dict(night.frame_values(number, len(FRAMES)), filter=band, **POINTING)
        values["instrument"] = "VORNE-1" if number % 3 else "VORNE-2"
        if not dated:
            values.update({"date": "unknown", "julian date": "2.E8"})
        values["site"] = kind
        renamed = {"site": "image type"}
        if target:
            values["observer"] = target
            renamed["observer"] = "object"
        stars = [(x, y, flux, sx, sy) for x, y, flux in field] if sx else []
        if number == 0:
            stars.append(STAR + (40000, sx, sy))
        name = "frame%04d.pxf" % (number + 1)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(frame(values, renamed, stars, level, rng))
        names.append(name)
    # A frame wider than a large view, shown as the means of 3 x 3 blocks;
    # it gives no type, and is taken as science.
    values = dict(night.frame_values(len(FRAMES), len(FRAMES)), filter="I", observer="M 67", **POINTING)
    stars = [WIDE_STAR + (40000, 1.3, 1.3), (300.0, 40.0, 20000, 1.3, 1.3), (2000.0, 100.0, 20000, 1.3, 1.3)]
    with open(os.path.join(folder, WIDE), "wb") as f:
        f.write(frame(values, {"observer": "object"}, stars, 1000, rng, *WIDE_SIDES))
    return names + [WIDE]


def read_night(folder):
    with open(os.path.join(folder, "night.js"), encoding="utf-8") as f:
        text = f.read()
    return json.loads(text[text.index(NIGHT_START) + len(NIGHT_START):text.rindex("}") + 1])


class NightLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pxf-sheet-log-")
        cls.night = os.path.join(cls.dir, "night")
        cls.out = os.path.join(cls.dir, "sheet")
        cls.names = write_log_night(cls.night)
        subprocess.run([PXF, "sheet", cls.night, "-o", cls.out], check=True, capture_output=True)
        cls.rows = read_night(cls.out)["rows"]
        cls.by_name = {os.path.basename(r["file"]): r for r in cls.rows}
        cls.browser = Browser()
        cls.driver = cls.browser.__enter__()
        open_sheet(cls.driver, cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.script("""
            document.querySelectorAll('tr.filters input, tr.filters select, #thresholds input')
              .forEach(e => { e.value = ''; e.dispatchEvent(new Event('input')); });
            const by = document.getElementById('colour-by');
            by.value = 'target';
            by.dispatchEvent(new Event('change'));
            pxfSheet.table.search('');
            pxfSheet.table.columns().search('');
            pxfSheet.table.order([[2, 'asc']]).draw();
            if (!document.getElementById('viewer').hidden)
              document.getElementById('viewer-close').click();""")

    def tearDown(self):
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def shown_names(self):
        return [os.path.basename(c.text) for c in self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody td.file")]

    def cells(self):
        return self.script("""
            const titles = pxfSheet.table.columns().header().toArray().map(h => h.textContent);
            const rows = {};
            for (const tr of document.querySelectorAll('#sheet tbody tr')) {
              const cells = {};
              [...tr.children].forEach((td, i) => { cells[titles[i]] = td.textContent; });
              rows[cells['File'].split('/').pop()] = cells;
            }
            return rows;""")

    def points(self):
        """Each panel's points: [row, dataset label, marked, point style]."""
        return dict(self.script("""
            return pxfSheet.panels.map(c => [c.panel, c.data.datasets.flatMap((d, i) =>
              c.getDatasetMeta(i).data.map((e, j) => [d.data[j].row, d.label, d.data[j].marked,
                                                      e.options.pointStyle]))]);"""))

    def quality(self, name):
        result = subprocess.run([PXF, "info", "--quality", "--json", os.path.join(self.night, name)],
                                capture_output=True, text=True)
        return json.loads(result.stdout)[0]["image_quality"][0]

    def test_object_type_instrument_and_quality_columns(self):
        cells = self.cells()
        self.assertEqual(sorted(cells), sorted(self.names))
        for number, (target, kind, band, sx, sy, level, dated) in enumerate(FRAMES):
            name = self.names[number]
            with self.subTest(name=name):
                row = cells[name]
                self.assertEqual((row["Object"], row["Type"], row["Instrument"]),
                                 (target or "", kind, "VORNE-1" if number % 3 else "VORNE-2"))
                q = self.quality(name)
                self.assertEqual((row["Stars"], row["Sky"], row["Sky \u03c3"]),
                                 (str(q["stars"]), f"{q['sky']:.1f}", f"{q['sky_noise']:.2f}"))
                if sx:
                    self.assertEqual((row["FWHM (px)"], row["Ellipticity"]),
                                     (f"{q['fwhm']:.2f}", f"{q['ellipticity']:.3f}"))
                    self.assertEqual(row["FWHM (\u2033)"], f"{q['fwhm_arcsec']:.2f}")
                    # The quality of the stars as drawn.
                    self.assertAlmostEqual(q["fwhm"], 2.3548 * math.sqrt(sx * sy), delta=0.05 * 2.3548 * sx)
                else:
                    self.assertEqual((row["FWHM (px)"], row["Stars"]), ("", "0"))
        # A search for a target finds its frames.
        self.script("pxfSheet.table.search('\"M 67\"').draw()")
        self.assertEqual(sorted(self.shown_names()),
                         sorted([self.names[i] for i, f in enumerate(FRAMES) if f[0] == "M 67"] + [WIDE]))

    def test_the_panels_follow_the_table(self):
        select = Select(self.driver.find_element(By.CSS_SELECTOR, ".dataTables_scrollHead select[aria-label='Only Filter']"))
        for step, do in [("all", lambda: None), ("R frames", lambda: select.select_by_visible_text("R")),
                         ("searched", lambda: self.script("pxfSheet.table.search('NGC 2244').draw()"))]:
            with self.subTest(step=step):
                do()
                shown = set(self.shown_names())
                self.assertTrue(shown)
                points = self.points()
                for panel, key in [("sky", "sky"), ("fwhm", "fwhm"), ("ellipticity", "ellipticity"),
                                   ("stars", "stars"), ("airmass", "airmass"), ("temperature", "temperature")]:
                    expected = sorted(i for i, r in enumerate(self.rows)
                                      if os.path.basename(r["file"]) in shown and r[key] is not None and
                                      abs(r["time"]) * 1000 <= 8.64e15 and
                                      (panel != "sky" or r["frame_type"] in ("light", None)))
                    self.assertEqual(sorted(p[0] for p in points[panel]), expected, panel)
                # The sky of the science frames only: no flat's 30,000.
                self.assertTrue(all(self.rows[p[0]]["sky"] < 2000 for p in points["sky"]))
                self.script("pxfSheet.table.search('').columns().search('').draw()")
        self.assertEqual(self.driver.find_element(By.ID, "unplotted").text,
                         "2 files have no date (or one past what the plot holds) and are not plotted.")

    def test_colours_by_target_or_type_with_a_legend(self):
        for by, of, legend in [("target", lambda r: r["object"] or "(none)", ["M 67", "NGC 2244", "(none)"]),
                               ("type", lambda r: r["frame_type"] or "(none)", ["bias", "flat", "light", "(none)"])]:
            with self.subTest(by=by):
                self.script("const s = document.getElementById('colour-by'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change'))", by)
                self.assertEqual(self.script("return [...document.querySelectorAll('#legend .legend-item')]"
                                             ".map(e => e.textContent)"), legend)
                swatches = dict(self.script("return [...document.querySelectorAll('#legend .legend-item')].map("
                                            "e => [e.textContent, getComputedStyle(e.firstChild).backgroundColor])"))
                self.assertEqual(len(set(swatches.values())), len(legend))
                colours = self.script("""return pxfSheet.panels.flatMap(c => c.data.datasets.flatMap(
                    (d, i) => c.getDatasetMeta(i).data.map((e, j) => [d.data[j].row, d.label, e.options.backgroundColor])))""")
                self.assertTrue(colours)
                for row, label, colour in colours:
                    self.assertEqual(label, of(self.rows[row]))
                    self.assertEqual(colour, self.script(
                        "const c = document.createElement('canvas').getContext('2d'); c.fillStyle = arguments[0];"
                        "return c.fillStyle", swatches[label]))

    def test_thresholds_mark_frames_in_the_table_and_the_plot(self):
        fwhm = sorted(r["fwhm"] for r in self.rows if r["fwhm"] is not None)
        limit = (fwhm[len(fwhm) // 2] + fwhm[len(fwhm) // 2 + 1]) / 2
        box = self.driver.find_element(By.ID, "threshold-fwhm")
        box.send_keys(f"{limit:.4f}")
        expected = {i for i, r in enumerate(self.rows) if r["fwhm"] is not None and r["fwhm"] > round(limit, 4)}
        self.assertTrue(0 < len(expected) < len(fwhm))
        for also in (None, "ellipticity"):
            if also:
                self.driver.find_element(By.ID, "threshold-ellipticity").send_keys("0.15")
                expected |= {i for i, r in enumerate(self.rows) if (r["ellipticity"] or 0) > 0.15}
                self.assertIn(3, expected)  # the trailed frame
            with self.subTest(also=also):
                marked = self.script("return [...document.querySelectorAll('#sheet tbody tr.past-threshold')]"
                                     ".map(tr => pxfSheet.table.row(tr).data().index)")
                self.assertEqual(sorted(marked), sorted(expected))
                for panel, points in self.points().items():
                    for row, label, mark, style in points:
                        self.assertEqual((mark, style), (row in expected, "crossRot" if row in expected else "circle"),
                                         panel)
        # Few stars: the science frames', not the flats' and the bias's.
        self.script("document.querySelectorAll('#thresholds input').forEach(e => { e.value = '';"
                    "e.dispatchEvent(new Event('input')); })")
        self.driver.find_element(By.ID, "threshold-stars").send_keys("1")
        marked = self.script("return [...document.querySelectorAll('#sheet tbody tr.past-threshold')]"
                             ".map(tr => pxfSheet.table.row(tr).data().index)")
        self.assertEqual(marked, [])
        self.driver.find_element(By.ID, "threshold-stars").send_keys("5")
        marked = self.script("return [...document.querySelectorAll('#sheet tbody tr.past-threshold')]"
                             ".map(tr => pxfSheet.table.row(tr).data().index)")
        self.assertEqual(sorted(marked), sorted(i for i, r in enumerate(self.rows)
                                                if r["frame_type"] in ("light", None) and r["stars"] < 15))
        self.assertTrue(marked)
        self.script("document.querySelectorAll('#thresholds input').forEach(e => { e.value = '';"
                    "e.dispatchEvent(new Event('input')); })")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody tr.past-threshold"), [])

    def open_large(self, name):
        row = self.by_name[name]
        self.script("pxfSheet.table.search(arguments[0]).draw()", name)
        self.driver.find_element(By.CSS_SELECTOR, "#sheet tbody img.thumb").click()
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script(
            "const i = document.getElementById('viewer-image'); return i.complete && i.naturalWidth > 0 &&"
            "pxfViewer.state().loaded"))
        self.script("pxfSheet.table.search('').draw()")
        return row

    def point_at(self, x, y):
        """The pointer on the image's pixel (x, y), 0 at the first pixel's
        centre, as the page shows it now."""
        stage = self.driver.find_element(By.ID, "viewer-stage")
        at = self.script("""
            const s = pxfViewer.state(), r = arguments[0].getBoundingClientRect();
            const image = document.getElementById('viewer-image'), row = pxfNight.rows[s.shown];
            const per = image.width / row.large[0] / (row.large_block || 1) * s.scale;
            return [s.tx + (arguments[1] + 0.5) * per - r.width / 2, s.ty + (arguments[2] + 0.5) * per - r.height / 2];""",
                         stage, x, y)
        self.offset = (round(at[0]), round(at[1]))
        ActionChains(self.driver, duration=0).move_to_element_with_offset(stage, *self.offset).perform()
        return self.readout()

    def readout(self):
        text = self.driver.find_element(By.ID, "viewer-readout").text
        found = re.match(r"x (-?[\d.]+), y (-?[\d.]+): value (-?\d+)[^;]*; RA ([\d.]+)\u00b0 .*, Dec (-?[\d.]+)\u00b0", text)
        self.assertIsNotNone(found, text)
        return [float(v) for v in found.groups()]

    def image(self, name, width=WIDTH, height=HEIGHT):
        with open(os.path.join(self.night, name), "rb") as f:
            data = f.read()
        return np.frombuffer(data[night.DATA_OFFSET:night.DATA_OFFSET + width * height * 2], "<u2").reshape(height, width)

    def exported_wcs(self, name):
        fits_path = os.path.join(self.dir, name + ".fits")
        subprocess.run([PXF, "export", "--wcs", "--image", "1", "-o", fits_path, os.path.join(self.night, name)], check=True,
                       capture_output=True)
        with fits.open(fits_path) as exported, warnings.catch_warnings():
            # The frames' julian date is not their date; the WCS needs neither.
            warnings.simplefilter("ignore", FITSFixedWarning)
            return WCS(exported[0].header)

    def test_ra_dec_and_value_under_the_pointer(self):
        name = self.names[0]
        self.open_large(name)
        wcs = self.exported_wcs(name)
        ra, dec = wcs.pixel_to_world_values(*STAR)
        x, y, value, shown_ra, shown_dec = self.point_at(*STAR)
        self.assertEqual(value, self.image(name)[math.floor(y + 0.5), math.floor(x + 0.5)])
        # Zoomed in on it, where a screen's pixel is a thirtieth of the image's.
        stage = self.driver.find_element(By.ID, "viewer-stage")
        for _ in range(8):
            ActionChains(self.driver, duration=0).scroll_from_origin(
                ScrollOrigin.from_element(stage, *self.offset), 0, -100).perform()
        x, y, value, shown_ra, shown_dec = self.point_at(*STAR)
        self.assertLess(math.hypot(x - STAR[0], y - STAR[1]), 0.06)
        # Within an arcsecond of where the star is, as the export's WCS has it.
        apart = math.hypot((shown_ra - ra) * math.cos(math.radians(dec)), shown_dec - dec) * 3600
        self.assertLess(apart, 1.0)
        # And the readout's own pixel, within what its tenth of a pixel
        # leaves (0.07 pixels, 1.4 arcseconds).
        ra_at, dec_at = wcs.pixel_to_world_values(x, y)
        self.assertLess(math.hypot((shown_ra - ra_at) * math.cos(math.radians(dec)), shown_dec - dec_at) * 3600, 1.5)
        self.assertEqual(value, self.image(name)[math.floor(y + 0.5), math.floor(x + 0.5)])

    def test_a_view_of_blocks_reads_the_image_s_pixel(self):
        row = self.open_large(WIDE)
        self.assertEqual((row["large_block"], row["large"]), (3, [834, 50]))
        wcs = self.exported_wcs(WIDE)
        stage = self.driver.find_element(By.ID, "viewer-stage")
        # Zoomed in on the star a step at a time (the view is 50 of its
        # pixels high), to 64 times.
        for _ in range(3):
            self.point_at(*WIDE_STAR)
            for _ in range(7):
                ActionChains(self.driver, duration=0).scroll_from_origin(
                    ScrollOrigin.from_element(stage, *self.offset), 0, -100).perform()
        self.assertEqual(self.script("return pxfViewer.state().scale"), 64)
        x, y, value, shown_ra, shown_dec = self.point_at(*WIDE_STAR)
        self.assertLess(math.hypot(x - WIDE_STAR[0], y - WIDE_STAR[1]), 0.06)
        ra, dec = wcs.pixel_to_world_values(*WIDE_STAR)
        self.assertLess(math.hypot((shown_ra - ra) * math.cos(math.radians(dec)), shown_dec - dec) * 3600, 1.0)
        # The value of the block the pixel is in: its mean, halves up.
        column, line = math.floor((x + 0.5) / 3), math.floor((y + 0.5) / 3)
        block = self.image(WIDE, *WIDE_SIDES)[3 * line:3 * line + 3, 3 * column:3 * column + 3]
        self.assertEqual(value, math.floor(block.mean() + 0.5))
        self.assertIn("(the mean of 3 x 3)", self.driver.find_element(By.ID, "viewer-readout").text)

    def test_zoom_and_pan_keep_the_pixel_under_the_pointer(self):
        self.open_large(self.names[1])
        before = self.point_at(80.2, 60.2)
        stage = self.driver.find_element(By.ID, "viewer-stage")
        # The wheel where the pointer is, as a user turns it.
        for _ in range(3):
            ActionChains(self.driver, duration=0).scroll_from_origin(
                ScrollOrigin.from_element(stage, *self.offset), 0, -100).perform()
        state = self.script("return pxfViewer.state()")
        self.assertAlmostEqual(state["scale"], 1.25 ** 3)
        after = self.readout()
        self.assertAlmostEqual(after[0], before[0], delta=0.11)
        self.assertAlmostEqual(after[1], before[1], delta=0.11)
        # Zoomed, the same pixel is further across the screen.
        self.assertLess(abs(self.point_at(90.2, 60.2)[0] - 90.2), 0.15)
        x_near = self.point_at(85.2, 60.2)
        # Dragged 40 screen pixels left, the picture moves with the pointer.
        ActionChains(self.driver, duration=0).click_and_hold().move_by_offset(-40, 0).release().perform()
        moved = self.readout()
        self.assertAlmostEqual(moved[0], x_near[0], delta=0.15)
        self.assertAlmostEqual(self.script("return pxfViewer.state().tx") - state["tx"], -40, delta=1)
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys("+")
        self.assertAlmostEqual(self.script("return pxfViewer.state().scale"), 1.25 ** 3 * 1.5)
        body.send_keys("0")
        self.assertEqual(self.script("return pxfViewer.state()")["scale"], 1)

    def title(self):
        return os.path.basename(self.driver.find_element(By.ID, "viewer-title").text)

    def test_stepping_and_blinking(self):
        body = self.driver.find_element(By.TAG_NAME, "body")
        self.open_large(self.names[2])
        body.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.title(), self.names[3])
        body.send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT)
        self.assertEqual(self.title(), self.names[1])
        # Zoomed in, then blinked: the two frames alternate, the zoom kept.
        body.send_keys("+", Keys.ARROW_RIGHT)
        self.assertEqual(self.title(), self.names[2])
        shown = []
        for _ in range(3):
            body.send_keys("b")
            shown.append(self.title())
            self.assertEqual(self.script("return pxfViewer.state().scale"), 1.5)
        self.assertEqual(shown, [self.names[1], self.names[2], self.names[1]])
        self.driver.find_element(By.ID, "viewer-blink").click()
        self.assertEqual(self.title(), self.names[2])
        # Stepping goes through the table as it is filtered: the R frames.
        self.driver.find_element(By.ID, "viewer-close").click()
        Select(self.driver.find_element(By.CSS_SELECTOR, ".dataTables_scrollHead select[aria-label='Only Filter']")) \
            .select_by_visible_text("R")
        self.driver.find_elements(By.CSS_SELECTOR, "#sheet tbody img.thumb")[0].click()
        seen = [self.title()]
        for _ in range(len(self.shown_names())):
            body.send_keys(Keys.ARROW_RIGHT)
            seen.append(self.title())
        self.assertEqual(seen[:-1], self.shown_names())
        self.assertEqual(seen[-1], seen[-2])  # the last stays

    def test_the_values_of_only_the_latest_frames_are_kept(self):
        body = self.driver.find_element(By.TAG_NAME, "body")
        self.open_large(self.names[0])
        first = self.title()
        for _ in range(len(self.names)):
            body.send_keys(Keys.ARROW_RIGHT)
            WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return pxfViewer.state().loaded"))
        self.assertEqual(self.script("return pxfViewer.state().kept"), 8)
        # A frame whose values went is read again when it is shown again.
        self.driver.find_element(By.ID, "viewer-close").click()
        self.open_large(first)
        self.assertTrue(self.script("return pxfViewer.state().loaded"))

    def test_the_stars_found_drawn_on_request(self):
        row = self.open_large(self.names[0])
        self.assertGreater(len(row["star_list"]), 10)
        body = self.driver.find_element(By.TAG_NAME, "body")
        for press, drawn in [("s", len(row["star_list"])), ("s", 0)]:
            body.send_keys(press)
            self.assertEqual(self.script("return pxfViewer.state().stars"), drawn)
            self.assertEqual(self.driver.find_element(By.ID, "viewer-stars").is_displayed(), drawn > 0)
        # The known star among them, where it was drawn.
        self.assertTrue(any(math.hypot(s[0] - STAR[0], s[1] - STAR[1]) < 0.1 for s in row["star_list"]))


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
