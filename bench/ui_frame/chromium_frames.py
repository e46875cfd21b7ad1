"""Headless chromium as the peer of bench_ui_frame: 300 frames, each
replacing 1,000 rows (a text, a badge and a button) as HTML, then forcing
layout and a paint; prints the mean and p99 frame time in milliseconds.
The DevTools protocol is spoken over a small websocket client written here."""
import base64, json, os, socket, subprocess, sys, tempfile, time, urllib.request

PAGE_JS = r"""
(async () => {
  const root = document.getElementById('root');
  const times = [];
  const paint = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  for (let f = 0; f < 305; f++) {
    const t0 = performance.now();
    let html = '';
    for (let i = 0; i < 1000; i++)
      html += '<div class="row"><span>Row ' + i + ' of frame ' + f + '</span><span class="badge">' + (i % 7) +
              '</span><button>Open</button></div>';
    root.innerHTML = html;
    root.offsetHeight;  // layout now
    await paint();
    // Building, layout and the paint that follows; the frame-rate limit is
    // off, so the next frame slot is not waited for.
    if (f >= 5) times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return JSON.stringify([mean, times[Math.floor(0.99 * (times.length - 1))]]);
})()
"""

HTML = """<!doctype html><html><head><style>
body { font: 14px sans-serif; margin: 16px; background: #111; color: #ddd }
.row { display: flex; gap: 10px; align-items: center; padding: 4px 0 }
.badge { background: #345; border-radius: 8px; padding: 0 6px }
button { padding: 4px 12px }
</style></head><body><div id="root"></div></body></html>"""


class Socket:
    def __init__(self, url):
        rest = url.split("://", 1)[1]
        host, path = rest.split("/", 1)
        h, p = host.split(":")
        self.s = socket.create_connection((h, int(p)))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise SystemExit("ui_frame: chromium refused the websocket: %r" % head[:80])
        self.id = 0

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                raise SystemExit("ui_frame: chromium closed the socket")
            out += chunk
        return out

    def send(self, method, params=None):
        self.id += 1
        data = json.dumps({"id": self.id, "method": method, "params": params or {}}).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        while True:
            msg = json.loads(self.frame())
            if msg.get("id") == self.id:
                if "error" in msg:
                    raise SystemExit("ui_frame: %s: %s" % (method, msg["error"]))
                return msg.get("result", {})

    def frame(self):
        out = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 127
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            out += self._read(n)
            if b0 & 0x80:
                return out


def main():
    chromium = sys.argv[1]
    profile = tempfile.mkdtemp()
    page = os.path.join(profile, "rows.html")
    with open(page, "w") as f:
        f.write(HTML)
    port = 9333 + os.getpid() % 500
    proc = subprocess.Popen([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-frame-rate-limit",
                             "--disable-gpu-vsync", "--user-data-dir=" + profile,
                             "--remote-debugging-port=%d" % port, "--window-size=1280,800", "file://" + page],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        targets = None
        for _ in range(200):
            try:
                targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
                if any(t.get("type") == "page" for t in targets):
                    break
            except OSError:
                pass
            time.sleep(0.05)
        url = next(t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page")
        ws = Socket(url)
        for _ in range(200):
            try:
                ready = ws.send("Runtime.evaluate", {"expression": "document.getElementById('root') !== null",
                                                     "returnByValue": True})
                if ready.get("result", {}).get("value") is True:
                    break
            except SystemExit:
                pass
            time.sleep(0.05)
        r = ws.send("Runtime.evaluate", {"expression": PAGE_JS, "awaitPromise": True,
                                         "returnByValue": True})
        if "exceptionDetails" in r:
            raise SystemExit("ui_frame: the page failed: %s" % r["exceptionDetails"])
        mean, p99 = json.loads(r["result"]["value"])
        print("%.3f %.3f" % (mean, p99))
    finally:
        proc.terminate()
        proc.wait()


main()
