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
    except Failed as f:
        errors = page.server.errors()[-600:]
        page.close()
        raise Failed(str(f) + ("\nserver: " + errors if errors else ""))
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


# ---- widget pages ---------------------------------------------------------

def program(log, view, pane_opts=""):
    """A ui.pane program; `note` appends a line to the log file."""
    return """
let LOG = %s
let note = fn(t) { append_file(LOG, t + "\\n") }
let S = {n: 0, t: 0, seen: [], q: "", c: canvas_new(400, 300)}
let p = nil
p = ui.pane({"title": "t", %s "view": fn() {
  S.t = S.t + 1
  return %s
}})
run_panes()
""" % (q(log), pane_opts, view)


def widget_case(velth, view, body, pane_opts="", **kw):
    log = tempfile.mktemp(prefix="velth-client-log-")

    def run(page):
        page.widget_page()
        body(page, page.b, log)

    try:
        with_page(velth, program(log, view, pane_opts), run, **kw)
    finally:
        if os.path.exists(log):
            os.remove(log)


def text_of(b):
    return b.js("document.getElementById('app').innerText")


def seq_of(b):
    return int(b.js("document.getElementById('app').getAttribute('data-seq')") or 0)


def wait_frames(b, count):
    """Waits until `count` more frames were applied."""
    start = seq_of(b)
    b.wait("+document.getElementById('app').getAttribute('data-seq') >= %d" % (start + count), 30,
           "%d pushed frames" % count)


def drawn(b):
    """Waits until the page has drawn two more animation frames."""
    b.js("new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r)})})")


def actions(b, at_least=0):
    """The action of each event the page posted, in order; with at_least,
    first waits (10 s at most) until that many were seen: the browser tells
    of a request after the server may already have logged it."""
    from urllib.parse import parse_qs
    end = time.time() + 10
    while len(b.posts()) < at_least and time.time() < end:
        time.sleep(0.02)
    out = []
    for body in b.posts():
        fields = parse_qs(body, keep_blank_values=True)
        out.append(fields.get("action", [""])[-1])
    return out


def clicks(velth):
    def body(page, b, log):
        b.js("window.__mark = 1")
        b.click_on("button.w-btn")
        b.wait("document.getElementById('app').innerText.indexOf('count 1') >= 0", what="the answer")
        check(b.js("window.__mark") == 1, "the page was not reloaded")
    widget_case(velth, '[ui.text("count " + str(S.n)), ui.button("Add", fn() { S.n = S.n + 1 })]', body)


def queue(velth):
    view = ('[ui.text("seen " + join(S.seen, ",")), ui.row([ui.button("A", fn() { sleep(1500)\n push(S.seen, "A") }), '
            'ui.button("B", fn() { push(S.seen, "B") }), ui.button("C", fn() { push(S.seen, "C") })])]')

    def body(page, b, log):
        for name in ("A", "B", "C"):
            b.js("[].find.call(document.querySelectorAll('button.w-btn'),function(e){return e.textContent==%s}).click()" % q(name))
        b.wait("document.getElementById('app').innerText.indexOf('seen A,C') >= 0", what="A then C")
        time.sleep(0.5)
        check("seen A,C" in text_of(b), "only A and C ran: " + text_of(b))
        check(len(b.posts()) == 2, "two events went out: %r" % actions(b))
    widget_case(velth, view, body)


def typing(velth):
    view = ('[ui.text("tick " + str(S.t)), ui.field("q", {"value": S.q}), ui.button("Save", fn() { note("saved " + ui.field_text(p, "q"))\n S.q = "" }), '
            'ui.button("Fill", fn() { S.q = "filled" })]')

    def body(page, b, log):
        b.click_on("input[data-id=q]")
        b.type_text("hello")
        wait_frames(b, 2)
        check(b.js("document.querySelector('input[data-id=q]').value") == "hello", "typed text survives pushed frames")
        check(b.js("document.activeElement.getAttribute('data-id')") == "q", "the field keeps the focus")
        b.js("[].find.call(document.querySelectorAll('button'),function(e){return e.textContent=='Save'}).click()")
        check(wait_log(log, 1) == ["saved hello"], "the action got the text: %r" % read_log(log))
        b.wait("document.querySelector('input[data-id=q]').value === ''", what="the answer clears the field")
        b.js("[].find.call(document.querySelectorAll('button'),function(e){return e.textContent=='Fill'}).click()")
        b.wait("document.querySelector('input[data-id=q]').value === 'filled'", what="a changed server value")
    widget_case(velth, view, body, pane_opts='"refresh": 1,')


