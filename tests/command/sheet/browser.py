"""Debian's headless Chromium through Selenium and chromedriver, as the
tests, the bench and the README's picture use it: no network, no first-run
screens, a new empty profile each time."""
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Browser:
    """with Browser() as driver: ...; the profile goes with it."""

    def __init__(self, width=1400, height=900):
        self.width, self.height = width, height
        self.profile = None
        self.driver = None

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="pxf-sheet-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + self.profile, f"--window-size={self.width},{self.height}"]:
            options.add_argument(argument)
        # Chromium's sandbox cannot start as root.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        return self.driver

    def __exit__(self, *exception):
        try:
            if self.driver is not None:
                self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def open_sheet(driver, folder):
    """The sheet in folder, opened as a file, once its script is ready."""
    driver.get("file://" + os.path.join(folder, "index.html"))
    try:
        WebDriverWait(driver, 20).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "true")
    except TimeoutException:
        raise AssertionError("the page never got ready: " +
                             repr([e["message"] for e in driver.get_log("browser")])) from None
