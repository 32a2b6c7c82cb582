"""pxf sheet's page against hostile headers, in Debian's headless Chromium:
markup, script and links in every text that reaches the page (file and
folder names, header values, line names, the findings that quote them, a
pixel type, numbers written as text), with and without "&" (which
DataTables decodes through innerHTML for its search).  No script may run,
on load, on hover or on a click, sort or search, and each value shows as
it is written.  Also the page's dates: the summary's range in time order,
and a time past what a JavaScript date holds.

    /usr/bin/python3 test_hostile_page.py PATH/TO/pxf [unittest arguments]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sheet_night as night  # noqa: E402
from browser import Browser  # noqa: E402

PXF = None
NIGHT_START = "var pxfNight = "

# Each would run or fetch if the page took it for markup; none longer than
# the 32 bytes of a text value.  Each sets window._x (or calls alert), and
# an image or frame it made would ask for "x", which the browser's log shows.
HOSTILE = [
    "&<img src=x onerror=_x=1>",
    '"><img src=x onerror=_x=2>',
    "x onmouseover=_x=3 y",
    "<script>_x=4</script>",
    "&lt;img src=x onerror=_x=5&gt;",  # shows as these characters
    "javascript:_x=6",
    "&<svg onload=alert(7)>",
    "'><img src=x onerror=_x=8>",
    "a\u2028b</script>&amp;",
    "&<iframe src=javascript:_x=9>",
]
FOLDER = "&<img src=x onerror=_x=20>"


def file_name(text):
    return text.replace("/", "|") + ".pxf"


def header_lines(values, lines):
    """night.header's 37 lines with values (by name), then whole lines
    (by number) in place of their own."""
    text = night.header(values).rstrip(b" ").split(b"\n")
    for number, line in lines.items():
        text[number - 1] = line.encode()
    data = b"\n".join(text)
    return data + b" " * (night.DATA_OFFSET - len(data))


def write_frame(path, values, lines, rng, width=24, height=16):
    values = dict(values, **{"image width": str(width), "image height": str(height)})
    with open(path, "wb") as f:
        f.write(header_lines(values, lines) + night.sky(width, height, 1000, rng).tobytes() +
                night.sky(width, height, 1000, rng).tobytes())


def write_hostile_night(folder):
    """A frame per hostile text, in its name, filter and pixel type; one
    whose numbers and a line's name are hostile (an error row); one whose
    findings quote a hostile line name and the hostile end of a long text.
    Gives what each file's row must show, by file name."""
    os.makedirs(folder)
    rng = np.random.default_rng(5)
    count = len(HOSTILE) + 2
    shown = {}
    for number, text in enumerate(HOSTILE):
        values = night.frame_values(number, count)
        values.update({"filter": text, "pixel type": "u16" + text[:29]})
        name = file_name(text)
        write_frame(os.path.join(folder, name), values, {}, rng)
        shown[name] = {"Date": values["date"], "Exposure (s)": values["exposure time (s)"], "Filter": text,
                       "Airmass": values["airmass"], "Detector (\u00b0C)": values["detector temperature (C)"],
                       "Image": "24 x 16 u16" + text[:29], "Images": "2", "Errors": "", "Warnings": ""}
    # Numbers written as text, and a line's name (it ends at its "="):
    # the findings quote them.
    name = "error " + file_name(HOSTILE[0])
    write_frame(os.path.join(folder, name), night.frame_values(len(HOSTILE), count), {
        3: "&<script>alert(11)</script> = 1x",
        9: "exposure time (s) = 1&<img src=x onerror=_x=12>",
        10: "detector temperature (C) = 1<script>_x=13</script>",
        24: 'airmass = 1"><img src=x onerror=_x=14>',
    }, rng)
    # Malformed values of lines the geometry does not need: the frame is
    # shown and pictured, each a warning, its cells marked.
    shown[name] = {"Errors": "", "Warnings": "malformed-value" * 4}
    # The ends of texts past 32 bytes and a line without "=", which the
    # warnings quote.
    values = night.frame_values(len(HOSTILE) + 1, count)
    values.update({"instrument": "I" * 32 + '"><img src=x onerror=_x=15>',
                   "site": "S" * 32 + "x onmouseover=_x=16 y"})
    name = "warnings " + file_name(HOSTILE[1])
    write_frame(os.path.join(folder, name), values, {5: "&<script>alert(17)</script>"}, rng)
    shown[name] = {"Filter": values["filter"], "Errors": "", "Warnings": "long-textno-equalslong-text"}
    return shown