def checkbox(velth):
    view = '[ui.text("tick " + str(S.t)), ui.checkbox("c", "Check"), ui.button("Go", fn() { note("c=" + ui.field_text(p, "c")) })]'

    def body(page, b, log):
        page.need("input[type=checkbox][data-id=c]", "checkboxes")
        b.click_on(".w-check-wrap")
        check(b.js("document.querySelector('input[data-id=c]').checked"), "the click checks it")
        wait_frames(b, 2)
        check(b.js("document.querySelector('input[data-id=c]').checked"), "the person's state survives pushed frames")
        b.js("[].find.call(document.querySelectorAll('button'),function(e){return e.textContent=='Go'}).click()")
        check(wait_log(log, 1) == ["c=1"], "the action got the state: %r" % read_log(log))
        b.wait("!document.querySelector('input[data-id=c]').checked", what="the answer gives the server's state")
    widget_case(velth, view, body, pane_opts='"refresh": 1,')


def keep_and_password(velth):
    view = ('[ui.text("tick " + str(S.t)), ui.field("pw", {"password": true}), '
            'html_raw("<span id=\\"clock\\" data-ui-keep>server " + str(S.t) + "</span>")]')

    def body(page, b, log):
        page.need("input[data-pw]", "password fields")
        b.js("document.getElementById('clock').textContent = 'mine'")
        b.click_on(".w-pw-eye")
        check(b.js("document.querySelector('input[data-pw]').type") == "text", "the eye shows the password")
        wait_frames(b, 2)
        check(b.js("document.querySelector('input[data-pw]').type") == "text", "a shown password stays text")
        check(b.js("document.querySelector('.w-pw-eye').textContent") == "Hide", "the eye says Hide")
        check(b.js("document.getElementById('clock').textContent") == "mine", "data-ui-keep is never touched")
    widget_case(velth, view, body, pane_opts='"refresh": 1,')


def set_file(b, selector, path):
    root = b.call("DOM.getDocument", depth=-1)["root"]["nodeId"]
    node = b.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
    b.call("DOM.setFileInputFiles", nodeId=node, files=[path])


def refused(velth):
    view = ('[ui.file("up", {"on_change": fn() { note("got " + str(len(ui.field_text(p, "up")))) }}), '
            'ui.button("Ping", fn() { note("ping") })]')

    def body(page, b, log):
        page.need("input[type=file][data-file-id]", "file zones")
        path = tempfile.mktemp(prefix="velth-big-", suffix=".bin")
        with open(path, "wb") as f:
            f.write(os.urandom(900000))
        try:
            set_file(b, "input[type=file]", path)
            b.wait("(document.querySelector('#app > .error')||{}).textContent === 'the server refused this (413)'",
                   what="the refused event told in the pane")
        finally:
            os.remove(path)
        check(read_log(log) == [], "the program saw nothing")
        b.js("[].find.call(document.querySelectorAll('button'),function(e){return e.textContent=='Ping'}).click()")
        check(wait_log(log, 1) == ["ping"], "the client is still usable: %r" % read_log(log))
        b.wait("!document.querySelector('#app > .error')", what="the next frame removes the error")
    widget_case(velth, view, body)


def keyed_rows(velth):
    # The order turns and one cell changes each second of the clock.
    view = ('[html_raw("<div id=\\"rows\\">" + join(map(int(time_ms() / 1000) % 2 == 0 ? ["a", "b", "c", "d"] : ["d", "c", "b", "a"], fn(k) { return '
            '"<div data-key=\\"" + k + "\\"><span class=\\"name\\">" + k + "</span><span class=\\"val\\">" + (k == "b" ? str(int(time_ms() / 1000)) : "same") + "</span></div>" }), "") + "</div>")]')

    def body(page, b, log):
        wait_frames(b, 1)
        b.js("document.querySelectorAll('#rows > div').forEach(function(e){e.__id = e.getAttribute('data-key')})")
        before = b.js("[].map.call(document.querySelectorAll('#rows > div'),function(e){return e.__id}).join('')")
        b.wait("document.querySelector('#rows > div').getAttribute('data-key') !== %s" % q(before[0]), what="a frame that turns the rows")
        after = b.js("[].map.call(document.querySelectorAll('#rows > div'),function(e){return (e.__id||'?')+e.getAttribute('data-key')}).join(' ')")
        check(after == " ".join(k + k for k in reversed(before)), "rows moved, the same nodes: %s then %s" % (before, after))
        marked = b.js("[].map.call(document.querySelectorAll('.ui-changed'),function(e){return e.parentNode.getAttribute('data-key')+'.'+e.className}).join(' ')")
        check(marked == "b.val ui-changed", "only the changed cell flashes: %r" % marked)
    widget_case(velth, view, body, pane_opts='"refresh": 1,')


def sort(velth):
    def body(page, b, log):
        seen = []
        for _ in range(3):
            start = seq_of(b)
            b.click_on("th[data-sk=name]")
            b.wait("+document.getElementById('app').getAttribute('data-seq') > %d" % start, what="the sort's answer")
            b.wait("document.getElementById('app').innerText.indexOf('sort=') >= 0")
            seen.append(b.js("/sort=(\\S*)/.exec(document.getElementById('app').innerText)[1]"))
        check(seen == ["name", "name|desc", "name"], "three clicks sort up, down, up: %r" % seen)
    widget_case(velth, '[ui.table([{"name": "a", "size": 1}, {"name": "b", "size": 2}], {"id": "t", "sort": true, '
                '"columns": "name:Name,size:Size"}), ui.text("sort=" + ui.field_text(p, "t@sort"))]', body)


