"""Headless chromium on the chat example of docs/ui.md: the page posts two
messages through its form while its EventSource reopens the short answers
of /said, and each message shows. Prints the messages the page shows."""
import os, sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'ui', 'web'))
from chromium_pipe import Browser

SAY = ('(function(t){var i=document.getElementById("text");i.value=t;'
       'document.getElementById("say").requestSubmit();return true})(%r)')

b = Browser()
try:
    b.open('http://127.0.0.1:%d/' % int(sys.argv[1]))
    b.wait('typeof source !== "undefined" && source.readyState !== 2')
    b.js(SAY % 'hello')
    b.wait('document.querySelectorAll("#said li").length >= 1')
    b.js(SAY % 'there')
    print('said', b.wait('(function(){var t=Array.from(document.querySelectorAll("#said li"))'
                         '.map(function(e){return e.textContent}).join(" ");return t.split(" ").length>=2&&t})()'))
finally:
    b.close()
