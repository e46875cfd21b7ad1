"""A widget pane served by `velth serve`, asked in raw HTTP as a browser and
the native client would. Prints one line per check; the test compares them."""
import json, re, socket, sys

port, mode = int(sys.argv[1]), sys.argv[2]
NATIVE = 'application/x-velth-ui+json'


def ask(method, path, cookie=None, body='', accept=None, ui=False):
    lines = ['%s %s HTTP/1.1' % (method, path), 'Host: 127.0.0.1:%d' % port]
    if cookie:
        lines.append('Cookie: ' + cookie)
    if accept:
        lines.append('Accept: ' + accept)
    if ui:
        lines += ['X-Velth-UI: 1', 'Origin: http://127.0.0.1:%d' % port,
                  'Content-Type: application/x-www-form-urlencoded']
    data = body.encode()
    lines.append('Content-Length: %d' % len(data))
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode() + data)
    raw = b''
    while True:
        b = s.recv(65536)
        if not b:
            break
        raw += b
    head, _, rest = raw.partition(b'\r\n\r\n')
    head = head.decode()
    return int(head.split(' ')[1]), head, rest.decode('utf-8')


def cookie_of(head):
    m = re.search(r'Set-Cookie: (velth_sid=[0-9a-f]{32});', head)
    return m.group(1) if m else None


def bare_json(text):
    """True when no whitespace stands outside the JSON's strings."""
    inside = escaped = False
    for ch in text:
        if inside:
            if escaped:
                escaped = False
            elif ch == '\\':
                escaped = True
            elif ch == '"':
                inside = False
        elif ch == '"':
            inside = True
        elif ch in ' \t\r\n':
            return False
    return True


def texts(node):
    """The labels of a page's widgets, in order."""
    out = []
    if isinstance(node, dict):
        if 'label' in node:
            out.append(node['label'])
        for child in node.get('children', []):
            out += texts(child)
    return out


def tree_of(body):
    m = re.search(r'"tree":(.*)\}$', body)
    return m.group(1)


def event(cookie, action, native=True):
    return ask('POST', '/_ui/event', cookie, 'action=' + action, NATIVE if native else None, ui=True)


status, head, body = ask('GET', '/', accept=NATIVE)
cookie = cookie_of(head)
page = json.loads(body)
print('page', status, page['seq'], page['title'], texts(page['tree']), cookie is not None)
raw = tree_of(body)
print('bare', bare_json(raw))
save = page['tree']['children'][1]['act']
bad = page['tree']['children'][2]['act']
again = json.loads(ask('GET', '/', cookie, accept=NATIVE)[2])
print('same ids', again['tree'] == page['tree'])

if mode == 'shared':
    print('cookie', cookie)
    frame = json.loads(event(None, save)[2])
    print('event', frame['seq'], texts(frame['tree']))
    print('seen by another', texts(json.loads(ask('GET', '/', accept=NATIVE)[2])['tree']))
    sys.exit(0)

status, head, body = event(cookie, save)
frame = json.loads(body)
print('event', status, frame['seq'], texts(frame['tree']), 'error' in frame)
status, head, body = ask('GET', '/?poll=%d' % frame['seq'], cookie)
print('poll', status, repr(body), 'Content-Length: 0' in head)
status, head, body = event(cookie, save, native=False)
frame = json.loads(body)
print('browser frame', frame['seq'], 'Count 2' in frame['html'], sorted(frame.keys()))
status, head, body = event(cookie, bad)
frame = json.loads(body)
print('failing', status, texts(frame['tree']), frame.get('error'))

other = ask('GET', '/', accept=NATIVE)
print('other client', texts(json.loads(other[2])['tree']), cookie_of(other[1]) not in (None, cookie))

status, head, body = ask('GET', '/?note=Hi+there', cookie, accept=NATIVE)
raw = tree_of(body)
tree = json.loads(raw)
print('notices', list(tree.keys())[-1], [(n['text'], n['kind']) for n in tree['notices']], raw.endswith('}]}'),
      bare_json(raw))