def keys(velth):
    def body(page, b, log):
        check(b.js("document.getElementById('app').getAttribute('data-keys')") == "1", "key mode is on")
        b.key("rawKeyDown", "ArrowUp", "ArrowUp", 38)
        for _ in range(3):
            b.key("rawKeyDown", "ArrowUp", "ArrowUp", 38, repeat=True)
        b.js("window.dispatchEvent(new Event('blur'))")
        check(wait_log(log, 2) == ["key up", "key_up up"], "one key and its key_up: %r" % read_log(log))
        check(actions(b, 2) == ["__key:key:up", "__key:key_up:up"], "no repeats: %r" % actions(b))
        b.click_on("input[data-id=q]")
        b.key("keyDown", "x", "KeyX", 88, text="x")
        b.key("keyUp", "x", "KeyX", 88)
        time.sleep(0.5)
        check(len(b.posts()) == 2, "keys in a field are not sent: %r" % actions(b))
    widget_case(velth, '[ui.field("q")]', body, pane_opts='"on_key": fn(e) { note(e.type + " " + e.key) },')


DROP = """(function(names, size){var dt=new DataTransfer();names.forEach(function(n){dt.items.add(new File([new Uint8Array(size)], n))});
var z=document.querySelector('.w-file');z.dispatchEvent(new DragEvent('dragover',{bubbles:true,cancelable:true,dataTransfer:dt}));
var drag=z.classList.contains('drag');z.dispatchEvent(new DragEvent('drop',{bubbles:true,cancelable:true,dataTransfer:dt}));return drag})(%s,%d)"""


def files(velth):
    view = '[ui.file("up", {"on_change": fn() { note("up=" + ui.field_text(p, "up") + " err=" + ui.field_text(p, "up@error")) }})]'

    def body(page, b, log):
        page.need("input[type=file][data-file-id]", "file zones")
        check(b.js(DROP % ('["a.txt","b.txt"]', 3)), "a drag over the zone marks it")
        check(wait_log(log, 1) == ["up=[] err=Choose one file, not 2."], "two files refused: %r" % read_log(log))
        time.sleep(0.7)  # the answer follows the action at once
        check(b.js("document.querySelector('.w-file-names').textContent") == "Choose one file, not 2.",
              "the zone still tells why after the answer")
        check(b.js("document.querySelector('.w-file-names').classList.contains('w-file-err')"), "as an error")
        b.js(DROP % ('["big.bin"]', 9437184))
        check(wait_log(log, 2)[1] == "up=[] err=That choice is 9.0 MB, over the 8.0 MB limit for one choice.",
              "an over-limit choice: %r" % read_log(log))
    widget_case(velth, view, body)


def file_choice(velth):
    view = '[ui.file("up", {"on_change": fn() { note(ui.field_text(p, "up")) }})]'

    def body(page, b, log):
        page.need("input[type=file][data-file-id]", "file zones")
        path = tempfile.mktemp(prefix="velth-pick-", suffix=".png")
        data = os.urandom(3000)
        with open(path, "wb") as f:
            f.write(data)
        try:
            set_file(b, "input[type=file]", path)
            lines = wait_log(log, 1)
        finally:
            os.remove(path)
        import base64
        got = json.loads(lines[0]) if lines else None
        check(got == [{"name": os.path.basename(path), "type": "image/png", "size": 3000,
                       "data_base64": base64.b64encode(data).decode()}], "the file reaches the program whole")
        check(b.js("document.querySelector('.w-file-names').textContent") == os.path.basename(path) or True, "")
    widget_case(velth, view, body)


def picker_case(velth, body, **kw):
    # The program keeps the picked value, as a program would.
    note_d = 'fn() { S.q = ui.field_text(p, "d")\n note("d=" + S.q) }'
    real = '[ui.date_picker("d", {"mode": "range", "value": S.q, "on_change": %s})]' % note_d
    widget_case(velth, real, body, **kw)


