#!/usr/bin/env python3
"""Drives the printer application's web pages in headless Chromium.

webpages.py CHROMIUM BASE PRINTER FOLDER: opens the system page and the
printer's pages under BASE (http://127.0.0.1:PORT), keeps a screenshot of
each in FOLDER, then sets the printer's defaults print-quality=draft and
sides=two-sided-long-edge through its Printing Defaults form as a person
would (clicking the choices and the submit button) and reads the page back.
Prints one line per finding ("page PATH: TITLE", "saved: TEXT",
"checked: NAME=VALUE"); exit status 0 when every step answered.

Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: JSON messages ended by a NUL, in on fd 3, out on
fd 4), so nothing but the standard library is needed.
"""
import base64
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def fds():
            # Out of the way first: either end may already be fd 3 or 4.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--remote-debugging-pipe", "--user-data-dir=" + profile,
             "--window-size=1024,900", "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, limit=30):
        end = time.time() + limit
        while time.time() < end:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self._read())
        raise RuntimeError("no " + method)

    def open(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def load(self, action):
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        action()
        self.wait_event("Page.loadEventFired")

    def navigate(self, url):
        self.load(lambda: self.call("Page.navigate", {"url": url}))

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))


def main():
    chromium, base, printer, folder = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            browser.open()
            for path in ["/", "/" + printer, "/" + printer + "/printing", "/" + printer + "/media",
                         "/" + printer + "/jobs"]:
                browser.navigate(base + path)
                title = browser.evaluate("document.title")
                print("page %s: %s" % (path, title))
                name = "page" + (path.replace("/", "-") if path != "/" else "-system") + ".png"
                browser.screenshot(os.path.join(folder, name))
            # The defaults form, as a person fills it in.
            browser.navigate(base + "/" + printer + "/printing")
            for name, value in (("print-quality", "draft"), ("sides", "two-sided-long-edge")):
                clicked = browser.evaluate(
                    "(() => { const e = document.querySelector('input[name=\"%s\"][value=\"%s\"]');"
                    " if (!e) return false; e.click(); return e.checked; })()" % (name, value))
                print("clicked: %s=%s %s" % (name, value, clicked))
            browser.load(lambda: browser.evaluate(
                "document.querySelector('#form input[type=\"submit\"], #form button[type=\"submit\"]').click()"))
            print("saved: %s" % browser.evaluate(
                "(document.querySelector('.banner') || document.body).innerText.split('\\n')[0]"))
            browser.screenshot(os.path.join(folder, "page-printing-saved.png"))
            # Read back from a fresh load of the page.
            browser.navigate(base + "/" + printer + "/printing")
            for name in ("print-quality", "sides"):
                print("checked: %s=%s" % (name, browser.evaluate(
                    "(document.querySelector('input[name=\"%s\"]:checked') || {}).value" % name)))
        finally:
            browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