def read_night(folder):
    with open(os.path.join(folder, "night.js"), encoding="utf-8") as f:
        text = f.read()
    return json.loads(text[text.index(NIGHT_START) + len(NIGHT_START):text.rindex("}") + 1])


def open_sheet(driver, folder):
    driver.get("file://" + os.path.join(folder, "index.html"))
    try:
        WebDriverWait(driver, 20).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "true")
    except TimeoutException:
        raise AssertionError("the page never got ready: " +
                             repr([e["message"] for e in driver.get_log("browser")])) from None


# What the page is made of: any other element, any handler in an
# attribute, any other address is markup that came from the data.
PAGE_PARTS = """
    const found = [];
    const scripts = ['lib/jquery.min.js', 'lib/jquery.dataTables.min.js', 'lib/chart.min.js', 'night.js',
                     'sheet.js'];
    for (const e of document.querySelectorAll('*')) {
      for (const a of e.attributes)
        if (a.name.startsWith('on'))
          found.push(e.tagName + ' ' + a.name + '=' + a.value);
      for (const a of ['src', 'href', 'action', 'formaction', 'data'])
        if (e.hasAttribute(a) && !/^(lib\\/|sheet\\.css$|data:,$|thumbs\\/|large\\/)/.test(e.getAttribute(a)) &&
            !(e.tagName === 'SCRIPT' && scripts.includes(e.getAttribute(a))))
          found.push(e.tagName + ' ' + a + '=' + e.getAttribute(a));
      if (/^(IFRAME|OBJECT|EMBED|SVG|FORM|BASE|META|LINK|STYLE)$/i.test(e.tagName) &&
          e.closest('head') === null)
        found.push(e.tagName);
      if (e.tagName === 'IMG' && !e.classList.contains('thumb') && e.id !== 'viewer-image')
        found.push('IMG ' + e.outerHTML);
      if (e.tagName === 'SCRIPT' && !scripts.includes(e.getAttribute('src')))
        found.push('SCRIPT ' + e.outerHTML);
    }
    for (const cell of document.querySelectorAll('#sheet tbody td *'))
      if (!cell.matches('span.code, img.thumb'))
        found.push('in a cell: ' + cell.outerHTML);
    return found;"""


