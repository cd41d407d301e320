"""The page served on localhost and opened in headless Chromium through Selenium.

Used by the page tests beside this file and by bench/figures.py. Each Browser has a fresh
profile (so IndexedDB starts empty) and a download directory of its own.
"""
import contextlib
import functools
import http.server
import os
import shutil
import socketserver
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def serve(directory):
    """Serves `directory` on a free localhost port; yields the page's address."""
    handler = functools.partial(_QuietHandler, directory=directory)
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler) as server:
        server.daemon_threads = True
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            yield f"http://127.0.0.1:{server.server_address[1]}/"
        finally:
            server.shutdown()


def chromium_flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--window-size=1280,900"]
    if os.geteuid() == 0:  # Chromium refuses to run as root inside its sandbox
        flags.append("--no-sandbox")
    return flags


class Browser:
    def __init__(self, mobile=False):
        """mobile: a phone held upright (390 x 844 CSS pixels, three device pixels each, touch)."""
        self.work = tempfile.mkdtemp(prefix="vorn-web-")
        self.downloads = os.path.join(self.work, "downloads")
        os.makedirs(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        self.profile = os.path.join(self.work, "profile")
        for flag in chromium_flags(self.profile):
            options.add_argument(flag)
        if mobile:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True}})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def close(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self, address):
        self.driver.get(address)
        self.wait_started()

    def reload(self):
        """Loads the page again, once: a visit after this one may find the last visit's work done
        (its changes written back, its machine resumed) and nothing left to show for it."""
        self.driver.refresh()
        self.wait_started()

    def wait_started(self):
        try:
            self.wait_until("window.vornPage && window.vornPage.module !== null "
                            "&& window.vornPage.promptMs !== null", 40.0)
        except Exception:
            status = self.js("return document.getElementById('status')?.textContent")
            raise AssertionError(f"the page did not reach the guest's prompt; its status: {status!r}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_until(self, condition, timeout=20.0):
        WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(
            lambda d: d.execute_script(f"return Boolean({condition});"))

    def screen(self):
        return self.js("return document.getElementById('screen-text').textContent;")

    def wait_for_screen(self, text, timeout=20.0):
        try:
            WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(
                lambda d: text in self.screen())
        except Exception:
            raise AssertionError(f"{text!r} never appeared; the screen:\n{self.screen()}")

    def type(self, text):
        """Types into the terminal as a user would, one key after another."""
        terminal = self.driver.find_element(By.ID, "terminal")
        terminal.click()
        terminal.send_keys(text)

    def click(self, selector):
        # A list the page draws anew (the files, the drives) can replace the element between
        # finding it and clicking it: find it again.
        for attempt in range(5):
            try:
                self.driver.find_element(By.CSS_SELECTOR, selector).click()
                return
            except StaleElementReferenceException:
                if attempt == 4:
                    raise
                time.sleep(0.05)

    def menu(self, name):
        self.driver.find_element(By.XPATH, f"//nav[@id='menu']//button[text()='{name}']").click()

    def choose_file(self, selector, path):
        self.driver.find_element(By.CSS_SELECTOR, selector).send_keys(path)

    def wait_saved(self):
        self.wait_until("document.getElementById('store-status').textContent === 'saved'")

    def download(self, selector, name, timeout=10.0):
        """Clicks a download button; returns the downloaded file's bytes."""
        target = os.path.join(self.downloads, name)
        with contextlib.suppress(FileNotFoundError):
            os.remove(target)
        self.click(selector)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(target) and not os.path.exists(target + ".crdownload"):
                with open(target, "rb") as f:
                    return f.read()
            time.sleep(0.02)
        raise AssertionError(f"{name} was not downloaded")

    def screenshot(self, path):
        self.driver.save_screenshot(path)
