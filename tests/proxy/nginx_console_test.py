#!/usr/bin/env python3
"""The fleet console behind Debian's nginx, configured with the shipped site: a browser-like client on another
loopback address logs in over TLS, follows the event stream, starts an action and hears of it at once; the
console names the client nginx forwarded, and answers nobody who asks for another name.

    nginx_console_test.py ZENDREL_CLI
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "zendrel-cli")
SITE = os.path.join(SOURCE, "packaging", "examples", "nginx", "zendrel-console.conf")
NAME = "console.test"
CLIENT = "127.0.0.2"  # nginx hears the client from here, so its forwarded address is not the proxy's own
OPERATOR = ("op", "operator-password-1")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class BehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zendrel-nginx-")
        config = os.path.join(cls.folder, "config")
        subprocess.run([os.path.join(SOURCE, "scripts", "demo-data"), config], check=True, cwd=SOURCE,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, ZENDREL_DEMO_PRODUCTS="20"))
        with open(os.path.join(config, "zendrel.ini"), "a", encoding="utf-8") as ini:
            ini.write("\r\n[console]\r\nBehindProxy=yes\r\nTrustedProxies=127.0.0.1\r\nServerNames=%s\r\n" % NAME)
        subprocess.run([CLI, "--config-dir", config, "--console-account", OPERATOR[0], "--role", "operator"],
                       input=OPERATOR[1] + "\n", text=True, check=True, capture_output=True)
        cls.console = subprocess.Popen([CLI, "--config-dir", config, "--serve", "127.0.0.1:0"],
                                       stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        console_port = None
        for line in cls.console.stderr:
            found = re.search(r"listens on http://127\.0\.0\.1:(\d+)/", line)
            if found:
                console_port = found.group(1)
                break
        if not console_port:
            raise RuntimeError("the console did not start")
        os.set_blocking(cls.console.stderr.fileno(), False)

        # The shipped site as an administrator fills it in: certificate, port, the console's address.
        certificate = os.path.join(cls.folder, "console.pem")
        key = os.path.join(cls.folder, "console.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=" + NAME, "-keyout", key, "-out", certificate], check=True, capture_output=True)
        cls.port = free_port()
        with open(SITE, encoding="utf-8") as shipped:
            site = shipped.read()
        site = (site.replace("console.example.com", NAME)
                .replace("/etc/ssl/certs/%s.pem" % NAME, certificate)
                .replace("/etc/ssl/private/%s.key" % NAME, key)
                .replace("127.0.0.1:8080", "127.0.0.1:" + console_port)
                .replace("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % cls.port)
                .replace("listen [::]:443 ssl;", "")
                .replace("listen 80;", "listen 127.0.0.1:%d;" % free_port())
                .replace("listen [::]:80;", ""))
        with open(os.path.join(cls.folder, "site.conf"), "w", encoding="utf-8") as out:
            out.write(site)
        with open(os.path.join(cls.folder, "nginx.conf"), "w", encoding="utf-8") as out:
            out.write("user root;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                      "events {}\nhttp {\n  access_log off;\n  client_body_temp_path %s/body;\n"
                      "  proxy_temp_path %s/proxy;\n  include %s/site.conf;\n}\n"
                      % ((cls.folder,) * 5))
        cls.nginx = subprocess.Popen(["nginx", "-p", cls.folder, "-c", os.path.join(cls.folder, "nginx.conf"),
                                      "-g", "daemon off;"], stderr=subprocess.PIPE, text=True)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.nginx, cls.console):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
        cls.close_pipes()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def connection(self, timeout=30):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=context,
                                           source_address=(CLIENT, 0))

    def ask(self, method, path, body=None, headers=None, host=None):
        connection = self.connection()
        wanted = {"Host": host or "%s:%d" % (NAME, self.port)}
        wanted.update(headers or {})
        try:
            connection.request(method, path, body=body, headers=wanted)
            answer = connection.getresponse()
            return answer.status, answer.getheader("Set-Cookie"), answer.read().decode()
        finally:
            connection.close()

    def console_log(self):
        try:
            return self.console.stderr.read() or ""
        except (TypeError, OSError):
            return ""

    @classmethod
    def close_pipes(cls):
        for pipe in (cls.console.stderr, cls.nginx.stderr):
            pipe.close()

    def test_login_action_and_its_event_reach_the_browser_through_nginx(self):
        status, cookie, body = self.ask("POST", "/api/login", json.dumps({"user": OPERATOR[0], "password": OPERATOR[1]}),
                                        {"Content-Type": "application/json"})
        self.assertEqual(status, 200, body)
        self.assertIn("Secure", cookie)
        session = cookie.split(";")[0]
        csrf = json.loads(body)["csrf_token"]

        stream = self.connection(timeout=20)
        stream.request("GET", "/api/events", headers={"Host": "%s:%d" % (NAME, self.port), "Cookie": session})
        events = stream.getresponse()
        self.assertEqual(events.status, 200)
        self.assertEqual(events.readline().decode().strip(), "retry: 2000")

        origin = "https://%s:%d" % (NAME, self.port)
        status, _, body = self.ask("POST", "/api/runs", json.dumps({"action": "changes", "terminals": ["0001"]}),
                                   {"Content-Type": "application/json", "Cookie": session, "X-CSRF-Token": csrf,
                                    "Origin": origin})
        self.assertEqual(status, 202, body)
        started = time.monotonic()
        heard = False
        while time.monotonic() - started < 15:
            line = events.readline().decode()
            if line.startswith("event: change"):
                heard = True
                break
        self.assertTrue(heard, "no change event through nginx within 15 s")
        self.assertLess(time.monotonic() - started, 5, "the event waited in nginx's buffer")
        stream.close()

        time.sleep(0.5)
        log = self.console_log()
        self.assertIn("console login of 'op' (operator) from %s" % CLIENT, log)
        self.assertIn("'op' started a transfer (changes, key mode both)", log)

    def test_another_name_and_another_sites_page_are_refused(self):
        status, _, _ = self.ask("GET", "/login", host="rebound.example")
        self.assertEqual(status, 421)
        status, _, _ = self.ask("POST", "/api/login", json.dumps({"user": "op", "password": "x"}),
                                {"Content-Type": "application/json", "Origin": "https://rebound.example"})
        self.assertEqual(status, 403)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
