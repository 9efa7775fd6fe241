# SPDX-License-Identifier: MIT
"""The generated pages work in a real browser: the slide show runs by itself,
the pages decode as windows-1250, and the table renders whole."""

import os
import pathlib
import re
import sys
import tempfile
import unittest

import pagebrowser

GRIDPAGE = os.environ["KWADREL_GRIDPAGE"]
SLIDECHAIN = os.environ["KWADREL_SLIDECHAIN"]


class PagesInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when set-up fails part way, so a browser that
        # cannot start ends the test at once with its reason.
        cls.dir = pathlib.Path(cls.enterClassContext(
            tempfile.TemporaryDirectory(prefix="kwadrel-browser-")))
        pagebrowser.run_program(SLIDECHAIN, cls.dir)
        pagebrowser.run_program(GRIDPAGE, cls.dir, b"10\n\n")
        try:
            cls.driver = cls.enterClassContext(pagebrowser.browser())
        except pagebrowser.ToolMissing as missing:
            if os.environ.get("KWADREL_REQUIRE_ALL_TOOLS"):
                raise
            raise unittest.SkipTest(str(missing))
        cls.base = cls.enterClassContext(pagebrowser.serve(cls.dir))

    def broken_copy(self, name, pattern, replacement):
        """A copy of page name with pattern replaced, served beside it."""
        data = (self.dir / name).read_bytes()
        broken, count = re.subn(pattern, replacement, data)
        self.assertEqual(count, 1, f"{pattern!r} not found once in {name}")
        copy = self.dir / ("broken-" + name)
        copy.write_bytes(broken)
        self.addCleanup(copy.unlink)
        return self.base + copy.name

    def test_slide_show_runs_on_by_itself_and_wraps_around(self):
        seen = pagebrowser.follow_slides(self.driver, self.base + "099.htm", 2)
        self.assertEqual(seen, [("099.htm", "10 * 9 = 90"), ("100.htm", "10 * 10 = 100"),
                                ("001.htm", "1 * 1 = 1")])

    def test_a_broken_link_stops_the_show(self):
        url = self.broken_copy("099.htm", rb"URL=100\.htm", b"URL=missing.htm")
        seen = pagebrowser.follow_slides(self.driver, url, 1)
        self.assertNotEqual(seen[1:2], [("100.htm", "10 * 10 = 100")])

    def test_pages_decode_as_windows_1250(self):
        for name in ("001.htm", "tm.htm"):
            self.driver.get(self.base + name)
            self.assertEqual(self.driver.execute_script("return document.characterSet"),
                             "windows-1250", name)
            heading = self.driver.find_element("css selector", "font[size='12']").text
            self.assertEqual(heading, "Tabliczka mno\u017cenia", name)

    def test_with_a_wrong_charset_line_the_heading_is_misread(self):
        url = self.broken_copy("001.htm", rb"charset=windows-1250", b"charset=windows-1252")
        self.driver.get(url)
        heading = self.driver.find_element("css selector", "font[size='12']").text
        self.assertNotEqual(heading, "Tabliczka mno\u017cenia")

    def test_table_page_renders_eleven_rows_of_eleven_cells(self):
        self.driver.get(self.base + "tm.htm")
        rows = pagebrowser.table_cells(self.driver)
        self.assertEqual([len(row) for row in rows], [11] * 11)
        self.assertEqual(rows[0], [""] + [str(j) for j in range(1, 11)])
        self.assertEqual(rows[3], ["3"] + [str(3 * j) for j in range(1, 11)])
        self.assertEqual(rows[-1][-1], "100")


# ctest reads this exit code as "skipped", with the reason printed above it.
SKIPPED = 77

if __name__ == "__main__":
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    all_skipped = outcome.skipped and outcome.testsRun <= len(outcome.skipped)
    sys.exit(SKIPPED if all_skipped else 0)