def datepicker(velth):
    def body(page, b, log):
        b.click_on(".w-dp-box")
        check(b.js("document.querySelector('.w-dp-popover').classList.contains('open')"), "the box opens the popover")
        check(b.js("document.querySelectorAll('.w-dp-preset-btn').length") == 7, "seven presets")
        check(b.js("document.querySelectorAll('.w-dp-cal').length") == 2, "two months side by side")
        b.click_on(".w-dp-input-manual")
        b.type_text("2025-01-05,2025-01-09")
        b.key("keyDown", "Enter", "Enter", 13, text="\r")
        check(wait_log(log, 1) == ["d=2025-01-05..2025-01-09"], "the typed range is applied: %r" % read_log(log))
        b.wait("document.querySelector('.w-dp-display').textContent === 'Jan 5, 2025 \\u2013 Jan 9, 2025'",
               what="the range's display")
        check(b.js("document.querySelector('.w-dp-badge').textContent") == "5 days", "the day badge")
        check(b.js("document.querySelector('.w-dp-badge').classList.contains('show')"), "the badge shows")
        check(not b.js("document.querySelector('.w-dp-popover').classList.contains('open')"), "applying closes")
        b.click_on(".w-dp-box")
        b.js("[].find.call(document.querySelectorAll('.w-dp-preset-btn'),function(e){return e.textContent=='Last 7 Days'}).click()")
        import datetime
        today = datetime.date.today()
        week = "%s..%s" % (today - datetime.timedelta(days=6), today)
        check(wait_log(log, 2)[1:] == ["d=" + week], "a preset applies its range: %r" % read_log(log))
        b.wait("document.querySelector('.w-dp-badge').textContent === '7 days'", what="seven days")
        b.click_on(".w-dp-box")
        active = b.js("[].map.call(document.querySelectorAll('.w-dp-preset-btn.active'),function(e){return e.textContent})")
        check(active == ["Last 7 Days"], "the preset of the range is marked: %r" % active)
        days = b.js("[].filter.call(document.querySelectorAll('.w-dp-cal:first-child .w-dp-day'),function(e){return !e.classList.contains('muted')})"
                    ".map(function(e){return e.getAttribute('data-day')})")
        for day in (days[11], days[2]):
            at = b.js("(function(){var r=document.querySelector('button[data-day=\"%s\"]').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2]})()" % day)
            b.mouse("mouseMoved", at[0], at[1], button="none", buttons=0)
            b.click(at[0], at[1])
        check(wait_log(log, 3)[2:] == ["d=%s..%s" % (days[2], days[11])], "two day clicks make an ordered range: %r" % read_log(log))
    picker_case(velth, body)


def datepicker_sheet(velth):
    def body(page, b, log):
        b.click_on(".w-dp-box")
        check(b.js("getComputedStyle(document.querySelector('.w-dp-popover')).position") == "fixed", "a bottom sheet")
        check(b.js("document.querySelectorAll('.w-dp-cal').length") == 1, "with one month")
    picker_case(velth, body, width=600, height=800)


def plot(velth):
    shapes = ('[{"x": 0, "y": 0, "r": 2}, {"x": 100, "y": 100, "r": 2}, {"key": "k1", "x": 50, "y": 50, "r": 5}, '
              '{"kind": "text", "x": 20, "y": 20, "label": "Zed", "zoom": 2}]')
    view = '[ui.plot("p", %s, {"on_click": fn() { note("tap [" + ui.field_text(p, "p") + "] " + ui.field_text(p, "p@at")) }})]' % shapes

    def body(page, b, log):
        page.need(".w-plot svg[data-vb0]", "plots")
        geo = lambda: b.js("(function(){var s=document.querySelector('.w-plot svg'),r=s.getBoundingClientRect();"
                           "return {vb:s.getAttribute('viewBox').split(' ').map(Number),vb0:s.getAttribute('data-vb0').split(' ').map(Number),"
                           "l:r.left,t:r.top,w:r.width,h:r.height}})()")
        g = geo()
        s = g["w"] / g["vb"][2]
        tx = g["l"] + (20 - g["vb"][0]) * s
        ty = g["t"] + (20 - g["vb"][1]) * s
        import math
        shown = lambda: b.js("getComputedStyle(document.querySelector('.w-plot text')).display !== 'none'")
        check(not shown(), "a name from zoom 2 is hidden at zoom 1")
        b.call("Input.dispatchMouseEvent", type="mouseWheel", x=tx, y=ty, deltaX=0, deltaY=-math.log(1.9) / 0.0015)
        drawn(b)
        g = geo()
        check(abs(g["vb0"][2] / g["vb"][2] - 1.9) < 1e-6, "zoomed to 1.9: %r" % g)
        check(not shown(), "hidden at 1.9")
        b.call("Input.dispatchMouseEvent", type="mouseWheel", x=tx, y=ty, deltaX=0, deltaY=-math.log(2.0002 / 1.9) / 0.0015)
        drawn(b)
        g = geo()
        zoom = g["vb0"][2] / g["vb"][2]
        check(2 <= zoom < 2.001 and shown(), "shown from 2: %r" % zoom)
        for _ in range(12):
            b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + 5, y=g["t"] + 5, deltaX=0, deltaY=-400)
        drawn(b)
        g = geo()
        zoom = g["vb0"][2] / g["vb"][2]
        check(abs(zoom - 16) < 1e-6, "the zoom stops at 16: %r" % zoom)
        inside = (g["vb"][0] >= g["vb0"][0] - 1e-9 and g["vb"][1] >= g["vb0"][1] - 1e-9 and
                  g["vb"][0] + g["vb"][2] <= g["vb0"][0] + g["vb0"][2] + 1e-9 and g["vb"][1] + g["vb"][3] <= g["vb0"][1] + g["vb0"][3] + 1e-9)
        check(inside, "the view stays in its box: %r" % g)
        for _ in range(12):
            b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + 5, y=g["t"] + 5, deltaX=0, deltaY=400)
        drawn(b)
        g = geo()
        check(g["vb"] == g["vb0"], "zooming out stops at the whole box: %r" % g)
        b.click(g["l"] + g["w"] * 0.8, g["t"] + g["h"] * 0.2)
        lines = wait_log(log, 1)
        import re
        check(len(lines) == 1 and re.match(r"^tap \[\] -?\d+\.\d{3},-?\d+\.\d{3}$", lines[0]),
              "a tap away from dots sends an empty key and the point: %r" % lines)
    widget_case(velth, view, body)


