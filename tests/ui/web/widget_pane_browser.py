"""Headless chromium over its DevTools pipe, opening a page that `velth serve`
serves, reading what the page shows and clicking as a user would. Prints one
line per check; the test compares them."""
import json, sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from chromium_pipe import Browser

port = int(sys.argv[1])
url = 'http://127.0.0.1:%d/?who=ann&n=1&n=2' % port


b = Browser()
try:
    b.open(url + '&fly=1')
    save = '[data-act="a1540db00a964"]'
    b.wait('!!document.querySelector(%s)' % json.dumps(save))
    print('order', b.js('Array.from(document.getElementById("app").children).map(function(e){'
                        'return e.className.split(" ")[0]}).join(" ")'))
    print('label', b.js('document.querySelector(".w-pin-top .w-text").textContent'))
    print('scripts ran', b.js('String(window.bad)'))
    print('styled attrs', b.js('Array.from(document.querySelector(".w-pin-top .w-text").attributes).map('
                               'function(a){return a.name}).join(" ")'))
    # Without the flyout, whose back-drop covers the page.
    b.call('Page.navigate', {'url': url})
    b.wait('!!document.querySelector(%s) && !document.querySelector(".w-flyout")' % json.dumps(save))
    print('state', b.js('document.querySelector(".w-pin-bottom").textContent'))
    b.click(save)
    print('after click', b.wait('(function(){var t=document.querySelector(".w-pin-bottom").textContent;'
                                'return t.indexOf("saved 1")>=0 && t})()'))
    print('button still', b.js('!!document.querySelector(%s)' % json.dumps(save)))
finally:
    b.close()
