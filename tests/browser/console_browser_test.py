#!/usr/bin/env python3
"""The fleet console in a real browser (headless Chromium through Selenium), on the demo data set.

An operator logs in, sees every demo terminal with the dead one failing and its reason, sends changes to one
terminal and sees its last finished turn change without a reload; a viewer sees no action and a forged action is
refused. A picture of the fleet page is kept as the test's artefact.

    console_browser_test.py ZENDREL_CLI ARTEFACT_DIR
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import chromium

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "zendrel-cli")
ARTEFACTS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, "build", "test-artefacts")
OPERATOR = ("op", "operator-password-1")
VIEWER = ("view", "viewer-password-1")


def add_account(config_dir, name, role, password):
    subprocess.run([CLI, "--config-dir", config_dir, "--console-account", name, "--role", role],
                   input=password + "\n", text=True, check=True, capture_output=True)


class Console:
    """The demo data set, its first run (the dead terminal fails) and zendrel-cli --serve on a free port."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zendrel-browser-")
        self.config_dir = os.path.join(self.folder, "config")
        subprocess.run([os.path.join(SOURCE, "scripts", "demo-data"), self.config_dir], check=True,
                       cwd=SOURCE, stdout=subprocess.DEVNULL, env=dict(os.environ, ZENDREL_DEMO_PRODUCTS="40"))
        subprocess.run([CLI, "--config-dir", self.config_dir, "--quiet", "--categories", "0,9"],
                       stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        add_account(self.config_dir, OPERATOR[0], "operator", OPERATOR[1])
        add_account(self.config_dir, VIEWER[0], "viewer", VIEWER[1])
        self.process = subprocess.Popen([CLI, "--config-dir", self.config_dir, "--serve", "127.0.0.1:0"],
                                        stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.url = None
        for line in self.process.stderr:
            found = re.search(r"listens on (http://127\.0\.0\.1:\d+)/", line)
            if found:
                self.url = found.group(1)
                break
        if not self.url:
            raise RuntimeError("the console did not start")

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


class FleetConsoleInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console()
        cls.profile = tempfile.mkdtemp(prefix="zendrel-chromium-")
        cls.browser = chromium(cls.profile, browser_log=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.console.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def wait(self, condition, seconds=60):
        return WebDriverWait(self.browser, seconds, poll_frequency=0.2).until(lambda browser: condition())

    def log_in(self, account):
        self.browser.delete_all_cookies()
        self.browser.get(self.console.url + "/login")
        self.browser.find_element(By.ID, "user").send_keys(account[0])
        self.browser.find_element(By.ID, "password").send_keys(account[1])
        self.browser.find_element(By.ID, "login").click()
        self.wait(lambda: self.browser.current_url.endswith("/fleet"))
        self.wait(lambda: len(self.browser.find_elements(By.CSS_SELECTOR, "#fleet-body tr")) == 3)

    def click(self, selector, done=lambda: True):
        """Clicks what `selector` finds once `done` holds: a table redrawn by a live update between finding an
        element and clicking it leaves a stale element, which is found again."""
        def attempt():
            if done():
                return True
            try:
                self.browser.find_element(By.CSS_SELECTOR, selector).click()
            except (NoSuchElementException, StaleElementReferenceException):
                return False
            return done()
        self.wait(attempt)

    def pick(self, machine_number):
        selector = '#fleet-body tr[data-mch="%s"] .pick' % machine_number
        self.click(selector, lambda: bool(self.browser.execute_script(
            "const box = document.querySelector(arguments[0]); return box && box.checked;", selector)))

    def cell(self, machine_number, selector):
        """The text of one cell, read in one step: the table is redrawn whenever a run moves on."""
        return self.browser.execute_script(
            "const cell = document.querySelector(`#fleet-body tr[data-mch='${arguments[0]}'] ${arguments[1]}`);"
            "return cell ? cell.textContent : null;", machine_number, selector)

    def test_1_operator_sees_the_fleet_and_sends_changes_without_a_reload(self):
        self.log_in(OPERATOR)
        self.assertTrue(self.cell("0003", ".state").startswith("失敗"))
        self.assertTrue(self.cell("0003", ".failure .reason").strip())
        self.assertFalse(self.cell("0001", ".state").startswith("失敗"))
        before = self.cell("0001", ".last-finished")
        # A page that reloads loses this mark.
        self.browser.execute_script("window.zendrelMark = 'still the same page';")
        time.sleep(1.1)  # the history keeps seconds: the next turn must end in a later one
        self.pick("0001")
        self.browser.find_element(By.ID, "send-changes").click()
        self.wait(lambda: "已開始" in self.browser.find_element(By.ID, "action-message").text)
        self.wait(lambda: self.cell("0001", ".last-finished") not in (before, None))
        self.assertEqual(self.browser.execute_script("return window.zendrelMark;"), "still the same page")
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(ARTEFACTS, "console-fleet.png"))

    def test_2_a_viewer_sees_no_action_and_a_forged_one_is_refused(self):
        self.log_in(VIEWER)
        self.assertFalse(self.browser.find_element(By.ID, "actions").is_displayed())
        self.assertEqual(self.browser.find_elements(By.CLASS_NAME, "pick"), [])
        forged = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const body = JSON.stringify({action: "changes", terminals: ["0001"]});
            const session = await (await fetch("/api/session")).json();
            const withToken = await fetch("/api/runs", {method: "POST", body,
                headers: {"Content-Type": "application/json", "X-CSRF-Token": session.csrf_token}});
            const without = await fetch("/api/runs", {method: "POST", body, headers: {"Content-Type": "application/json"}});
            done([withToken.status, without.status]);""")
        self.assertEqual(forged, [403, 403])

    def test_3_the_terminal_and_runs_pages_show_the_history(self):
        self.log_in(OPERATOR)
        self.browser.get(self.console.url + "/terminal?mch=0001")
        self.wait(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#turns tbody tr"))
        # What the first turn sent, by category with the keys of its first rows (the demo's products).
        sent = self.browser.execute_script(
            "return [...document.querySelectorAll('#turns tbody tr')].map(tr => tr.cells[8].textContent).join('|');")
        self.assertRegex(sent, r"商品資料 [\d,]+ 筆：")
        self.assertTrue(self.browser.execute_script("return typeof Chart !== 'undefined' && Chart.getChart('turn-chart') !== undefined"))
        self.browser.save_screenshot(os.path.join(ARTEFACTS, "console-terminal.png"))
        self.browser.get(self.console.url + "/terminal?mch=0003")
        self.wait(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#failures tbody tr"))
        self.browser.get(self.console.url + "/runs")
        self.wait(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#runs tbody tr"))
        report_text = lambda: self.browser.find_element(By.ID, "report").get_attribute("textContent")
        self.click("#runs tbody tr", lambda: report_text().startswith("{"))
        report = json.loads(report_text())
        # The report in Chinese, one row a terminal, and an address that opens it again.
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, "#report-summary tbody tr"))
        self.assertRegex(self.browser.current_url, r"#run-\d+$")
        self.assertIn("terminals", report)
        # The pages run under their Content-Security-Policy without a single violation.
        refused = [entry["message"] for entry in self.browser.get_log("browser") if "Content Security Policy" in entry["message"]]
        self.assertEqual(refused, [])

    def test_4_a_page_whose_session_ends_says_so_and_leads_to_the_login(self):
        self.log_in(VIEWER)
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, "#connection-notice:not([hidden])"))
        # The session ends elsewhere (another tab logs out): the page's stream ends with it.
        self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const session = await (await fetch("/api/session")).json();
            await fetch("/api/logout", {method: "POST", headers: {"X-CSRF-Token": session.csrf_token}});
            done();""")
        self.wait(lambda: "登入已結束" in self.browser.execute_script(
            "const n = document.getElementById('connection-notice'); return n && !n.hidden ? n.textContent : '';"),
                  seconds=20)
        link = self.browser.find_element(By.CSS_SELECTOR, "#connection-notice a")
        self.assertEqual(link.text, "重新登入")
        self.assertIn("/login?", link.get_attribute("href"))
        # The login page says why, and leads back to the page that was asked for.
        self.browser.get(self.console.url + "/login?why=ended&next=%2Fterminal%3Fmch%3D0002")
        self.wait(lambda: "登入已結束" in self.browser.find_element(By.ID, "message").text)
        self.assertEqual(self.browser.execute_script("return document.activeElement.id"), "user")
        self.browser.find_element(By.ID, "user").send_keys(VIEWER[0])
        self.browser.find_element(By.ID, "password").send_keys(VIEWER[1])
        self.browser.find_element(By.ID, "login").click()
        self.wait(lambda: self.browser.current_url.endswith("/terminal?mch=0002"))

    def fleet_reads(self):
        return self.browser.execute_script(
            "return performance.getEntriesByType('resource').filter(e => e.name.endsWith('/api/fleet')).length;")

    def shown_rows(self):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#fleet-body tr')].map(tr => tr.dataset.mch);")

    def test_5_an_action_ends_in_its_outcome_and_live_updates_keep_ticks_focus_and_quiet(self):
        self.log_in(OPERATOR)
        # Idle, the page reads the fleet only once.
        time.sleep(3)
        self.assertEqual(self.fleet_reads(), 1)
        # Times are the browser's own, with their age.
        self.assertRegex(self.cell("0001", ".last-finished"), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d（.+）$")
        self.pick("0001")
        self.browser.find_element(By.ID, "send-changes").click()
        self.wait(lambda: "已開始" in self.browser.find_element(By.ID, "action-message").text)
        started = time.monotonic()
        reads_before = self.fleet_reads()
        # A tick and the focus given while the run goes on stay through its updates.
        self.pick("0002")
        self.browser.execute_script("document.querySelector(`#fleet-body tr[data-mch='0002'] .pick`).focus();")
        self.wait(lambda: "已結束" in self.browser.find_element(By.ID, "action-message").text)
        time.sleep(2)
        seconds = time.monotonic() - started
        reads = self.fleet_reads() - reads_before
        self.assertLessEqual(reads, seconds + 1, "the page read the fleet %d times in %.1f s" % (reads, seconds))
        self.assertTrue(self.browser.execute_script(
            "return document.querySelector(`#fleet-body tr[data-mch='0002'] .pick`).checked;"))
        self.assertEqual(self.browser.execute_script(
            "return document.activeElement.closest('tr') && document.activeElement.closest('tr').dataset.mch;"), "0002")
        link = self.browser.find_element(By.CSS_SELECTOR, "#action-message a")
        self.assertRegex(link.get_attribute("href"), r"/runs#run-\d+$")
        quiet = self.fleet_reads()
        time.sleep(3)
        self.assertEqual(self.fleet_reads(), quiet, "the fleet was read again with nothing changed")

    def test_6_tills_are_found_by_search_filter_and_count_and_an_unknown_one_is_said(self):
        self.log_in(VIEWER)
        search = self.browser.find_element(By.ID, "search")
        search.send_keys("0003")
        self.wait(lambda: self.shown_rows() == ["0003"])
        search.clear()
        search.send_keys(" ")
        self.wait(lambda: len(self.shown_rows()) == 3)
        self.browser.find_element(By.CSS_SELECTOR, "#counts button[data-state='failing']").click()
        self.wait(lambda: self.shown_rows() == ["0003"])
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "#counts button[data-state='failing']")
                         .get_attribute("aria-pressed"), "true")
        self.browser.find_element(By.CSS_SELECTOR, "#counts button[data-state='failing']").click()
        self.wait(lambda: len(self.shown_rows()) == 3)
        # Sorting by keyboard, said to screen readers.
        heading = self.browser.find_element(By.CSS_SELECTOR, "#fleet-head th[data-key='machine_number']")
        heading.send_keys("\n")
        self.wait(lambda: heading.get_attribute("aria-sort") == "descending")
        self.assertEqual(self.shown_rows(), ["0003", "0002", "0001"])
        self.browser.get(self.console.url + "/terminal?mch=9999")
        # Read in one step: the page replaces its heading once it knows there is no such terminal.
        self.wait(lambda: "沒有機號" in self.browser.execute_script(
            "const h = document.querySelector('main h2'); return h ? h.textContent : '';"))
        self.browser.get(self.console.url + "/terminal?mch=0003")
        self.wait(lambda: self.browser.title.endswith("0003"))
        self.wait(lambda: self.browser.execute_script(
            "const hint = document.querySelector('#summary .hint'); return hint ? hint.textContent : '';"))

    def test_7_a_till_whose_verification_found_a_wrong_price_is_out_of_sync_and_found_by_its_count(self):
        # A price on till 0001 changed behind the tool's back, then a verification of it.
        config = os.path.join(self.console.config_dir, "dbxconnections.ini")
        password = re.search(r"\[Terminal\][^\[]*Password=([^\r\n]*)", open(config).read()).group(1)
        subprocess.run(["isql-fb", "-q", "127.0.0.1/3051:POS_LOC"], check=True, capture_output=True,
                       input="UPDATE LOC_PDC SET GEN_PRICE = GEN_PRICE + 1 ROWS 1; COMMIT;\n", text=True,
                       env=dict(os.environ, ISC_USER="SYSDBA", ISC_PASSWORD=password))
        subprocess.run([CLI, "--config-dir", self.console.config_dir, "--verify", "--terminals", "0001",
                        "--categories", "0", "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.log_in(VIEWER)
        self.wait(lambda: (self.cell("0001", ".state") or "").startswith("資料不一致"))
        self.assertEqual(self.browser.find_element(By.ID, "count-out_of_sync").text, "1")
        self.browser.find_element(By.CSS_SELECTOR, "#counts button[data-state='out_of_sync']").click()
        self.wait(lambda: self.shown_rows() == ["0001"])
        self.assertIn("不同 1", self.cell("0001", ".verification"))
        # The terminal page names the product that differs.
        self.browser.get(self.console.url + "/terminal?mch=0001")
        self.wait(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#verification tbody tr"))
        samples = self.browser.execute_script(
            "return [...document.querySelectorAll('#verification tbody tr')].map(tr => tr.lastChild.textContent).join('');")
        self.assertTrue(samples.strip(), "no sample key of the differing product")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