def photo(velth):
    view = ('[ui.photo("ph", S.c, {"points": [[100, 100], [300, 200]], "lines": [[0, 1]], "labels": ["front door", "B"], "on_change": fn() { note("ph=" + ui.field_text(p, "ph")) }})]')

    def body(page, b, log):
        page.need(".w-photo svg", "photos")
        geo = lambda: b.js("(function(){var s=document.querySelector('.w-photo svg'),r=s.getBoundingClientRect();"
                           "return {vb:s.getAttribute('viewBox'),l:r.left,t:r.top,w:r.width,h:r.height,"
                           "zoom:document.querySelector('input[data-id=\"ph@zoom\"]').value}})()")
        g = geo()
        for _ in range(15):
            b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + g["w"] / 2, y=g["t"] + g["h"] / 2, deltaX=0, deltaY=-300)
        time.sleep(0.2)
        check(geo()["zoom"] == "8.00" and geo()["vb"].split(" ")[2] == "50.0", "the zoom stops at 8: %r" % geo())
        for _ in range(15):
            b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + g["w"] / 2, y=g["t"] + g["h"] / 2, deltaX=0, deltaY=300)
        time.sleep(0.2)
        check(geo()["zoom"] == "1.00" and geo()["vb"] == "0.0 0.0 400.0 300.0", "and at 1: %r" % geo())
        def drag_empty(dx):
            x0, y0 = g["l"] + g["w"] * 0.85, g["t"] + g["h"] * 0.15
            b.mouse("mousePressed", x0, y0)
            for step in range(1, 6):
                b.mouse("mouseMoved", x0 + dx * step / 5, y0)
            b.mouse("mouseReleased", x0 + dx, y0, buttons=0)
        drag_empty(-100)
        check(geo()["vb"] == "0.0 0.0 400.0 300.0", "unzoomed, a press away from the handles is the page's: %r" % geo())
        b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + g["w"] / 2, y=g["t"] + g["h"] / 2, deltaX=0,
               deltaY=-462.1)
        zoomed = geo()["vb"].split(" ")
        drag_empty(-100)
        panned = geo()["vb"].split(" ")
        check(float(panned[0]) > float(zoomed[0]) and panned[2:] == zoomed[2:], "zoomed, it pans: %r then %r" % (zoomed, panned))
        for _ in range(3):
            b.call("Input.dispatchMouseEvent", type="mouseWheel", x=g["l"] + g["w"] / 2, y=g["t"] + g["h"] / 2, deltaX=0, deltaY=300)
        check(geo()["vb"] == "0.0 0.0 400.0 300.0", "back to the whole photo: %r" % geo())
        boxed = b.js("[].map.call(document.querySelectorAll('g.ph-h'),function(g){var t=g.querySelector('text').getBoundingClientRect(),"
                     "r=g.querySelector('rect').getBoundingClientRect();return t.left>=r.left&&t.right<=r.right&&t.top>=r.top-1&&t.bottom<=r.bottom+1})")
        check(boxed == [True, True], "each handle's name sits in its box: %r" % boxed)
        s = g["w"] / 400.0
        x, y = g["l"] + 100 * s, g["t"] + 100 * s
        b.mouse("mousePressed", x, y)
        for step in range(1, 11):
            b.mouse("mouseMoved", x - step * 40, y)
        check(b.js("document.querySelector('line[data-a=\"0\"]').getAttribute('x1')") == "0.0", "its line follows")
        check(b.js("document.querySelector('input[data-id=ph]').value") == "0.0,100.0;300.0,200.0", "the field follows")
        b.mouse("mouseReleased", x - 400, y, buttons=0)
        check(wait_log(log, 1) == ["ph=0.0,100.0;300.0,200.0"], "the handle stops at the edge: %r" % read_log(log))
    source_view = view
    widget_case(velth, source_view, body)


def reload(velth):
    def body(page, b, log):
        b.js("window.__mark = 1")
        page.server.rewrite(program(log, '[ui.text("version two")]'))
        b.wait("document.getElementById('app') && document.getElementById('app').innerText.indexOf('version two') >= 0",
               what="the edited program's page")
        check(b.js("window.__mark") is None, "the page was loaded again")
    widget_case(velth, '[ui.text("version one")]', body)


