"""Debian's Chromium, headless, through its chromium-driver: what the browser test and the console benchmark
both start. This machine has no outside network, so everything Chromium would fetch by itself is switched off
(else it keeps trying, many connections at a time)."""
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium(user_data_dir, browser_log=False):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1600,1000", "--user-data-dir=" + user_data_dir):
        options.add_argument(argument)
    if browser_log:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
