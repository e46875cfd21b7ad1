"""`velth serve` asked by slow and crowding clients, python3 sockets bound
to loopback addresses of their own and curl. Prints one line per check; the
test compares them.

Usage: serve_crowd.py PORT bodies WAIT_MS   uploads at a slow link's pace and
                                            bodies that stop or misframe
       serve_crowd.py PORT crowd            four addresses holding event
                                            streams, then others asking"""
import re, socket, subprocess, sys, tempfile, threading, time

port, mode = int(sys.argv[1]), sys.argv[2]


def connect(address='127.0.0.1'):
    s = socket.socket()
    s.bind((address, 0))
    s.settimeout(20)
    s.connect(('127.0.0.1', port))
    return s


def rest(s):
    got = b''
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            got += piece
    except OSError:
        pass
    return got.decode('latin-1')


def status(answer):
    return answer.split('\r\n', 1)[0]


def answer_if_any(s):
    """What the server answered within the socket's time-out; '' if nothing yet."""
    try:
        return s.recv(65536).decode('latin-1')
    except socket.timeout:
        return ''


if mode == 'bodies':
    wait = int(sys.argv[3]) / 1000.0
    # 96 KiB at 8 KB/s takes 12 s, more than the wait and a second for each
    # 16 KiB would have allowed. curl and a client pacing itself (4 KiB each
    # half second) at once; curl's pace comes in bursts with pauses between.
    size = 98304

    def by_hand(out):
        s = connect()
        s.sendall(b'POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n' % size)
        for i in range(0, size, 4096):
            s.sendall(b'b' * 4096)
            time.sleep(0.5)
        got = rest(s)
        out.append('paced by hand: %s %s' % (status(got), got.rsplit('\r\n\r\n', 1)[-1]))

    hand = []
    other = threading.Thread(target=by_hand, args=(hand,))
    other.start()
    with tempfile.NamedTemporaryFile() as f:
        f.write(b'b' * size)
        f.flush()
        start = time.time()
        r = subprocess.run(['curl', '-sS', '--max-time', '60', '--limit-rate', '8K', '-H', 'Expect:',
                            '--data-binary', '@' + f.name, '-w', ' %{http_code}', 'http://127.0.0.1:%d/up' % port],
                           capture_output=True, text=True)
        took = time.time() - start
    other.join()
    print('curl at 8 KB/s:', r.stdout.strip(), r.stderr.strip(), 'longer than the old allowance', took > wait + size / 16384)
    print(hand[0])

    # A body that stops, and one that trickles a byte a second: each
    # answered 408 within a few waits.
    for what, gap in (('stops', None), ('trickles', 1.0)):
        s = connect()
        start = time.time()
        s.sendall(b'POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n\r\n' + b'b' * 20000)
        s.settimeout(0.01)
        got = ''
        while gap and time.time() - start < 20:
            try:
                s.sendall(b'b')
            except OSError:
                break
            got = answer_if_any(s)
            if got:
                break
            time.sleep(gap)
        s.settimeout(20)
        got += rest(s)
        print('a body that %s:' % what, status(got), 'in time', time.time() - start < 4 * wait + 3)

    # A chunked body's size line, extension or trailer line trickled a byte
    # a second: each answered 408 within a few waits.
    chunked = b'POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n'
    for what, first, drip in (('size line', b'', b'0'), ('extension', b'5;', b'a'),
                              ('trailer line', b'5\r\nhello\r\n0\r\n', b'a')):
        s = connect()
        start = time.time()
        s.sendall(chunked + first)
        s.settimeout(1.0)
        got = ''
        while time.time() - start < 20:
            got = answer_if_any(s)
            if got:
                break
            try:
                s.sendall(drip)
            except OSError:
                break
        s.settimeout(20)
        got += rest(s)
        print('a trickled chunk %s:' % what, status(got), 'in time', time.time() - start < 4 * wait + 3)

    # A length that cannot be read leaves the body's end unknown: 400, never
    # taken as no body.
    for value in ('abc', '+5'):
        r = subprocess.run(['curl', '-sS', '--max-time', '20', '-H', 'Content-Length: ' + value, '-H', 'Expect:',
                            '--data-binary', 'hello', '-w', '%{http_code}', 'http://127.0.0.1:%d/up' % port],
                           capture_output=True, text=True)
        print(('Content-Length %s: %s %s' % (value, r.stdout.strip(), r.stderr.strip())).strip())

    # Chunk lines ended by a bare LF: refused at once, well before the wait.
    s = connect()
    start = time.time()
    s.sendall(b'POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n')
    got = rest(s)
    print('bare LF chunks:', status(got), 'at once', time.time() - start < wait / 2)

elif mode == 'crowd':
    def ask(address, path='/', cookie=None, accept=None, keep=False):
        s = connect(address)
        lines = ['GET %s HTTP/1.1' % path, 'Host: 127.0.0.1:%d' % port]
        if cookie:
            lines.append('Cookie: ' + cookie)
        if accept:
            lines.append('Accept: ' + accept)
        s.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode())
        if keep:
            # An event stream: its head is read, nothing after it ever is.
            s.settimeout(10)
            try:
                head = s.recv(256).decode('latin-1')
            except OSError:
                head = ''
            return s, head
        return rest(s)

    def cookie_of(answer):
        m = re.search(r'Set-Cookie: (velth_sid=[0-9a-f]{32});', answer)
        return m.group(1) if m else None

    known = cookie_of(ask('127.0.0.1'))
    held, streams = [], 0
    for n in range(2, 6):
        for _ in range(65):
            cookie = cookie_of(ask('127.0.0.%d' % n))
            for _ in range(2):
                s, head = ask('127.0.0.%d' % n, cookie=cookie, accept='text/event-stream', keep=True)
                held.append(s)
                if head.startswith('HTTP/1.1 200'):
                    streams += 1
    print('streams held by four addresses, more than 300:', streams > 300)
    visitor = page = 0
    for _ in range(20):
        if status(ask('127.0.0.6')) == 'HTTP/1.1 200 OK':
            visitor += 1
        if status(ask('127.0.0.1', cookie=known, accept='application/x-velth-ui+json')) == 'HTTP/1.1 200 OK':
            page += 1
    print('a visitor from a fifth address served', visitor, 'of 20; a known session', page, 'of 20')
    # The rest of the pool, taken by streams from other addresses: the one
    # past it is told to come back.
    full = ''
    for n in range(7, 250):
        address = '127.0.1.%d' % n
        cookie = cookie_of(ask(address))
        while True:
            s, head = ask(address, cookie=cookie, accept='text/event-stream', keep=True)
            held.append(s)
            if not head.startswith('HTTP/1.1 200'):
                break
        if 'try again soon' in head:
            full = head
            break
    print('a full pool:', status(full), 'Retry-After: 5' in full)
    for s in held:
        s.close()
