"""The README's picture of pxf sheet: the page of a generated night of 40
frames (three biases, three flats, then two targets; one of them cut
short, so that an error shows), opened in Debian's headless Chromium and
taken as the page opens, and again with a frame shown large, zoomed in,
its stars drawn and the pointer on one.

    /usr/bin/python3 docs/make_sheet_picture.py [PXF]    (PXF: default build/pxf/pxf)
"""
import os
import subprocess
import sys
import tempfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "command", "sheet"))
import sheet_night as night  # noqa: E402
from browser import Browser  # noqa: E402


def main():
    pxf = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "pxf", "pxf"))
    with tempfile.TemporaryDirectory() as folder:
        frames = os.path.join(folder, "2026-11-30")
        names = night.write_night(frames, 40, width=320, height=240)
        # The camera names the target and the type of each frame.
        for number, name in enumerate(names):
            kind = "Bias Frame" if number < 3 else "Flat Field" if number < 6 else "Light Frame"
            target = None if number < 6 else "M 67" if number < 24 else "NGC 2244"
            values = dict(night.frame_values(number, len(names)), site=kind,
                          **{"image width": "320", "image height": "240"})
            renamed = {"site": "image type"}
            if target:
                values["observer"] = target
                renamed["observer"] = "object"
            with open(os.path.join(frames, name), "r+b") as f:
                f.write(night.header(values, renamed))
        with open(os.path.join(frames, "frame0003.pxf"), "r+b") as f:
            f.truncate(3000)
        sheet = os.path.join(folder, "sheet")
        result = subprocess.run([pxf, "sheet", "2026-11-30", "-o", "sheet"], cwd=folder, capture_output=True,
                                text=True)
        if result.returncode not in (0, 1) or result.stderr:
            raise SystemExit(f"pxf sheet failed: {result.stdout}{result.stderr}")
        with Browser(width=1400, height=860) as driver:
            driver.get("file://" + os.path.join(sheet, "index.html"))
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.documentElement.getAttribute('data-ready') === 'true' && "
                "[...document.querySelectorAll('img.thumb')].every(i => i.complete)"))
            driver.save_screenshot(os.path.join(SOURCE, "docs", "sheet.png"))
            driver.find_elements(By.CSS_SELECTOR, "#sheet tbody img.thumb")[12].click()
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "const i = document.getElementById('viewer-image'); return i.complete && i.naturalWidth > 0 && "
                "pxfViewer.state().loaded"))
            body = driver.find_element(By.TAG_NAME, "body")
            body.send_keys("s", "+")
            star = driver.execute_script("""
                const s = pxfViewer.state(), row = pxfNight.rows[s.shown], r =
                  document.getElementById('viewer-stage').getBoundingClientRect();
                const per = document.getElementById('viewer-image').width / row.large[0] * s.scale;
                const inside = row.star_list.filter(t => s.tx + t[0] * per > 40 && s.tx + t[0] * per < r.width - 40 &&
                                                         s.ty + t[1] * per > 40 && s.ty + t[1] * per < r.height - 40);
                const t = inside[0];
                return [s.tx + (t[0] + 0.5) * per - r.width / 2, s.ty + (t[1] + 0.5) * per - r.height / 2];""")
            ActionChains(driver, duration=0).move_to_element_with_offset(
                driver.find_element(By.ID, "viewer-stage"), round(star[0]), round(star[1])).perform()
            driver.save_screenshot(os.path.join(SOURCE, "docs", "sheet-large.png"))


if __name__ == "__main__":
    main()
