"""Headless chromium opening the page of the event-stream example of
docs/ui.md: its EventSource must take the route's stream and show each
event. Prints the ticks the page shows."""
import os, sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'ui', 'web'))
from chromium_pipe import Browser

b = Browser()
try:
    b.open('http://127.0.0.1:%d/watch' % int(sys.argv[1]))
    print('ticks', b.wait('(function(){var t=Array.from(document.querySelectorAll("#ticks li"))'
                          '.map(function(e){return e.textContent}).join(" ");return t.length>=5&&t})()'))
    print('state', b.js('source.readyState'))
finally:
    b.close()