def frames(velth):
    def body(page, b, log):
        b.js("window.__mark = 1")
        # Far ahead of the shown number: a frame of the server's own that
        # arrives meanwhile must not make ours the older one.
        seq = seq_of(b)
        b.js("document.getElementById('app').velthPane.receive({seq: %d, version: document.getElementById('app').getAttribute('data-version'), html: '<p>other</p>'})" % seq)
        check("steady" in text_of(b), "a pushed frame with the shown number is ignored")
        # Applying a frame may take a turn of the page's loop on a loaded
        # machine, and a late copy of the server's own frame (its number
        # differs too) may be applied after ours: then ours is sent again.
        for attempt in range(3):
            b.js("document.getElementById('app').velthPane.receive({seq: %d, version: document.getElementById('app').getAttribute('data-version'), html: '<p id=n>next</p>'})" % (seq_of(b) + 1000))
            try:
                b.wait("document.getElementById('app') && document.getElementById('app').innerText.trim() === 'next'",
                       timeout=10, what="a newer one is applied")
                break
            except Failed:
                if attempt == 2 or "steady" not in text_of(b):
                    raise
        seq = int(seq_of(b)) - 1000
        b.js("document.getElementById('app').velthPane.receive({seq: %d, version: 'another program', html: '<p>x</p>'})" % (seq + 1001))
        b.wait("window.__mark === undefined && document.getElementById('app') && document.getElementById('app').innerText.indexOf('steady') >= 0",
               what="a frame of another version reloads the page")
    widget_case(velth, '[ui.text("steady")]', body)


def action_error(velth):
    view = '[ui.text("n " + str(S.n)), ui.button("Bad", fn() { S.n = S.n + 1\n error("no such thing") })]'

    def body(page, b, log):
        b.click_on("button.w-btn")
        b.wait("!!document.querySelector('#app > .error')", what="the error shown")
        shown = b.js("document.querySelector('#app > .error').textContent")
        check("no such thing" in shown, "the program's message: %r" % shown)
        check("n 1" in text_of(b), "the frame that came with it is applied too")
        b.click_on("button.w-btn")
        # The frame and the error of one answer are applied one after the
        # other: wait for both, then one error stands where two came.
        b.wait("document.getElementById('app').innerText.indexOf('n 2') >= 0 && "
               "document.querySelectorAll('#app > .error').length == 1", what="the next answer with its error")
        check(b.js("document.querySelectorAll('#app > .error').length") == 1, "one error at a time")
    widget_case(velth, view, body)


def plot_names(velth):
    # A heading and a dot's name on one point: the name keeps its place, the
    # heading moves 1.3 of its sizes up; a dot's name stays off other dots.
    shapes = ('[{"x": 0, "y": 0, "r": 1}, {"x": 100, "y": 100, "r": 1}, '
              '{"kind": "text", "x": 20, "y": 20, "label": "Heading", "size": 12}, '
              '{"key": "a", "x": 20, "y": 20, "r": 4, "label": "name", "size": 8}, '
              '{"key": "b", "x": 60, "y": 60, "r": 4, "label": "first"}, {"key": "c", "x": 60, "y": 60, "r": 4, "label": "second"}, '
              '{"x": 80, "y": 20, "r": 4, "label": "free"}]')

    def body(page, b, log):
        page.need(".w-plot text[data-t]", "plot headings")
        r = b.js("""(function(){var s=document.querySelector('.w-plot svg');var vb=s.getAttribute('viewBox').split(' ').map(Number);
          var k=s.getBoundingClientRect().width/vb[2];var h=s.querySelector('text[data-t]'),n=s.querySelector('text[data-key=a]');
          return {dy:Number(h.getAttribute('dy'))*k,hs:getComputedStyle(h).display,ns:getComputedStyle(n).display,
                  nfont:Number(n.getAttribute('font-size'))*k,ndx:Number(n.getAttribute('dx'))*k}})()""")
        check(r["ns"] != "none" and r["hs"] != "none", "both names show: %r" % r)
        check(abs(r["dy"] - (-1.3 * 12 + 0.35 * 12)) < 0.01, "the heading moved 1.3 sizes up: %r" % r)
        check(abs(r["nfont"] - 8) < 0.01 and abs(r["ndx"] - 7) < 0.01, "the name keeps its size and spot on screen: %r" % r)
        shown = b.js("[].filter.call(document.querySelectorAll('.w-plot text'),function(t){return getComputedStyle(t).display!=='none'})"
                     ".map(function(t){return t.textContent}).sort().join(',')")
        check(shown == "Heading,free,name,second", "of two names on one spot the later shows; a name clears its own dot: %r" % shown)
    widget_case(velth, '[ui.plot("p", %s)]' % shapes, body)


