"""Slow clients against `velth serve`: many connections from the browser's own
address, each sending its request head one byte every 5 s, while headless
chromium loads the page and clicks. Prints one line per check; the test
compares them.

    serve_slow_clients.py PORT HEAD_MS
"""
import select, socket, sys, threading, time

sys.dont_write_bytecode = True  # no cache files in the source tree
from chromium_pipe import Browser

port, head_ms = int(sys.argv[1]), int(sys.argv[2])
url = 'http://127.0.0.1:%d/' % port
SLOW, EVERY = 600, 5.0
HEAD = b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + b'x' * 64 + b'\r\n\r\n'


class Trickle:
    """SLOW connections, each given one byte of HEAD at once and then one
    every EVERY seconds, and the time each was closed by the server."""

    def __init__(self):
        self.socks, self.started, self.closed = [], [], {}
        self.lock, self.stop = threading.Lock(), threading.Event()
        for _ in range(SLOW):
            s = socket.create_connection(('127.0.0.1', port), timeout=30)
            s.setblocking(False)
            s.send(HEAD[:1])
            self.socks.append(s)
            self.started.append(time.monotonic())
        self.sent = 1
        self.threads = [threading.Thread(target=self.feed), threading.Thread(target=self.watch)]
        for t in self.threads:
            t.start()

    def open_count(self):
        with self.lock:
            return SLOW - len(self.closed)

    def feed(self):
        while not self.stop.wait(EVERY):
            with self.lock:
                for i, s in enumerate(self.socks):
                    if i not in self.closed:
                        try:
                            s.send(HEAD[self.sent:self.sent + 1])
                        except OSError:
                            pass  # the watcher sees it closed
                self.sent += 1

    def watch(self):
        poll = select.poll()
        by_fd = {s.fileno(): i for i, s in enumerate(self.socks)}
        for fd in by_fd:
            poll.register(fd, select.POLLIN | select.POLLHUP | select.POLLERR)
        while not self.stop.is_set() and by_fd:
            for fd, _ in poll.poll(100):
                i = by_fd[fd]
                try:
                    data = self.socks[i].recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b''
                if data:
                    print('slow connection answered', data[:40])
                poll.unregister(fd)
                del by_fd[fd]
                with self.lock:
                    self.closed[i] = time.monotonic()

    def wait_all_closed(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.open_count() > 0:
            time.sleep(0.05)
        return self.open_count() == 0

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        for s in self.socks:
            s.close()


def load_and_click(b):
    """Seconds to load the page, and to see a click's effect."""
    start = time.monotonic()
    b.call('Page.navigate', {'url': url})
    b.wait('!!document.querySelector(".w-btn")')
    loaded = time.monotonic() - start
    count = b.js('document.querySelector(".w-text").textContent')
    start = time.monotonic()
    b.click('.w-btn')
    b.wait('document.querySelector(".w-text").textContent != %r' % count)
    return loaded, time.monotonic() - start


b = Browser()
try:
    b.open('about:blank')
    load_and_click(b)  # chromium warmed up, before any slow client
    trickle = Trickle()
    print('slow connections made', len(trickle.socks))
    loaded, acted = load_and_click(b)
    print('with %d slow: loaded in %.3f s, action in %.3f s' % (trickle.open_count(), loaded, acted), file=sys.stderr)
    print('page loads within 2 s', loaded < 2.0, '' if loaded < 2.0 else loaded)
    print('action round-trips within 2 s', acted < 2.0, '' if acted < 2.0 else acted)
    # On a busy machine making 600 connections can outlast the deadline, so
    # only those still younger than it must be open: none went early.
    now = time.monotonic()
    with trickle.lock:
        young = [i for i in range(SLOW) if now - trickle.started[i] < head_ms / 1000.0 - 0.25]
        early = [i for i in young if i in trickle.closed]
    print('slow connections younger than the deadline still open then', not early, '' if not early else len(early))
    closed = trickle.wait_all_closed(head_ms / 1000.0 + 20)
    print('all slow connections closed', closed)
    ages = [trickle.closed[i] - trickle.started[i] for i in trickle.closed]
    print('slow ones closed after %.3f to %.3f s' % (min(ages), max(ages)), file=sys.stderr)
    early = [a for a in ages if a < head_ms / 1000.0 - 0.25]
    late = [a for a in ages if a > head_ms / 1000.0 + 3.0]
    print('closed at the deadline', not early and not late,
          '' if not early and not late else (len(early), len(late), min(ages), max(ages)))
    trickle.end()
    loaded, acted = load_and_click(b)
    print('afterwards served as before', loaded < 10 and acted < 10)
finally:
    b.close()
