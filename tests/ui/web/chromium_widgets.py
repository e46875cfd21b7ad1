# Reads widget HTML back the way browsers do and says what is off.
#
#   chromium_widgets.py CASES.json
#
# CASES.json: {"cases": [{"name", "hostile", "benign", "tokens": [[shown,
# benign], ...]}], "page": text, "hostile_page": text}; every text is Base64
# of UTF-8 bytes.
# Each case is one widget written twice: with hostile texts and with a
# plain token in the same places. Both are parsed by python's html.parser
# and by chromium's DOMParser (headless chromium, driven over the DevTools
# protocol on a pipe). The hostile form must add no element, attribute or
# comment to the plain one's, have as many elements, and show each hostile
# text whole exactly where the plain token shows. The page (the full widget
# page with the pane client) is served on loopback and loaded; its element
# count must equal the sum of the cases' and no console error may appear;
# so must the same page of the hostile forms.
#
# Output: one line per case, "NAME ok" or "NAME problem: ...", then
# "page ok" or "page problem: ...", and the same for "hostile-page". Exit 0 unless chromium could not be run
# (exit 3, with the reason on stderr).
import base64
import fcntl
import html.parser
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def text(b64):
    return base64.b64decode(b64).decode("utf-8")


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.strings = set(), set(), []
        self.elements = self.comments = 0

    def handle_starttag(self, tag, attrs):
        self.elements += 1
        self.tags.add(tag)
        for name, value in attrs:
            self.attrs.add(name)
            if value is not None:
                self.strings.append(value)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_data(self, data):
        self.strings.append(data)

    def handle_comment(self, data):
        self.comments += 1


def parser_view(markup):
    r = Reader()
    r.feed(markup)
    r.close()
    # Adjacent texts (a text broken by a character reference) read as one.
    return {"tags": r.tags, "attrs": r.attrs, "strings": r.strings, "elements": r.elements,
            "comments": r.comments}


# What DOMParser makes of each fragment: the same view as parser_view.
DOM_VIEW = r"""
(function (cases) {
  function view(markup) {
    var doc = new DOMParser().parseFromString("<!doctype html><html><head></head><body>" + markup +
                                              "</body></html>", "text/html");
    var tags = {}, attrs = {}, strings = [], comments = 0, elements = 0;
    var walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT |
                                    NodeFilter.SHOW_COMMENT);
    for (var n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.nodeType === 1) {
        elements++;
        tags[n.localName] = 1;
        for (var i = 0; i < n.attributes.length; i++) {
          attrs[n.attributes[i].name] = 1;
          strings.push(n.attributes[i].value);
        }
      } else if (n.nodeType === 3) {
        strings.push(n.data);
      } else {
        comments++;
      }
    }
    return {tags: Object.keys(tags), attrs: Object.keys(attrs), strings: strings, elements: elements,
            comments: comments};
  }
  return cases.map(function (c) { return {hostile: view(c[0]), benign: view(c[1])}; });
})
"""


class DevTools:
    """Headless chromium with the DevTools protocol on fds 3 and 4."""

    def __init__(self, exe, profile):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def wire():
            # Out of the way first, so neither end already sits on 3 or 4.
            a = fcntl.fcntl(to_chrome_r, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(from_chrome_w, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--no-first-run", "about:blank"],
            preexec_fn=wire, close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_chrome)
        os.close(self.from_chrome)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("chromium did not answer")
            ready, _, _ = select.select([self.from_chrome], [], [], left)
            if ready:
                chunk = os.read(self.from_chrome, 1 << 20)
                if not chunk:
                    raise EOFError("chromium closed the pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=120):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_chrome, data):]
        deadline = time.monotonic() + timeout
        while True:
            m = self.read_message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, method, timeout=60):
        deadline = time.monotonic() + timeout
        for i, m in enumerate(self.events):
            if m.get("method") == method:
                return self.events.pop(i)
        while True:
            m = self.read_message(deadline)
            if m.get("method") == method:
                return m
            self.events.append(m)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self.read_message(deadline))
        except TimeoutError:
            pass

    def page(self):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        return self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, session, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True}, session)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + json.dumps(r["exceptionDetails"])[:400])
        return r["result"].get("value")


