# Drives vistarune's windows as a person would, through the pane's
# automation folder: reads layout.json, writes cmd.json, asks for shots.
#   home_drive.py DRIVE SCENARIO [ARGS...]
# Prints "ok" lines as it goes; a failed expectation exits 1 with the layout.
import json
import os
import sys
import time


class Window:
    def __init__(self, folder):
        self.d = folder

    def path(self, name):
        return os.path.join(self.d, name)

    def alive(self):
        """False once the window's process (window.pid beside the folder) has ended."""
        try:
            pid = int(open(os.path.join(os.path.dirname(os.path.abspath(self.d)), 'window.pid')).read())
        except (OSError, ValueError):
            return True
        return os.path.exists('/proc/%d' % pid)

    def wait(self, done, seconds=300):
        """Waits until done() holds, for as long as the window lives: a busy
        machine makes every step slow, so no step has a short limit."""
        end = time.time() + seconds
        while not done():
            if not self.alive() or time.time() > end:
                return False
            time.sleep(0.025)
        return True

    def layout(self):
        """A fresh snapshot: asks for one and waits until it is written."""
        self.wait(lambda: os.path.exists(self.path('layout.json')))
        open(self.path('shot'), 'w').close()
        self.wait(lambda: not os.path.exists(self.path('shot')))
        for _ in range(40):
            try:
                return json.load(open(self.path('layout.json')))
            except (OSError, ValueError):
                time.sleep(0.025)
        raise SystemExit('no layout.json in ' + self.d)

    def settled(self, seconds=60):
        """A snapshot once two in a row agree: boxes taken while a flyout
        slides or a row grows would send a click where nothing is any more."""
        end = time.time() + seconds
        last = self.layout()
        while time.time() < end:
            time.sleep(0.15)
            now = self.layout()
            if now == last:
                return now
            last = now
        return last

    def texts(self):
        return [b['text'] for b in self.layout() if b['text']]

    def send(self, events):
        tmp = self.path('cmd.tmp')
        with open(tmp, 'w') as f:
            json.dump(events, f)
        os.replace(tmp, self.path('cmd.json'))
        self.wait(lambda: not os.path.exists(self.path('cmd.json')))
        time.sleep(0.1)

    def find(self, text=None, kind=None, box=None, seconds=120, gone=False):
        """The first box with that text (and kind); waits for it to show,
        or with gone=True until no such box is left."""
        end = time.time() + seconds
        while True:
            L = self.layout()
            hits = [b for b in L if (text is None or b['text'] == text) and (kind is None or b['widget'] == kind)
                    and (box is None or b['box'] == box) and b['x'] < 10000]
            if gone and not hits:
                return None
            if hits and not gone:
                return hits[0]
            if not self.alive():
                # The layout is the last one a window that has ended wrote.
                fail('the window ended while %s %r %s' % (kind, text, 'stayed' if gone else 'had not shown'), L)
            if time.time() > end:
                fail('%s %r %s' % (kind, text, 'stayed' if gone else 'never showed'), L)
            time.sleep(0.2)

    def click(self, b):
        x = b['x'] + b['width'] // 2
        y = b['y'] + b['height'] // 2
        self.send([{'type': 'click', 'x': x, 'y': y}])

    def type_into(self, field, text, enter=False):
        self.click(field)
        events = [{'type': 'text', 'text': text}]
        if enter:
            events.append({'type': 'key', 'key': 'return'})
        self.send(events)

    def field_text(self, field):
        """What the field shows (its text, or its placeholder when empty)."""
        inside = [b for b in self.layout() if b['widget'] == 'field' and not b['box'] and b['x'] < 10000
                  and field['x'] <= b['x'] <= field['x'] + field['width']
                  and field['y'] <= b['y'] <= field['y'] + field['height']]
        return inside[0]['text'] if inside else None

    def set_field(self, field, text, tries=4, seconds=30):
        """Replaces what the field holds with text, and waits until it shows
        it. A click that lands while a loaded window is still busy is lost,
        and the keys after it with it, so the whole edit is given again."""
        for _ in range(tries):
            old = self.field_text(field) or ''
            self.click(field)
            self.send([{'type': 'key', 'key': 'end'}] + [{'type': 'key', 'key': 'backspace'}] * len(old) +
                      [{'type': 'text', 'text': text}])
            if self.wait(lambda: self.field_text(field) == text, seconds):
                return
        fail('the field never showed %r' % text, self.layout())

    def fields(self):
        return [b for b in self.layout() if b['widget'] == 'field' and b['box'] and b['x'] < 10000]