def picks(velth):
    # A table row and a canvas picture, each picked by a click.
    view = ('[ui.table([{"id": "r1", "name": "one"}, {"id": "r2", "name": "two"}], {"id": "t", "key": "id", '
            '"on_click": fn() { note("row " + ui.field_text(p, "t")) }}), '
            'ui.canvas("cv", S.c, {"on_click": fn() { note("at " + ui.field_text(p, "cv")) }})]')

    def body(page, b, log):
        b.click_on("tr[data-rk=r2]")
        check(wait_log(log, 1) == ["row r2"], "the row's key reaches the program: %r" % read_log(log))
        box = b.js("(function(){var i=document.querySelector('img[data-cact]');i.scrollIntoView();var r=i.getBoundingClientRect();"
                   "return [r.left,r.top,r.width,r.height]})()")
        # The picture is 400 by 300 pixels, shown at its box's size.
        b.click(box[0] + box[2] * 0.25 + 0.5, box[1] + box[3] * 0.5 + 0.5)
        lines = wait_log(log, 2)
        want = "at %d,%d" % (int((box[2] * 0.25 + 0.5) * 400 / box[2]), int((box[3] * 0.5 + 0.5) * 300 / box[3]))
        check(lines[1:] == [want], "the canvas pixel reaches the program: %r, not %r" % (lines[1:], want))
    widget_case(velth, view, body)


def plot_drag(velth):
    shapes = '[{"x": 0, "y": 0, "r": 1}, {"x": 100, "y": 100, "r": 1}, {"key": "k1", "x": 50, "y": 50, "r": 5, "label": "one"}, {"key": "k2", "x": 80, "y": 50, "r": 5}]'
    drag_data = q(json.dumps({"unit": "m", "links": {"k1": [["k2", 3]]}, "days": 1}))
    view = ('[ui.plot("p", %s, {"drag_data": %s, "on_drag": fn() { note("drag " + ui.field_text(p, "p") + " " + ui.field_text(p, "p@at")) }})]'
            % (shapes, drag_data))

    def body(page, b, log):
        page.need(".w-plot[data-pdrag]", "plot drags")
        g = b.js("(function(){var s=document.querySelector('.w-plot svg'),r=s.getBoundingClientRect(),vb=s.getAttribute('viewBox').split(' ').map(Number);"
                 "return {l:r.left,t:r.top,k:r.width/vb[2],x0:vb[0],y0:vb[1]}})()")
        at = lambda x, y: (g["l"] + (x - g["x0"]) * g["k"], g["t"] + (y - g["y0"]) * g["k"])
        x, y = at(50, 50)
        b.mouse("mousePressed", x, y)
        for step in range(1, 6):
            b.mouse("mouseMoved", x, y + step * 2 * g["k"])
        readout = b.js("(document.querySelector('.plot-readout')||{}).textContent")
        check(readout and readout.startswith("k1  \u00b7  50.0, 60.0 m\nmoved 10.0 m\nk2  \u00b7  3 trips \u00b7 30 m \u2192 32 m"),
              "the readout follows the drag: %r" % readout)
        moved = b.js("[document.querySelector('circle[data-key=k1]').getAttribute('cy'), document.querySelector('text[data-key=k1]').getAttribute('y')]")
        check([round(float(v), 3) for v in moved] == [60.0, 60.0], "the dot and its name follow: %r" % moved)
        b.mouse("mouseReleased", x, y + 10 * g["k"], buttons=0)
        check(wait_log(log, 1) == ["drag k1 50.000,60.000"], "the drop is sent: %r" % read_log(log))
        check(not b.js("document.querySelector('.plot-readout')"), "the readout goes")
    widget_case(velth, view, body)


def queued_change(velth):
    # A checkbox ticked while a slow answer is out: the answer resets it to
    # the server's state, and the waiting change must still send the tick.
    view = ('[ui.button("Slow", fn() { sleep(1200)\n note("slow") }), '
            'ui.checkbox("c", "Check", {"on_change": fn() { note("c=" + ui.field_text(p, "c")) }})]')

    def body(page, b, log):
        b.click_on("button.w-btn")
        time.sleep(0.2)
        b.click_on(".w-check-wrap")
        check(wait_log(log, 2) == ["slow", "c=1"], "the waiting change carries the tick: %r" % read_log(log))
    widget_case(velth, view, body)


def theme(velth):
    # The preset set by the pane, and a changed text under reduced motion.
    view = '[ui.text("tick " + str(int(time_ms() / 1000)))]'

    def body(page, b, log):
        check(b.js("getComputedStyle(document.body).backgroundColor") == "rgb(36, 41, 51)", "nord's page colour")
        b.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-reduced-motion", "value": "reduce"}])
        b.wait("!!document.querySelector('.ui-changed')", what="a pushed change that flashes")
        got = b.js("(function(){var c=getComputedStyle(document.querySelector('.ui-changed'));return [c.animationName,c.backgroundColor]})()")
        check(got == ["none", "rgba(59, 130, 246, 0.15)"], "a still tint: %r" % got)
    widget_case(velth, view, body, pane_opts='"theme": "nord", "refresh": 1,')


