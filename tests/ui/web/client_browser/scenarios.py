"""The browser pane client in headless chromium against `velth serve`.

python3 scenarios.py VELTH NAME runs one scenario: exit 0 when it holds,
77 with the reason on the last line when it cannot run here (no chromium, a
widget kind the renderer does not write yet), 1 with what went wrong.
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser, Failed, Server, find_chromium  # noqa: E402


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def q(text):
    """A velth string literal."""
    return json.dumps(text)


def fnv_action(path, description):
    """The stable action id the renderer gives a widget at that path."""
    h = 0xcbf29ce484222325
    for b in (path + "|" + description).encode():
        h ^= b
        h = (h * 0x100000001b3) & 0xffffffffffffffff
    return "a" + "".join("0123456789abcdef"[(h >> (4 * i)) & 15] for i in range(12))


class Page:
    """One served program open in one browser tab."""

    def __init__(self, velth, source, width=1000, height=800, flags=(), env=None):
        self.server = Server(velth, source, env)
        try:
            self.b = Browser(width, height, flags)
        except Exception:
            self.server.close()
            raise
        self.b.open(self.server.url)

    def close(self):
        faults = []
        try:
            faults = self.b.faults()
        finally:
            self.b.close()
            self.server.close()
        return faults

    def widget_page(self):
        """Skips when the server did not serve a widget pane."""
        if not self.b.js("!!document.getElementById('app')"):
            raise Skip("the server does not serve widget panes yet: " +
                       (self.b.js("document.body.innerText.slice(0,200)") or "") + self.server.errors()[-300:])
        errs = self.b.js("document.body.innerText")
        if "has no web rendering" in self.server.errors():
            raise Skip("a widget kind is not rendered yet: " + self.server.errors()[-300:])
        return errs

    def need(self, selector, why):
        if not self.b.js("!!document.querySelector(%s)" % q(selector)):
            raise Skip(why + " (no " + selector + " in the page)")


def with_page(velth, source, body, **kw):
    page = Page(velth, source, **kw)
    try:
        body(page)
    except BaseException:
        page.close()
        raise
    faults = page.close()
    check(not faults, "the page had faults: " + "; ".join(faults))


def read_log(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def wait_log(path, count, timeout=20):
    end = time.time() + timeout
    while True:
        lines = read_log(path)
        if len(lines) >= count or time.time() > end:
            return lines
        time.sleep(0.05)


# ---- canvas page --------------------------------------------------------

def canvas(velth):
    log = tempfile.mktemp(prefix="velth-canvas-log-")
    source = """
let log = %s
let p = create_pane({title: "cv", width: 200, height: 100, on_draw: fn(c) { canvas_clear(c, "#223344") }, on_event: fn(e) {
  append_file(log, e.type + "|" + str(e.x ?? "") + "|" + str(e.y ?? "") + "|" + str(e.button ?? "") + "|" + str(e.key ?? "") + "|" + str(e.shift ?? "") + "|" + str(e.text ?? "") + "\\n")
}})
run_panes()
""" % q(log)

    def body(page):
        b = page.b
        check(b.js("!!document.getElementById('cv')"), "a canvas page")
        box = b.js("(function(){var r=document.getElementById('cv').getBoundingClientRect();return [r.left,r.top,r.width,r.height]})()")
        sx, sy = box[2] / 200.0, box[3] / 100.0
        at = lambda x, y: (box[0] + x * sx, box[1] + y * sy)
        b.mouse("mouseMoved", *at(20, 20), button="none", buttons=0)
        b.mouse("mousePressed", *at(10, 20))
        b.mouse("mouseMoved", *at(30, 40))
        b.mouse("mouseReleased", *at(50, 60), buttons=0)
        lines = wait_log(log, 4)
        check(lines[:4] == ["mouse_down|10|20|left|||", "mouse_move|30|40||||", "mouse_up|50|60|left|||",
                            "click|50|60|left|||"],
              "a drag gives down, move while held, up and the click, and a plain move nothing: %r" % lines)
        b.key("rawKeyDown", "Shift", "ShiftLeft", 16, modifiers=8)
        b.key("keyDown", "A", "KeyA", 65, modifiers=8, text="A")
        b.key("keyUp", "A", "KeyA", 65, modifiers=8)
        b.key("keyUp", "Shift", "ShiftLeft", 16)
        lines = wait_log(log, 7)
        check(lines[4:7] == ["key||||a|true|", "text||||||A", "key_up||||a||"],
              "shift+A gives key a with shift, text A, key_up a: %r" % lines[4:])

    try:
        with_page(velth, source, body)
    finally:
        if os.path.exists(log):
            os.remove(log)


SCENARIOS = {
    "canvas": canvas,
}


def main():
    velth, name = sys.argv[1], sys.argv[2]
    if not find_chromium():
        print("needs chromium")
        return 77
    if name not in SCENARIOS:
        print("not written yet: " + name)
        return 77
    try:
        SCENARIOS[name](velth)
    except Skip as s:
        print(str(s))
        return 77
    except Failed as f:
        print("FAILED: " + str(f))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
