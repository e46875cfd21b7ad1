"""Headless chromium driven over its DevTools pipe, as the browser tests of
`velth serve` use it: open a page, evaluate script in it, wait for a state
and click as a user would."""
import json, os, subprocess, sys, tempfile, time


def find_chromium():
    for name in ('chromium-headless-shell', 'chromium'):
        for folder in os.environ.get('PATH', '').split(':'):
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK):
                return path
    sys.exit('no chromium')


class Browser:
    def __init__(self, extra=()):
        self.profile = tempfile.mkdtemp(prefix='widget-pane-chromium-')
        to_child, self.out = os.pipe()
        self.inp, from_child = os.pipe()

        def fds():
            # Copies first: dup2 onto the same number would keep close-on-exec.
            t, f = os.dup(to_child), os.dup(from_child)
            os.dup2(t, 3)
            os.dup2(f, 4)

        self.proc = subprocess.Popen(
            [find_chromium(), '--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
             '--user-data-dir=' + self.profile, '--window-size=900,700', *extra, 'about:blank'],
            preexec_fn=fds, close_fds=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child)
        os.close(from_child)
        self.buf, self.next_id, self.session = b'', 0, None

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            msg['sessionId'] = self.session
        os.write(self.out, json.dumps(msg).encode() + b'\0')
        deadline = time.time() + 60
        while time.time() < deadline:
            while b'\0' not in self.buf:
                chunk = os.read(self.inp, 1 << 16)
                if not chunk:
                    sys.exit('chromium went away')
                self.buf += chunk
            raw, _, self.buf = self.buf.partition(b'\0')
            reply = json.loads(raw)
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    sys.exit('%s: %s' % (method, reply['error']))
                return reply['result']
        sys.exit('no answer to ' + method)

    def open(self, address):
        target = self.call('Target.createTarget', {'url': 'about:blank'}, session=False)['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True},
                                 session=False)['sessionId']
        self.call('Page.enable')
        self.call('Page.navigate', {'url': address})

    def js(self, expression, await_promise=False):
        r = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True,
                                           'awaitPromise': await_promise})
        return r['result'].get('value')

    def wait(self, expression, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = self.js(expression)
            if value:
                return value
            time.sleep(0.1)
        sys.exit('never true: ' + expression)

    def click(self, selector):
        box = self.js('(function(){var r=document.querySelector(%s).getBoundingClientRect();'
                      'return [r.left+r.width/2,r.top+r.height/2]})()' % json.dumps(selector))
        for kind in ('mouseMoved', 'mousePressed', 'mouseReleased'):
            self.call('Input.dispatchMouseEvent',
                      {'type': kind, 'x': box[0], 'y': box[1], 'button': 'left', 'clickCount': 1})

    def close(self):
        try:
            self.call('Browser.close', session=False)
        except SystemExit:
            pass
        self.proc.wait(timeout=30)
        subprocess.run(['rm', '-rf', self.profile])