def compare(name, hostile, benign, tokens):
    """Problems of one view pair (from html.parser or from DOMParser)."""
    problems = []
    for tag in sorted(set(hostile["tags"]) - set(benign["tags"])):
        problems.append("%s: element <%s> beyond the expected set" % (name, tag))
    for attr in sorted(set(hostile["attrs"]) - set(benign["attrs"])):
        problems.append("%s: attribute %s beyond the expected set" % (name, attr))
    if hostile["comments"] != benign["comments"]:
        problems.append("%s: %d comments, expected %d" % (name, hostile["comments"], benign["comments"]))
    if hostile["elements"] != benign["elements"]:
        problems.append("%s: %d elements, expected %d" % (name, hostile["elements"], benign["elements"]))
    shown_anywhere = 0
    for shown, token in tokens:
        want = sum(s.count(token) for s in benign["strings"])
        got = sum(s.count(shown) for s in hostile["strings"])
        shown_anywhere += want
        if got != want:
            problems.append("%s: %r shown whole %d times, expected %d" % (name, shown[:40], got, want))
    if not shown_anywhere:
        problems.append("%s: no planted text is shown at all" % name)
    return problems


class Site(http.server.BaseHTTPRequestHandler):
    page = b""
    bare = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        if "text/event-stream" in self.headers.get("Accept", ""):
            # An update stream that stays quiet while the page is looked at.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(b": quiet\n\n")
            self.wfile.flush()
            time.sleep(8)
            return
        body = {"/": Site.page, "/bare": Site.bare}.get(self.path, b"")
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def console_problems(events):
    problems = []
    for m in events:
        method, p = m.get("method"), m.get("params", {})
        if method == "Runtime.exceptionThrown":
            d = p.get("exceptionDetails", {})
            problems.append("page: exception " + (d.get("exception", {}).get("description") or d.get("text", ""))[:200])
        elif method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
            args = " ".join(str(a.get("value", a.get("description", ""))) for a in p.get("args", []))
            problems.append("page: console " + p["type"] + " " + args[:200])
        elif method == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
            e = p["entry"]
            problems.append("page: log error " + e.get("text", "")[:200] + " " + e.get("url", "")[:80])
    return problems


def main():
    plan = json.load(open(sys.argv[1]))
    exe = shutil.which("chromium-headless-shell") or shutil.which("chromium")
    if not exe:
        print("no chromium", file=sys.stderr)
        return 3
    cases = []
    lines = []
    for c in plan["cases"]:
        try:
            cases.append((c["name"], text(c["hostile"]), text(c["benign"]),
                          [(text(s), text(t)) for s, t in c["tokens"]]))
        except UnicodeDecodeError as e:
            lines.append("%s problem: the markup is not UTF-8 (%s)" % (c["name"], e))
    profile = tempfile.mkdtemp(prefix="whtml-c-chromium-")
    try:
        chrome = DevTools(exe, profile)
    except OSError as e:
        print("chromium did not start: %s" % e, file=sys.stderr)
        return 3
    try:
        session = chrome.page()
        views = chrome.evaluate(session, DOM_VIEW + "(" + json.dumps([[h, b] for _, h, b, _ in cases]) + ")")
        for (name, hostile, benign, tokens), dom in zip(cases, views):
            problems = compare("html.parser", parser_view(hostile), parser_view(benign), tokens)
            problems += compare("DOMParser", dom["hostile"], dom["benign"], tokens)
            lines.append(name + (" ok" if not problems else " problem: " + "; ".join(problems)))

        # The page of every kind, served as the web server would, with the
        # pane client running on it: once plain, once with the hostile texts.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        site = "http://127.0.0.1:%d/" % server.server_address[1]
        for name, key, form in (("page", "page", "benign"), ("hostile-page", "hostile_page", "hostile")):
            if key not in plan:
                continue
            Site.page = text(plan[key]).encode()
            # The same page without its scripts: what the parser alone builds.
            Site.bare = Site.page[:Site.page.rfind(b"<script>")] + b"</body></html>"
            want = sum(dom[form]["elements"] for dom in views)
            page = chrome.page()
            chrome.events = []
            for domain in ("Runtime", "Log", "Page"):
                chrome.send(domain + ".enable", session=page)
            chrome.send("Page.navigate", {"url": site + "bare"}, page)
            chrome.wait_event("Page.loadEventFired")
            count = chrome.evaluate(page, "document.querySelectorAll('#app *').length")
            chrome.send("Page.navigate", {"url": site}, page)
            chrome.wait_event("Page.loadEventFired")
            chrome.drain(1.5)
            problems = [p.replace("page:", name + ":", 1) for p in console_problems(chrome.events)]
            if count != want:
                problems.append("%s: %s elements under #app, expected %d" % (name, count, want))
            if not chrome.evaluate(page, "typeof velthPane === 'function'"):
                problems.append("%s: the pane client did not load" % name)
            lines.append(name + (" ok" if not problems else " problem: " + "; ".join(problems)))
        server.shutdown()
    except (OSError, EOFError, TimeoutError, RuntimeError) as e:
        print("chromium failed: %s" % e, file=sys.stderr)
        return 3
    finally:
        chrome.close()
        shutil.rmtree(profile, ignore_errors=True)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
