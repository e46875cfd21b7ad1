"""Times clicks on a served counter: in velth open's window through its
automation folder, and in headless chromium over its DevTools pipe. Each
click is timed until the answer's text is on screen."""
import json, os, statistics, sys, time

# The browser tests' own DevTools driver.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'ui', 'web'))
from chromium_pipe import Browser  # noqa: E402

port, drive, clicks = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
url = 'http://127.0.0.1:%d/' % port


def layout():
    while True:
        try:
            return json.load(open(os.path.join(drive, 'layout.json')))
        except (OSError, ValueError):
            time.sleep(0.001)


def shown(text):
    return any(b['text'] == text for b in layout())


def velth_open():
    deadline = time.time() + 30
    while not any(b['text'].startswith('clicked ') for b in layout()):
        if time.time() > deadline:
            sys.exit('velth open never showed the counter')
        time.sleep(0.05)
    n = int([b['text'] for b in layout() if b['text'].startswith('clicked ')][0].split()[1])
    button = [b for b in layout() if b['box'] and b['widget'] == 'button'][0]
    at = {'x': button['x'] + button['width'] // 2, 'y': button['y'] + button['height'] // 2}
    times = []
    for _ in range(clicks):
        tmp = os.path.join(drive, 'cmd.tmp')
        open(tmp, 'w').write(json.dumps([dict(type='click', **at)]))
        t0 = time.perf_counter()
        os.replace(tmp, os.path.join(drive, 'cmd.json'))
        n += 1
        while not shown('clicked %d' % n):
            time.sleep(0.0005)
        times.append(time.perf_counter() - t0)
    return times


def chromium():
    b = Browser()
    try:
        b.open(url)
        deadline = time.time() + 30
        while not b.js("!!document.querySelector('button') && /clicked \\d+/.test(document.body.innerText)"):
            if time.time() > deadline:
                sys.exit('chromium never showed the counter')
            time.sleep(0.05)
        box = b.js("(() => { const r = document.querySelector('button').getBoundingClientRect();"
                   " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        times = []
        for _ in range(clicks):
            n = int(b.js("document.body.innerText.match(/clicked (\\d+)/)[1]"))
            # Resolves on the first painted frame after the answer's text is in the page.
            b.js("window.__shown = new Promise(done => { const want = 'clicked %d';"
                 " const o = new MutationObserver(() => { if (document.body.textContent.includes(want))"
                 " { o.disconnect(); requestAnimationFrame(() => done(1)); } });"
                 " o.observe(document.body, {subtree: true, childList: true, characterData: true}); }), 1" % (n + 1))
            t0 = time.perf_counter()
            for kind in ('mousePressed', 'mouseReleased'):
                b.call('Input.dispatchMouseEvent', {'type': kind, 'x': box[0], 'y': box[1], 'button': 'left',
                                                    'clickCount': 1})
            b.js('window.__shown', await_promise=True)
            times.append(time.perf_counter() - t0)
        return times
    finally:
        b.close()


mine = statistics.median(velth_open())
theirs = statistics.median(chromium())
print('velth open: click to answer on screen, median %.2f ms' % (mine * 1e3))
print('chromium:   click to answer on screen, median %.2f ms' % (theirs * 1e3))
print('ratio chromium / velth open: %.2f (goal >= 1)' % (theirs / mine))