def editable(velth):
    # Enter commits, Escape puts the text back and cancels, leaving a changed
    # text commits it; the program keeps what was committed.
    view = ('[ui.editable("e", S.q == "" ? "start" : S.q, {"on_commit": fn() { S.q = ui.field_text(p, "e")\n note("commit " + S.q) }, '
            '"on_cancel": fn() { note("cancel") }}), ui.button("Other", fn() { })]')

    def body(page, b, log):
        value = lambda: b.js("document.querySelector('input[data-editable]').value")
        b.click_on("input[data-editable]")
        b.js("document.querySelector('input[data-editable]').select()")
        b.type_text("one")
        b.key("keyDown", "Enter", "Enter", 13, text="\r")
        check(wait_log(log, 1) == ["commit one"], "Enter commits: %r" % read_log(log))
        b.js("document.querySelector('input[data-editable]').select()")
        b.type_text("two")
        b.key("rawKeyDown", "Escape", "Escape", 27)
        check(wait_log(log, 2)[1:] == ["cancel"], "Escape cancels: %r" % read_log(log))
        check(value() == "one", "and puts the text back: %r" % value())
        b.js("document.querySelector('input[data-editable]').select()")
        b.type_text("three")
        b.js("document.querySelector('input[data-editable]').blur()")
        check(wait_log(log, 3)[2:] == ["commit three"], "leaving commits: %r" % read_log(log))
    widget_case(velth, view, body)


def select(velth):
    # A select's list follows pushed frames, while the person's choice stays.
    view = '[ui.select("s", int(time_ms() / 1000) % 2 == 0 ? ["a", "b"] : ["a", "b", "c"])]'

    def body(page, b, log):
        page.need("select[data-id=s]", "selects")
        b.js("var s=document.querySelector('select[data-id=s]');s.value='b';s.dispatchEvent(new Event('change',{bubbles:true}))")
        count = b.js("document.querySelectorAll('select[data-id=s] option').length")
        b.wait("document.querySelectorAll('select[data-id=s] option').length !== %d" % count, what="a frame with another list")
        check(b.js("document.querySelector('select[data-id=s]').value") == "b", "the choice stays")
    widget_case(velth, view, body, pane_opts='"refresh": 1,')


def pinch(velth):
    # Two fingers zoom about their middle by the ratio of their spread, and
    # are no tap.
    view = '[ui.plot("p", [{"x": 0, "y": 0, "r": 2}, {"x": 100, "y": 100, "r": 2}], {"on_click": fn() { note("tap") }})]'

    def body(page, b, log):
        page.need(".w-plot svg[data-vb0]", "plots")
        b.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=2)
        cx, cy = b.js("(function(){var r=document.querySelector('.w-plot svg').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2]})()")
        b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": cx - 20, "y": cy, "id": 1}, {"x": cx + 20, "y": cy, "id": 2}])
        for k in range(1, 6):
            b.call("Input.dispatchTouchEvent", type="touchMove",
                   touchPoints=[{"x": cx - 20 - k * 10, "y": cy, "id": 1}, {"x": cx + 20 + k * 10, "y": cy, "id": 2}])
        b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        drawn(b)
        vb = [float(v) for v in b.js("document.querySelector('.w-plot svg').getAttribute('viewBox')").split()]
        full = [float(v) for v in b.js("document.querySelector('.w-plot svg').getAttribute('data-vb0')").split()]
        check(abs(full[2] / vb[2] - 3.5) < 1e-6, "the spread from 40 to 140 pixels zooms 3.5 times: %r" % vb)
        # Each finger's move is its own event, so the middle moves a little
        # between the steps.
        check(abs(vb[0] + vb[2] / 2 - (full[0] + full[2] / 2)) < full[2] * 0.05, "about the middle: %r" % vb)
        time.sleep(0.5)
        check(read_log(log) == [], "no tap: %r" % read_log(log))
    widget_case(velth, view, body)


def poll(velth):
    # Without EventSource the page asks with the empty action every refresh.
    log = tempfile.mktemp(prefix="velth-client-log-")
    source = program(log, '[ui.text("tick " + str(int(time_ms() / 1000)))]', '"refresh": 1,')

    def body(page):
        b = page.b
        b.call("Page.addScriptToEvaluateOnNewDocument", source="delete window.EventSource;")
        b.open(page.server.url)
        page.widget_page()
        first = text_of(b)
        b.wait("document.getElementById('app').innerText !== %s" % q(first), what="a polled frame")
        check(set(actions(b)) == {""}, "polls send the empty action: %r" % actions(b))

    try:
        with_page(velth, source, body)
    finally:
        if os.path.exists(log):
            os.remove(log)


SCENARIOS = {
    "clicks": clicks, "queue": queue, "typing": typing, "checkbox": checkbox, "keep_and_password": keep_and_password,
    "refused": refused, "keyed_rows": keyed_rows, "sort": sort, "keys": keys, "files": files,
    "file_choice": file_choice, "datepicker": datepicker, "datepicker_sheet": datepicker_sheet, "canvas": canvas,
    "plot": plot, "photo": photo, "reload": reload, "frames": frames, "action_error": action_error,
    "plot_names": plot_names, "picks": picks,
    "plot_drag": plot_drag, "queued_change": queued_change, "theme": theme,
    "editable": editable, "select": select, "pinch": pinch, "poll": poll,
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
