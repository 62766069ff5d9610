#!/usr/bin/env python3
"""A real browser for the end-to-end tests: headless Chromium driven through the DevTools
protocol over a pipe (no debugging port to open), with the standard library only. Run it inside
a station's namespace; it performs the steps given on the command line in order and fails at the
first one that does not come true within the time limit.

  browser.py [--timeout S] [--chromium PATH] STEP...

  open URL          load URL in the tab
  wait-text TEXT    until the page's text contains TEXT
  wait-url URL      until the tab's address is URL (a trailing "*" matches any rest)
  fill NAME VALUE   set the form field named NAME
  click LABEL       click the button (or link) whose label is LABEL
  show              print the address and the text of the page

Every step prints one line; on failure the page's address and text follow. Exit status: 0 all
steps done, 1 a step failed, 2 usage, 3 the browser could not be started.
"""

import argparse
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-dev-shm-usage",
    "--no-proxy-server",
    # Stations in the lab have no DNS and the gateway answers nothing on 443: an automatic
    # upgrade of http:// to https:// would only wait for a timeout.
    "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,MediaRouter",
    "--remote-debugging-pipe",
]


class BrowserError(Exception):
    pass


class Chromium:
    """One browser process and one tab, spoken to as JSON messages ended by NUL bytes on the
    descriptors 3 (to the browser) and 4 (from it)."""

    def __init__(self, path, extra_flags):
        self.profile = tempfile.mkdtemp(prefix="qm-chromium-")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # Out of the way of 3 and 4, where the child needs them.
        child_in = fcntl.fcntl(to_r, fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_r)
        os.close(from_w)

        def in_child():
            os.setsid()
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        argv = [path] + CHROMIUM_FLAGS + extra_flags + [
            "--user-data-dir=" + self.profile, "about:blank"]
        try:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                         stderr=self.log, close_fds=False, preexec_fn=in_child)
        finally:
            os.close(child_in)
            os.close(child_out)
        self.to_browser = to_w
        self.from_browser = from_r
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def log_tail(self):
        try:
            with open(os.path.join(self.profile, "chromium.log"), "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    def call(self, method, params=None, deadline=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = deadline or time.monotonic() + 10
        while True:
            reply = self.read_message(deadline)
            if reply.get("id") != self.next_id:
                continue  # events and late answers
            if "error" in reply:
                raise BrowserError(f"{method}: {reply['error'].get('message')}")
            return reply.get("result", {})

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise BrowserError("the browser went away:\n" + self.log_tail())
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def open_tab(self):
        deadline = time.monotonic() + 20
        target = self.call("Target.createTarget", {"url": "about:blank"}, deadline, False)
        attached = self.call("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, deadline, False)
        self.session = attached["sessionId"]
        self.call("Page.enable", deadline=deadline)

    def evaluate(self, expression):
        """The value of a script in the page, or None while the page is changing."""
        try:
            result = self.call("Runtime.evaluate",
                               {"expression": expression, "returnByValue": True},
                               time.monotonic() + 3)
        except BrowserError as e:
            if "did not answer" in str(e) or "went away" in str(e):
                raise
            return None
        if "exceptionDetails" in result:
            return None
        return result.get("result", {}).get("value")

    def address(self):
        return self.evaluate("document.location.href") or ""

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""


def matches_url(address, pattern):
    if pattern.endswith("*"):
        return address.startswith(pattern[:-1])
    return address == pattern


def until(deadline, check):
    while True:
        if check():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


ARITY = {"open": 1, "wait-text": 1, "wait-url": 1, "fill": 2, "click": 1, "show": 0}


def run_steps(browser, steps, timeout):
    i = 0
    while i < len(steps):
        step = steps[i]
        if step not in ARITY:
            raise BrowserError(f"unknown step '{step}'")
        if i + ARITY[step] >= len(steps):
            raise BrowserError(f"step '{step}' needs {ARITY[step]} argument(s)")
        args = steps[i + 1:i + 1 + ARITY[step]]
        i += 1 + ARITY[step]
        deadline = time.monotonic() + timeout
        started = time.monotonic()
        if step == "open":
            browser.call("Page.navigate", {"url": args[0]}, deadline)
            ok = True
        elif step == "wait-text":
            ok = until(deadline, lambda: args[0] in browser.text())
        elif step == "wait-url":
            ok = until(deadline, lambda: matches_url(browser.address(), args[0]))
        elif step == "fill":
            script = ("(function(){var f=document.getElementsByName(%s);"
                      "if(!f.length)return false;f[0].value=%s;return true;})()"
                      % (json.dumps(args[0]), json.dumps(args[1])))
            ok = until(deadline, lambda: browser.evaluate(script) is True)
        elif step == "click":
            script = ("(function(){var l=%s;var all=document.querySelectorAll("
                      "'input[type=submit],input[type=button],button,a');"
                      "for(var i=0;i<all.length;i++){var e=all[i];"
                      "var t=(e.value||e.textContent||'').trim();"
                      "if(t===l){e.click();return true;}}return false;})()"
                      % json.dumps(args[0]))
            ok = until(deadline, lambda: browser.evaluate(script) is True)
        else:
            print(f"show: {browser.address()}\n{browser.text()}", flush=True)
            ok = True
        took = time.monotonic() - started
        print(f"{step} {' '.join(args)}: {'ok' if ok else 'FAILED'} ({took:.2f} s)", flush=True)
        if not ok:
            raise BrowserError(f"step '{step} {' '.join(args)}' did not come true;\n"
                               f"address: {browser.address()}\ntext:\n{browser.text()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timeout", type=float, default=15, help="seconds per step")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    parser.add_argument("--flag", action="append", default=[], help="extra Chromium flag")
    parser.add_argument("steps", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if not options.steps:
        parser.print_usage()
        return 2
    if not os.access(options.chromium, os.X_OK):
        print(f"no browser at {options.chromium}", file=sys.stderr)
        return 3
    try:
        browser = Chromium(options.chromium, options.flag)
    except OSError as e:
        print(f"cannot start {options.chromium}: {e}", file=sys.stderr)
        return 3
    try:
        try:
            browser.open_tab()
        except BrowserError as e:
            print(f"browser did not start: {e}", file=sys.stderr)
            return 3
        run_steps(browser, options.steps, options.timeout)
        return 0
    except BrowserError as e:
        print(str(e), file=sys.stderr)
        return 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
