#!/usr/bin/env python3
"""Times headless Chromium drawing the console's fleet page: logs in, then opens /fleet ROUNDS times and prints,
per round, the milliseconds from the start of the navigation until the frame after the first table of a fleet of
EXPECTED terminals (the page's own mark "zendrel-fleet-drawn"; the page shows 100 at a time), and a line
"search MS" per round: from typing the last terminal's machine number into the search box until it alone is shown.

    console_render.py URL USER PASSWORD EXPECTED [ROUNDS]
"""
import os
import shutil
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "browser"))
from headless_chromium import chromium  # noqa: E402

url, user, password, expected = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
profile = tempfile.mkdtemp(prefix="zendrel-bench-chromium-")
browser = chromium(profile)
browser.set_script_timeout(30)
try:
    browser.get(url + "/login")
    browser.find_element(By.ID, "user").send_keys(user)
    browser.find_element(By.ID, "password").send_keys(password)
    browser.find_element(By.ID, "login").click()
    WebDriverWait(browser, 60).until(lambda b: b.current_url.endswith("/fleet"))
    drawn = "const m = performance.getEntriesByName('zendrel-fleet-drawn'); return m.length ? m[0].startTime : null;"
    for _ in range(rounds):
        browser.get(url + "/fleet")
        # The page marks the frame after its first table; polled slowly, so the polls cost the page nothing.
        WebDriverWait(browser, 60, poll_frequency=0.25).until(lambda b: b.execute_script(drawn) is not None)
        assert browser.execute_script("return document.querySelectorAll('#fleet-body tr').length") == min(expected, 100)
        # Milliseconds since the navigation began, on the page's own clock.
        print(round(browser.execute_script(drawn)))
        found = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wanted = fleet.terminals[fleet.terminals.length - 1].machine_number;
            const box = document.getElementById("search");
            const began = performance.now();
            box.value = wanted;
            box.dispatchEvent(new Event("input"));
            const look = () => {
              const rows = document.querySelectorAll("#fleet-body tr");
              if (rows.length === 1 && rows[0].dataset.mch === wanted) requestAnimationFrame(() => done(performance.now() - began));
              else requestAnimationFrame(look);
            };
            look();""")
        print("search", round(found))
finally:
    browser.quit()
    shutil.rmtree(profile, ignore_errors=True)
