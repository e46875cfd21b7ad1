"""A no-cookie flood on a served page while headless chromium keeps using
it: samples the server's resident memory before, during and after.
Usage: flood.py PID PORT FLOOD_SECONDS WAIT_SECONDS"""
import os, socket, sys, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'ui', 'web'))
from chromium_pipe import Browser  # noqa: E402

pid, port, flood_s, wait_s = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
url = 'http://127.0.0.1:%d/' % port


def status_mb(field):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1]) / 1024.0
    return 0.0


def rss_mb():
    return status_mb('VmRSS')


# Of the resident memory, what is no file's: the flood's own cost. The rest
# is mostly the executable's code, paged in as the flood runs paths the
# first page view had not.
def anon_mb():
    return status_mb('RssAnon')


# Plain page GETs, each on its own connection and without a cookie, as a
# script or a crawler sends them: every one makes a session.
stop_flood = threading.Event()
answered = [0]


def flood():
    request = b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'
    while not stop_flood.is_set():
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
                s.sendall(request)
                while s.recv(65536):
                    pass
            answered[0] += 1
        except OSError:
            time.sleep(0.01)


# Clicks on the counter, each awaited until its new count is in the page.
stop_clicks = threading.Event()
click_times, click_error = [], []


def clicks(b):
    try:
        while not stop_clicks.is_set():
            n = int(b.js("document.body.innerText.match(/Clicked (\\d+) times/)[1]"))
            b.click('button')
            t0 = time.perf_counter()
            want = 'Clicked %d times' % (n + 1)
            while want not in b.js('document.body.innerText'):
                if time.perf_counter() - t0 > 2:
                    click_error.append('a click went unanswered for 2 s (count %d)' % n)
                    return
                time.sleep(0.01)
            click_times.append(time.perf_counter() - t0)
            time.sleep(0.1)
    except (SystemExit, Exception) as e:  # noqa: BLE001
        click_error.append('chromium: %s' % e)


b = Browser()
try:
    b.open(url)
    b.wait("/Clicked \\d+ times/.test(document.body.innerText) && !!document.querySelector('button')")
    clicker = threading.Thread(target=clicks, args=(b,))
    clicker.start()
    time.sleep(2)
    start, start_anon = rss_mb(), anon_mb()
    peak = start
    workers = [threading.Thread(target=flood) for _ in range(8)]
    for w in workers:
        w.start()
    t0 = time.time()
    while time.time() - t0 < flood_s and not click_error:
        time.sleep(0.25)
        peak = max(peak, rss_mb())
    stop_flood.set()
    for w in workers:
        w.join()
    end = rss_mb()
    t1 = time.time()
    while time.time() - t1 < wait_s and not click_error:
        time.sleep(0.25)
        peak = max(peak, rss_mb())
    after, after_anon = rss_mb(), anon_mb()
    stop_clicks.set()
    clicker.join()
finally:
    b.close()
if click_error:
    sys.exit(click_error[0])
slowest = max(click_times) if click_times else 0
print('flood %d s: %d page GETs answered; chromium %d clicks, slowest answer %.0f ms (bound 2000)'
      % (flood_s, answered[0], len(click_times), slowest * 1e3))
print('RSS start %.1f MB, peak %.1f MB, end of flood %.1f MB, %d s after %.1f MB' % (start, peak, end, wait_s, after))
print('ratio to start: peak %.2f, end of flood %.2f, after %.2f (goal <= 1.10)'
      % (peak / start, end / start, after / start))
print('anonymous (no file pages): start %.1f MB, %d s after %.1f MB, ratio %.2f'
      % (start_anon, wait_s, after_anon, after_anon / start_anon))
