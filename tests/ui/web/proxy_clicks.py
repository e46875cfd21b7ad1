#!/usr/bin/env python3
"""A pane's page behind nginx with TLS in front of a web server on loopback
(the serve command or an app's front door), the two ways docs/ui.md shows:
nginx passing the browser's Host on, and nginx's default Host with the
host the browser asked for in X-Forwarded-Host. Through each, headless
chromium loads the page and clicks its button twice; then a POST of an
event that says it comes from another site's page (Origin
http://evil.test) is sent through each front and straight to the server.
One line per check.

Usage: proxy_clicks.py PORT"""
import http.client
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_pipe import Browser

port = int(sys.argv[1])
folder = tempfile.mkdtemp(prefix="proxy-clicks-")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem"], check=True, capture_output=True)
fronts = {"Host passed on": free_port(), "X-Forwarded-Host": free_port()}
common = """
    listen 127.0.0.1:%%d ssl;
    ssl_certificate %(f)s/cert.pem;
    ssl_certificate_key %(f)s/key.pem;
""" % {"f": folder}
conf = """daemon off;
pid %(f)s/nginx.pid;
error_log %(f)s/error.log;
events {}
http {
  access_log off;
  client_body_temp_path %(f)s/body;
  proxy_temp_path %(f)s/proxy;
  fastcgi_temp_path %(f)s/fastcgi;
  uwsgi_temp_path %(f)s/uwsgi;
  scgi_temp_path %(f)s/scgi;
  server {
%(a)s
    location / {
      proxy_pass http://127.0.0.1:%(port)d;
      proxy_http_version 1.1;
      proxy_buffering off;
      proxy_set_header Host $http_host;
    }
  }
  server {
%(b)s
    location / {
      proxy_pass http://127.0.0.1:%(port)d;
      proxy_set_header X-Forwarded-Host $http_host;
      proxy_set_header X-Forwarded-Proto $scheme;
    }
  }
}
""" % {"f": folder, "port": port, "a": common % fronts["Host passed on"], "b": common % fronts["X-Forwarded-Host"]}
with open(folder + "/nginx.conf", "w") as f:
    f.write(conf)
nginx = subprocess.Popen(["nginx", "-p", folder, "-c", folder + "/nginx.conf", "-e", folder + "/error.log"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for front in fronts.values():
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", front), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

HEADING = 'document.querySelector(".w-heading") ? document.querySelector(".w-heading").textContent : ""'
REFUSED = 'document.querySelector("#app .error") ? document.querySelector("#app .error").textContent : ""'
b = Browser(["--ignore-certificate-errors"])
try:
    for what, front in fronts.items():
        b.open("https://127.0.0.1:%d/" % front)
        b.wait('!!document.querySelector(".w-btn")')
        # The two fronts share the browser's cookie for 127.0.0.1, and so the session.
        before = int(b.wait(HEADING).split()[1])
        for k in (1, 2):
            b.click(".w-btn")
            b.wait('(%s) == "Clicked %d times" || (%s) != ""' % (HEADING, before + k, REFUSED))
        refused = b.js(REFUSED)
        print("%s: %s" % (what, refused or "%d clicks counted" % (int(b.js(HEADING).split()[1]) - before)))
finally:
    b.close()


def event_from_elsewhere(connection):
    connection.request("POST", "/_ui/event", body='{"id": "x"}',
                       headers={"X-Velth-UI": "1", "Content-Type": "application/json", "Origin": "http://evil.test"})
    status = connection.getresponse().status
    connection.close()
    return status


unverified = ssl._create_unverified_context()
for what, front in fronts.items():
    print("%s: an event from another site's page %d" %
          (what, event_from_elsewhere(http.client.HTTPSConnection("127.0.0.1", front, context=unverified))))
print("straight to the server: an event from another site's page %d" %
      event_from_elsewhere(http.client.HTTPConnection("127.0.0.1", port)))
nginx.send_signal(signal.SIGQUIT)
try:
    nginx.wait(timeout=20)
except subprocess.TimeoutExpired:
    nginx.kill()
subprocess.run(["rm", "-rf", folder])