def fail(why, layout=None):
    print('FAIL: ' + why)
    if layout is not None:
        for b in layout:
            print('   ', b)
    sys.exit(1)


def ok(what):
    print('ok ' + what, flush=True)


def field_with(w, placeholder):
    """The whole field box under the placeholder text of that name."""
    w.find(placeholder, 'field', False)
    L = w.settled()
    p = next((b for b in L if b['text'] == placeholder and b['widget'] == 'field' and not b['box']
              and b['x'] < 10000), None)
    if p is None:
        fail('field %r went away' % placeholder, L)
    # A flyout's field lies over the window's own: the box whose corner is
    # nearest the placeholder is the one it belongs to.
    around = [b for b in L if b['widget'] == 'field' and b['box'] and b['x'] < 10000
              and b['x'] <= p['x'] <= b['x'] + b['width'] and b['y'] <= p['y'] <= b['y'] + b['height']]
    if not around:
        fail('no field around ' + placeholder, w.layout())
    return min(around, key=lambda b: (p['x'] - b['x']) + (p['y'] - b['y']))


def shows(w, text, kind=None):
    return any(b['text'] == text and (kind is None or b['widget'] == kind) and b['x'] < 10000 for b in w.layout())


def click_until(w, pick, done, tries=6, seconds=20):
    """Clicks the box pick() gives (if any) until done() holds. A click that lands
    while a busy window is still laying out is lost, so one that has shown
    nothing after a while is given again."""
    for _ in range(tries):
        box = pick()
        if box is not None:
            w.click(box)
        end = time.time() + seconds
        while time.time() < end:
            if done():
                return True
            time.sleep(0.2)
    return False


def close_flyout(w):
    """The flyout's close button is the ghost button in the title's own row:
    right of "Settings" and centred on it (the row aligns its items by their
    centres). The header's settings button lies under the flyout, right of
    the title too, but lower; clicking it keeps the flyout open."""

    def close_button():
        # None while the flyout is already going: nothing to click then.
        # Taken from a settled snapshot, as the flyout slides in.
        L = w.settled()
        title = next((b for b in L if b['text'] == 'Settings' and b['x'] < 10000), None)
        if title is None:
            return None
        middle = title['y'] + title['height'] / 2
        row = [b for b in L if b['widget'] == 'button' and b['box'] and b['x'] > title['x'] + title['width']
               and abs(b['y'] + b['height'] / 2 - middle) <= 2]
        return min(row, key=lambda b: b['x'], default=None)

    w.find('Settings')
    if not click_until(w, close_button, lambda: not shows(w, 'Settings')):
        w.find('Settings', gone=True, seconds=0)


def scenario_offline(w, number):
    """No relay: the flyout is open, the badge says Offline, the number is
    this computer's, an empty box says "Enter a number."."""
    w.find('Settings')
    w.find('Advanced')
    ok('the flyout is open with no relay')
    w.find('Offline', 'badge', True)
    ok('the badge says Offline')
    for t in ['Vistarune', 'This Computer', 'Connect to a Computer', 'Computers', 'None yet.', 'Unattended', 'Off']:
        w.find(t)
    w.find(number)
    ok('the texts and the number ' + number)
    close_flyout(w)
    w.click(w.find('Connect', 'button', True))
    w.find('Enter a number.')
    ok('"Enter a number." for an empty box')


