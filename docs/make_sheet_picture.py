"""The README's picture of pxf sheet: the page of a generated night of 40
frames (one of them cut short, so that an error shows), opened in Debian's
headless Chromium and taken as the page opens, and again with a frame shown
large.

    /usr/bin/python3 docs/make_sheet_picture.py [PXF]    (PXF: default build/pxf/pxf)
"""
import os
import subprocess
import sys
import tempfile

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
        night.write_night(frames, 40, width=320, height=240)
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
            driver.find_elements(By.CSS_SELECTOR, "#sheet tbody img.thumb")[5].click()
            WebDriverWait(driver, 10).until(lambda d: d.execute_script(
                "const i = document.getElementById('viewer-image'); return i.complete && i.naturalWidth > 0"))
            driver.save_screenshot(os.path.join(SOURCE, "docs", "sheet-large.png"))


if __name__ == "__main__":
    main()