class BrowserPage(unittest.TestCase):
    """A sheet opened once for the class's tests; every step checked for
    script that ran."""

    @classmethod
    def open_page(cls, out):
        cls.browser = Browser()
        cls.driver = cls.browser.__enter__()
        cls.severe = []
        open_sheet(cls.driver, out)
        # As the page opens, before any test moves the pointer.
        cls.at_load = cls.state(cls.driver)

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.dir)

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    @classmethod
    def state(cls, driver):
        """An alert's text, window._x, the browser's errors so far (what a
        made image or frame asked for, and the page's own) and the parts of
        the page that its data made."""
        try:
            alert = driver.switch_to.alert
            text = alert.text
            alert.dismiss()
        except NoAlertPresentException:
            text = None
        cls.severe += [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        return {"alert": text, "flag": driver.execute_script("return window._x === undefined ? null : window._x"),
                "errors": list(cls.severe), "made by the data": driver.execute_script(PAGE_PARTS)}

    def assert_nothing_ran(self, when):
        self.assertEqual(self.state(self.driver), {"alert": None, "flag": None, "errors": [], "made by the data": []},
                         when)

    def shown_elements(self, selector):
        return self.script("return [...document.querySelectorAll(arguments[0])]"
                           ".filter(e => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')",
                           selector)

    def hover(self, elements):
        """The pointer rests on each, as a user's would."""
        for element in elements:
            self.script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", element)
            ActionChains(self.driver, duration=0).move_to_element(element).perform()

    def shown_files(self):
        return self.script("return [...document.querySelectorAll('#sheet tbody td.file')].map(c => c.textContent)")


class HostilePageTest(BrowserPage):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pxf-sheet-hostile-")
        cls.night = os.path.join(cls.dir, FOLDER)
        cls.out = os.path.join(cls.dir, "sheet")
        cls.shown = write_hostile_night(cls.night)
        result = subprocess.run([PXF, "sheet", cls.night, "-o", cls.out], capture_output=True)
        cls.status, cls.stderr = result.returncode, result.stderr.decode()
        cls.rows = {os.path.basename(row["file"]): row for row in read_night(cls.out)["rows"]}
        cls.open_page(cls.out)

    def setUp(self):
        self.reset()

    def reset(self):
        self.script("""
            document.querySelectorAll('tr.filters input, tr.filters select').forEach(e => { e.value = ''; });
            pxfSheet.table.search('').columns().search('').order([[2, 'asc']]).draw();
            document.getElementById('viewer').hidden = true;""")

    def path(self, name):
        return os.path.join(self.night, name)

    def test_nothing_runs_on_load(self):
        self.assertEqual((self.status, self.stderr), (0, ""))
        self.assertEqual(sorted(self.rows), sorted(self.shown))
        self.assertEqual(self.at_load, {"alert": None, "flag": None, "errors": [], "made by the data": []})
        self.assert_nothing_ran("after the tests before")
        self.assertEqual(sorted(self.shown_files()), sorted(map(self.path, self.shown)))
        self.assertEqual(self.script("return document.getElementById('title').textContent"), "Night " + FOLDER)
        self.assertEqual(self.driver.title, "Night " + FOLDER)

    def cells(self):
        """Each shown row's cells by column title: their text, and the
        titles of what is in them."""
        return self.script("""
            const titles = pxfSheet.table.columns().header().toArray().map(h => h.textContent);
            const rows = {};
            for (const tr of document.querySelectorAll('#sheet tbody tr')) {
              const cells = {};
              [...tr.children].forEach((td, i) => {
                cells[titles[i]] = td.textContent;
                cells[titles[i] + ' titles'] = [...td.querySelectorAll('[title]')].map(e => e.title);
              });
              rows[cells['File']] = cells;
            }
            return rows;""")

    def test_each_value_shows_as_written(self):
        cells = self.cells()
        for name, expected in self.shown.items():
            with self.subTest(name=name):
                row = cells[self.path(name)]
                for title, text in expected.items():
                    self.assertEqual(row[title], text, title)
                # A finding's text when the pointer rests on its code.
                data = self.rows[name]
                self.assertEqual(row["Errors titles"], [f["text"] for f in data["errors"]])
                self.assertEqual(row["Warnings titles"], [f["text"] for f in data["warnings"]])
        # The findings quote the hostile names and values as they are.
        quoted = " ".join(f["text"] for row in self.rows.values() for f in row["errors"] + row["warnings"])
        for text in ['"&<script>alert(11)</script>"', '"1&<img src=x onerror=_x=12>"',
                     '"1<script>_x=13</script>"', '"1\\"><img src=x onerror=_x=14>"',
                     '"\\"><img src=x onerror=_x=15>"', '"x onmouseover=_x=16 y"',
                     '"&<script>alert(17)</script>"']:
            self.assertIn(text, quoted)

    def test_marked_cells_hold_their_code_as_text(self):
        self.reset()
        marked = self.script("""
            return [...document.querySelectorAll('#sheet tbody td.marked')].map(td =>
              [td.parentNode.querySelector('td.file').textContent, td.cellIndex, td.title, td.dataset.mark,
               td.children.length])""")
        titles = self.script("return pxfSheet.table.columns().header().toArray().map(h => h.textContent)")
        columns = {"Date": "date", "Exposure (s)": "exposure", "Filter": "filter", "Airmass": "airmass",
                   "Detector (\u00b0C)": "temperature"}
        expected = sorted((self.path(name), field, mark) for name, row in self.rows.items()
                          for field, mark in row["marks"].items())
        # The error row's exposure, temperature and airmass: their lines are malformed.
        self.assertEqual(len(expected), 3)
        self.assertEqual(sorted((file, columns[titles[i]], title) for file, i, title, mark, children in marked),
                         expected)
        for _, _, title, mark, children in marked:
            self.assertEqual((mark, children), (title, 0))

    def test_hover_over_every_cell_and_title(self):
        targets = self.shown_elements("#sheet tbody td, [title]")
        self.assertGreater(len(targets), 12 * len(self.shown))
        self.hover(targets)
        self.assert_nothing_ran("on hover")

    def test_the_large_view_of_each_frame(self):
        for name, expected in self.shown.items():
            data = self.rows[name]
            if not data["pictures"]:
                continue
            with self.subTest(name=name):
                thumbnail = self.script("""
                    return [...document.querySelectorAll('#sheet tbody td.file')]
                      .find(c => c.textContent === arguments[0]).parentNode.querySelector('img.thumb')""",
                                        self.path(name))
                self.script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", thumbnail)
                thumbnail.click()
                self.assertEqual(self.script("return document.getElementById('viewer-title').textContent"),
                                 self.path(name))
                lines = self.script("""return [...document.querySelectorAll('#viewer-values tr')]
                                         .map(tr => [...tr.children].map(td => td.textContent))""")
                values = {}
                for key, value in lines:
                    values.setdefault(key, []).append(value)
                for title in ("Date", "Filter", "Image"):
                    if title in expected:
                        self.assertEqual(values[title], [expected[title]], title)
                self.assertEqual(values.get("Warning", []),
                                 [f"{f['text']} [{f['code']}]" for f in data["warnings"]])
                self.hover(self.shown_elements("#viewer *"))
                self.assert_nothing_ran("in the large view of " + name)
                self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)

    def test_sorting_by_every_column(self):
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".dataTables_scrollHead thead tr:first-child th")
        for title in titles[1:]:
            for _ in range(2):
                self.script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", title)
                title.click()
                self.assertEqual(len(self.shown_files()), len(self.shown))
        self.assert_nothing_ran("on sorting")

    def type_into(self, box, text):
        self.script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", box)
        # As a user empties it: clear() fires no input event.
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        if text:
            box.send_keys(text)

    def choose(self, select, value):
        self.script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", select._el)
        select.select_by_value(value)

    def test_searching_for_each_hostile_text_as_typed(self):
        search = self.driver.find_element(By.CSS_SELECTOR, "#sheet_filter input")
        files = self.driver.find_element(By.CSS_SELECTOR, ".dataTables_scrollHead input[aria-label='Filter File']")
        filters = Select(self.driver.find_element(By.CSS_SELECTOR,
                                                  ".dataTables_scrollHead select[aria-label='Only Filter']"))
        for text in HOSTILE:
            with self.subTest(text=text):
                self.reset()
                path = self.path(file_name(text))
                # Each word anywhere in the row; DataTables' own box finds
                # a line separator only as a blank, as it searches it.
                self.type_into(search, text.replace("\u2028", " "))
                self.assertIn(path, self.shown_files())
                self.type_into(search, "")
                # Any part of a name (here the whole); the whole of a filter.
                self.type_into(files, path)
                self.assertEqual(self.shown_files(), [path])
                self.type_into(files, "")
                self.choose(filters, text)
                self.assertEqual(self.shown_files(), [path])
                self.choose(filters, "")
                self.assert_nothing_ran("on searching for " + text)
        self.assertEqual(sorted(self.shown_files()), sorted(map(self.path, self.shown)))

    def test_night_js_ends_no_script_block(self):
        # The rows would stay data even if night.js were put inside a
        # <script> element of a page.
        with open(os.path.join(self.out, "night.js"), encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("</", text)
        self.assertNotIn("<!--", text)
        self.assertNotIn("\u2028", text)
        self.assertIn(HOSTILE[8], json.dumps(read_night(self.out), ensure_ascii=False))


class DatesTest(BrowserPage):
    """A night whose names, and whose dates as text, are in another order
    than its times; and a frame without a date whose julian date lies past
    what a JavaScript date holds."""

    # name: the date line's value (None: no date) and the julian date's,
    # which agree.
    FRAMES = {
        "a.pxf": ("2026-12-01T01:00:00", "2461375.541667"),
        "b.pxf": ("2026-11-30 23:00:00", "2461375.458333"),  # a blank sorts before "T"
        "c.pxf": ("2026-11-30T20:00:00.5", "2461375.333339"),
        "d.pxf": ("2026-11-30T20:00:00Z", "2461375.333333"),  # "Z" after ".": earlier
        "e.pxf": ("2026-12-01T05:30:00", "2461375.729167"),
        "far.pxf": ("tonight", "2.E8"),  # a date that does not read: a warning
    }

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pxf-sheet-dates-")
        folder, cls.out = os.path.join(cls.dir, "night"), os.path.join(cls.dir, "sheet")
        os.makedirs(folder)
        rng = np.random.default_rng(2)
        for number, (name, (date, julian)) in enumerate(cls.FRAMES.items()):
            values = dict(night.frame_values(number, len(cls.FRAMES)), date=date, **{"julian date": julian})
            write_frame(os.path.join(folder, name), values, {}, rng)
        subprocess.run([PXF, "sheet", folder, "-o", cls.out], capture_output=True, check=True)
        cls.rows = {os.path.basename(row["file"]): row for row in read_night(cls.out)["rows"]}
        cls.open_page(cls.out)

    def test_the_summary_gives_the_first_and_last_date_in_time(self):
        self.assertEqual(self.script("return document.getElementById('summary').textContent"),
                         "6 files, 2026-11-30 20:00:00Z to 2026-12-01 05:30:00: 0 with errors, 1 with warnings")
        # The table opens sorted by date, in time too.
        self.assertEqual([os.path.basename(f) for f in self.shown_files()],
                         ["far.pxf", "d.pxf", "c.pxf", "b.pxf", "a.pxf", "e.pxf"])

    def test_a_time_past_a_javascript_date_is_left_out_of_the_plot(self):
        self.assertIsNone(self.rows["far.pxf"]["date"])
        # The date that does not read is among the frame's findings; the
        # others agree with their julian dates.
        self.assertEqual({name: [f["code"] for f in row["warnings"]] for name, row in self.rows.items()},
                         {name: ["unread-date"] if name == "far.pxf" else [] for name in self.FRAMES})
        self.assertGreater(abs(self.rows["far.pxf"]["time"]) * 1000, 8.64e15)
        self.assertEqual(self.at_load["errors"], [])
        self.assertIn(os.path.join(self.dir, "night", "far.pxf"), self.shown_files())
        counts = self.script("return pxfSheet.plot.data.datasets.map((d, i) => pxfSheet.plot.getDatasetMeta(i)"
                             ".data.length)")
        self.assertEqual(counts, [5, 5, 5, 5])
        self.assertEqual(self.driver.find_element(By.ID, "unplotted").text,
                         "1 file has no date (or one past what the plot holds) and is not plotted.")


if __name__ == "__main__":
    PXF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