def scenario_filter(w, name, others, digits):
    """Six machines bring the filter; a name keeps one card; the first
    digits of its number, typed with a blank, find it too."""
    close_flyout(w)
    w.find('6')
    f = field_with(w, 'Filter')
    ok('six machines bring the filter')
    for o in others.split(','):
        w.find(o)
    w.set_field(f, name.lower())
    w.find(name)
    for o in others.split(','):
        if o != name:
            w.find(o, gone=True)
    ok('the filter keeps only ' + name)
    w.set_field(f, digits)
    w.find(name)
    for o in others.split(','):
        if o != name:
            w.find(o, gone=True)
    ok('"%s" finds %s by its number' % (digits, name))


def scenario_always(w):
    """The unattended window: its texts, and two passwords that differ."""
    for t in ['Unattended', 'At least 8 characters.']:
        w.find(t)
    w.type_into(field_with(w, 'Password'), 'unattended-1')
    w.type_into(field_with(w, 'Confirm Password'), 'unattended-2', enter=True)
    w.find("Passwords don't match")
    ok("the unattended window says \"Passwords don't match\"")


def scenario_trouble(w, why):
    w.find('Install failed')
    w.find(why)
    ok('the failure window says ' + why)


def scenario_unattended(w, how='all'):
    """The unattended fields: two different passwords, then (unless only
    the mismatch is asked for) the same."""
    w.find('Settings')

    def switch():
        # Read again for every try: a box taken while the window still moved
        # would send each try to the same empty place.
        sw = [b for b in w.settled() if b['widget'] == 'switch' and b['box']]
        if not sw:
            fail('no unattended switch', w.layout())
        return sw[-1]

    click_until(w, switch, lambda: shows(w, 'Password', 'field'))
    p1 = field_with(w, 'Password')
    p2 = field_with(w, 'Confirm Password')
    w.type_into(p1, 'unattended-1')
    w.type_into(p2, 'unattended-2')
    w.click(w.find('Turn On', 'button', True))
    w.find("Passwords don't match")
    ok("\"Passwords don't match\"")
    if how == 'mismatch':
        return
    w.click(p2)
    w.send([{'type': 'key', 'key': 'backspace'}, {'type': 'text', 'text': '1'}])
    w.click(w.find('Turn On', 'button', True))
    w.find('Unattended is on')
    ok('"Unattended is on"')
    w.find('On')
    # The system's host shares this computer now: no password row of our own.
    w.find('Password', 'text', gone=True)
    ok('the password row is gone')


def scenario_customer(w, owner):
    w.find('Vistarune Host')
    w.find('Allow ' + owner + ' to Connect')
    # A long text wraps into lines of its own.
    said = ' '.join(w.texts())
    if owner + ' can reach this computer anytime for support. Uninstall to revoke.' not in said:
        fail('no sentence about ' + owner, w.layout())
    w.find('Install', 'button', True)
    ok('the customer window for ' + owner)


def scenario_connect(w, number, password, machine):
    """The host's number asks for its password; a wrong one asks again with
    an empty box; the right one opens the screen and the card."""
    to = field_with(w, '123 456 7890')
    w.type_into(to, number, enter=True)
    w.find('Password for ' + number)
    ok('"Password for ' + number + '"')
    w.type_into(w.fields()[0], 'not-the-password', enter=True)
    w.find('Wrong password')
    field = w.fields()[0]
    if any(b['text'] for b in w.layout() if b['widget'] == 'field' and not b['box']):
        fail('the new prompt is not empty', w.layout())
    ok('"Wrong password" reopens an empty prompt')
    w.type_into(field, password[:4] + ' ' + password[4:], enter=True)
    w.find(machine)
    ok('the card shows ' + machine)


def main():
    w = Window(sys.argv[1])
    what = sys.argv[2]
    globals()['scenario_' + what](w, *sys.argv[3:])


if __name__ == '__main__':
    main()
