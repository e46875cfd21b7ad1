"""Headless chromium over the DevTools pipe, and `velth serve` as a child.

Chromium reads commands on fd 3 and writes answers and events on fd 4, each
a JSON text ended by a NUL byte; no outside module is needed.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def find_chromium():
    for name in ("chromium-headless-shell", "chrome-headless-shell", "chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Failed(Exception):
    pass


class Server:
    """`velth serve` of one program on a free loopback port."""

    def __init__(self, velth, source, env=None):
        self.dir = tempfile.mkdtemp(prefix="velth-client-")
        self.path = os.path.join(self.dir, "app.vl")
        with open(self.path, "w") as f:
            f.write(source)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.log = open(os.path.join(self.dir, "log.txt"), "w+")
        self.proc = subprocess.Popen([velth, "serve", self.path, "--local", "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=self.log, env=full_env, text=True)
        line = self.proc.stdout.readline()
        marker = "http://127.0.0.1:"
        if marker not in line:
            self.close()
            raise Failed("velth serve did not start: " + line + self.errors())
        port = line.split(marker, 1)[1].split("/", 1)[0]
        self.url = "http://127.0.0.1:" + port + "/"

    def errors(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def rewrite(self, source):
        with open(self.path, "w") as f:
            f.write(source)
        # The stamp is read from the file; make sure its time moves.
        later = time.time() + 2
        os.utime(self.path, (later, later))

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Browser:
    def __init__(self, width=1000, height=800, flags=()):
        exe = find_chromium()
        if not exe:
            raise Failed("no chromium")
        self.profile = tempfile.mkdtemp(prefix="velth-cdp-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe", "--no-first-run",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height)] + list(flags) +
            ["about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False,
            preexec_fn=wire)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.answers = {}
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        targets = self.call("Target.getTargets")["targetInfos"]
        page = [t for t in targets if t["type"] == "page"][0]
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.send(domain + ".enable")
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)
        # What a page does wrong: script errors and refused content (CSP).
        self.send("Page.addScriptToEvaluateOnNewDocument", source=(
            "window.__faults=[];window.addEventListener('error',function(e){__faults.push('error: '+e.message)});"
            "document.addEventListener('securitypolicyviolation',function(e){__faults.push('csp: '+e.violatedDirective)});"))

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self.from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.cond:
                    self.answers[-1] = None
                    self.cond.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw.decode("utf-8"))
                with self.cond:
                    if "id" in msg:
                        self.answers[msg["id"]] = msg
                    else:
                        self.events.append(msg)
                    self.cond.notify_all()

    def call(self, method, session=True, timeout=60, **params):
        self.next_id += 1
        mid = self.next_id
        msg = {"id": mid, "method": method, "params": params}
        if session and getattr(self, "session", None):
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        end = time.time() + timeout
        with self.cond:
            while mid not in self.answers:
                if -1 in self.answers:
                    raise Failed("chromium went away")
                left = end - time.time()
                if left <= 0:
                    raise Failed("no answer to " + method)
                self.cond.wait(left)
            msg = self.answers.pop(mid)
        if "error" in msg:
            raise Failed(method + ": " + json.dumps(msg["error"]))
        return msg.get("result", {})

    def send(self, method, **params):
        return self.call(method, **params)

    def js(self, expression, timeout=60):
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True,
                      userGesture=True, timeout=timeout * 1000)
        if "exceptionDetails" in r:
            raise Failed("script failed: " + json.dumps(r["exceptionDetails"])[:600] + "\n" + expression[:200])
        return r["result"].get("value")

    def wait(self, expression, timeout=20, what=None):
        """Polls until the expression is truthy; gives its value."""
        end = time.time() + timeout
        while True:
            try:
                v = self.js(expression)
            except Failed as e:
                # A poll that meets the page mid-reload asks again.
                if "Inspected target navigated or closed" not in str(e):
                    raise
                v = None
            if v:
                return v
            if time.time() > end:
                raise Failed("timed out waiting for " + (what or expression))
            time.sleep(0.05)

    def open(self, url):
        self.events_of("Page.loadEventFired", clear=True)
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def events_of(self, method, clear=False):
        with self.cond:
            found = [e for e in self.events if e.get("method") == method]
            if clear:
                self.events = [e for e in self.events if e.get("method") != method]
        return found

    def wait_event(self, method, timeout=30):
        end = time.time() + timeout
        with self.cond:
            while True:
                for i, e in enumerate(self.events):
                    if e.get("method") == method:
                        return self.events.pop(i)
                left = end - time.time()
                if left <= 0:
                    raise Failed("no " + method)
                self.cond.wait(left)

    def posts(self):
        """The bodies of the POSTs the page sent so far, in order."""
        out = []
        for e in self.events_of("Network.requestWillBeSent"):
            req = e["params"]["request"]
            if req.get("method") == "POST":
                out.append(req.get("postData", ""))
        return out

    def faults(self):
        found = self.js("window.__faults||[]")
        for e in self.events_of("Runtime.exceptionThrown"):
            found.append("exception: " + e["params"]["exceptionDetails"].get("text", ""))
        for e in self.events_of("Log.entryAdded"):
            entry = e["params"]["entry"]
            if entry.get("level") == "error" and entry.get("source") in ("security", "violation", "javascript"):
                found.append("log: " + entry.get("text", ""))
        return found

    def mouse(self, kind, x, y, button="left", buttons=1, **more):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, buttons=buttons,
                  clickCount=1, **more)

    def click(self, x, y):
        self.mouse("mousePressed", x, y)
        self.mouse("mouseReleased", x, y, buttons=0)

    def click_on(self, selector):
        box = self.js("(function(){var e=document.querySelector(%s);if(!e)return null;var r=e.getBoundingClientRect();if(r.top<0||r.bottom>innerHeight||r.left<0||r.right>innerWidth)e.scrollIntoView({block:'center'});"
                      "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2]})()" % json.dumps(selector))
        if not box:
            raise Failed("nothing matches " + selector)
        self.click(box[0], box[1])

    def key(self, kind, key, code, vk, modifiers=0, text=None, repeat=False):
        params = dict(type=kind, key=key, code=code, windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk,
                      modifiers=modifiers, autoRepeat=repeat)
        if text is not None:
            params["text"] = text
            params["unmodifiedText"] = text.lower()
        self.call("Input.dispatchKeyEvent", **params)

    def type_text(self, text):
        self.call("Input.insertText", text=text)

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Failed:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        shutil.rmtree(self.profile, ignore_errors=True)
