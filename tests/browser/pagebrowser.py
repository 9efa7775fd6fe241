# SPDX-License-Identifier: MIT
"""Opens the programs' pages in headless Chromium, as a reader's browser would.

Shared by the browser tests and by scripts/screenshots. The pages are served
from a local HTTP server, which, like most servers, names no charset, so the
browser must take it from the page itself.
"""

import contextlib
import functools
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:  # reported as a missing tool when a browser is asked for
    webdriver = None


class ToolMissing(RuntimeError):
    """The browser or its driver is not installed."""


def _find(setting, names, package):
    """The program named by the environment variable setting, else the first
    of names on PATH. A program named in the setting is used as it is, so that
    a wrong setting fails instead of quietly testing another browser."""
    chosen = os.environ.get(setting)
    if chosen:
        return chosen
    for name in names:
        if shutil.which(name):
            return shutil.which(name)
    raise ToolMissing(f"no {names[0]} found: install Debian's {package} or set {setting}")


def find_chromium():
    return _find("KWADREL_CHROMIUM", ("chromium", "chromium-browser"), "chromium")


def find_chromedriver():
    return _find("KWADREL_CHROMEDRIVER", ("chromedriver",), "chromium-driver")


@contextlib.contextmanager
def serve(directory):
    """Serves directory on a free loopback port; yields the base URL."""

    class QuietHandler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(QuietHandler, directory=str(directory))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        # Only while the serving thread still runs: shutdown() waits for it to
        # answer, which a thread stopped at interpreter exit never does.
        if thread.is_alive():
            server.shutdown()
        server.server_close()


@contextlib.contextmanager
def browser(width=1000, height=800):
    """A headless Chromium with a fresh profile and no background traffic."""
    if webdriver is None:
        raise ToolMissing("no selenium for /usr/bin/python3: install Debian's python3-selenium")
    options = webdriver.ChromeOptions()
    options.binary_location = find_chromium()
    profile = tempfile.mkdtemp(prefix="kwadrel-chromium-")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--hide-scrollbars", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        # Chromium's sandbox refuses to start as root; ordinary users keep it.
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(find_chromedriver()), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def run_program(program, directory, stdin=b""):
    """Runs a built program in directory as a user does."""
    return subprocess.run([program], cwd=directory, input=stdin, capture_output=True,
                          check=True, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})


def page_text(driver):
    return driver.find_element(By.TAG_NAME, "body").text


def wait_for(condition, timeout=10.0):
    """condition() once it holds, or None after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def follow_slides(driver, start_url, count):
    """The (page name, product text) of the slide at start_url and of the
    count slides the browser moves on to by itself."""
    driver.get(start_url)
    seen = []
    for _ in range(count + 1):
        name = driver.current_url.rsplit("/", 1)[-1]
        product = wait_for(lambda: [b.text for b in driver.find_elements(By.TAG_NAME, "b")], 5)
        product = product[0] if product else None
        seen.append((name, product))
        if len(seen) > count:
            break
        if not wait_for(lambda: driver.current_url.rsplit("/", 1)[-1] != name, 5):
            break  # the page did not move on
    return seen


def table_cells(driver):
    """The table's rows as lists of their cells' texts, without blanks."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('table tr')).map(row =>"
        " Array.from(row.cells).map(cell => cell.innerText.replace(/\\u00a0/g, '').trim()));")
