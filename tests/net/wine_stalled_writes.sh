#!/usr/bin/env bash
# The Windows build under Wine against loopback peers on the Linux side that
# read slowly but steadily, or take 1 MiB and then nothing: an upload, a
# statement and a message each wait for their answer only once the peer has
# taken them, and a peer that stops reading is named as such near the
# write bound, whether or not the request fitted in the socket buffers.
# Uploads to servers that answer while the body goes out get that answer at
# once: a refusal is the answer, an early success a failure that names it;
# a download read to the close ends only there; a websocket message whose
# server closes while it goes ends at that close, with its code.
# Usage: wine_stalled_writes.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in openssl /usr/bin/python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine stalled writes: $tool is missing" >&2; exit 1; fi
done
if ! /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    echo "wine stalled writes: python3's aiosmtpd is missing (install the package python3-aiosmtpd)" >&2; exit 1
fi
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
# shellcheck source=../support/wine_test_ca.sh
. "$ROOT/tests/support/wine_test_ca.sh"
# shellcheck source=../support/wine_velth_run.sh
. "$ROOT/tests/support/wine_velth_run.sh"
# The https peers' certificate, under the names they read.
wine_test_ca wine-stalled-root
mkdir pki && cp leaf.crt pki/rsa.crt && cp leaf.key pki/rsa.key
export WINE BUILD tmp
/usr/bin/python3 - "$ROOT/tests/net" "$tmp/pki" <<'PY'
import json, os, subprocess, sys, threading, time

NET, PKI = sys.argv[1], sys.argv[2]
TMP = os.environ["tmp"]
BOUND_MS = 4000
# The steady rows take their request for about three times the bound.
TAKING_S = 12


def started(argv, port_file):
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, cwd=NET)
    for _ in range(400):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return p, int(open(port_file).read())
        time.sleep(0.05)
    raise SystemExit("a peer did not start: %s" % argv)


def stalled_peer(name, mode, arg=""):
    d = os.path.join(TMP, name)
    os.makedirs(d)
    return started(["/usr/bin/python3", NET + "/stalled_peers.py", mode, d + "/port", d + "/log", arg], d + "/port")


def ws_peer(name, mode):
    d = os.path.join(TMP, name)
    os.makedirs(d)
    return started(["/usr/bin/python3", NET + "/peers.py", mode, d + "/port", d + "/log"], d + "/port")


def smtp_peer(name):
    d = os.path.join(TMP, name)
    os.makedirs(d)
    cfg = json.dumps({"mode": "none", "store": False})
    return started(["/usr/bin/python3", NET + "/mail/smtp_peer.py", d + "/port", d + "/store", cfg], d + "/port")


def run(name, script):
    path = os.path.join(TMP, name + ".vl")
    with open(path, "w") as f:
        f.write(script)
    out = subprocess.run(["bash", "-c", 'source "$0"; wine_velth_run "$1"',
                          NET + "/../support/wine_velth_run.sh", name + ".vl"],
                         capture_output=True, text=True, timeout=300)
    return out.stdout.strip().splitlines()


def timed(call):
    # The seconds the call took, then what it gave or its error.
    return ("let started = clock()\nlet r = try_call(" + call + ")\nprint((clock() - started) / 1000)\n"
            "if r.ok { print(\"ok\") } else { print(r.error) }\n")


def http(port, n):
    return 'http_post, "http://127.0.0.1:%d/", repeat("x", %d), {timeout_ms: %d}' % (port, n, BOUND_MS)


def https(port, n):
    return 'http_post, "https://127.0.0.1:%d/", repeat("x", %d), {timeout_ms: %d}' % (port, n, BOUND_MS)


def db(port, n):
    return ('db_query, db_connect({host: "127.0.0.1", port: %d, user: "u", password: "pw", read_timeout_ms: %d}), '
            'repeat("x", %d)' % (port, BOUND_MS, n))


def mail(port, n):
    return ('mail_send, {host: "127.0.0.1", port: %d, security: "none", from: "a@b.example", to: "c@d.example", '
            'subject: "s", text: "t", attachments: [{filename: "a.bin", data: repeat("m", %d)}], timeout_ms: %d}'
            % (port, n, BOUND_MS))


def answered(call):
    # The seconds the call took, then the status it gave or its error.
    return ("let started = clock()\nlet r = try_call(" + call + ")\nprint((clock() - started) / 1000)\n"
            "if r.ok { print(str(r.value.status) + \" \" + r.value.body) } else { print(r.error) }\n")


def early_http(port, n):
    return 'http_post, "http://127.0.0.1:%d/", repeat("x", %d)' % (port, n)


def early_https(port, n):
    return 'http_post, "https://127.0.0.1:%d/", repeat("x", %d)' % (port, n)


results = {}
# Rows whose server answers while the body goes out: what the call must
# give (the start of its status or its error's words).
early = {}
# Early rows of websocket messages: timed ("ok" or the error), with the
# message made first (repeat() makes at most a few MiB at once).
messages = set()
MESSAGE = 'let m = repeat("x", 1048576)\nlet big = ""\nfor i in 0..10 { big = big + m }\n'


def row(name, id, server, call, n, rate):
    peers = [server]
    try:
        port = server[1]
        if rate:
            proxy = stalled_peer(id + "-proxy", "steady_proxy", "%d:%d" % (rate, port))
            peers.append(proxy)
            port = proxy[1]
        if name in messages:
            results[name] = run(id, MESSAGE + timed(call(port, n)))
        else:
            results[name] = run(id, (answered if name in early else timed)(call(port, n)))
    finally:
        for p, _ in peers:
            p.stdin.close()


rows = []
for rate in (40000, 160000):
    n = rate * TAKING_S
    kb = "%d KB/s" % (rate // 1000)
    rows.append(("http_post at " + kb, lambda id: stalled_peer(id, "count"), http, n, rate))
    rows.append(("https upload at " + kb, lambda id: stalled_peer(id, "tls_count", PKI), https, n, rate))
    rows.append(("db_query at " + kb, lambda id: stalled_peer(id, "mysql_answer"), db, n, rate))
    # base64 makes the attachment a third larger.
    rows.append(("mail_send at " + kb, smtp_peer, mail, n * 3 // 4, rate))
# A peer that takes 1 MiB and then nothing, beyond the buffers (6 MiB) and
# within them (1.25 MiB).
for size, label in ((6 << 20, "beyond the buffers"), (1310720, "within the buffers")):
    for what, mode, call in (("http_post", "deaf", http), ("db_query", "mysql_deaf", db), ("mail_send", "smtp_deaf", mail)):
        name = "%s, a peer that stops after 1 MiB, %s" % (what, label)
        rows.append((name, lambda id, mode=mode: stalled_peer(id, mode, str(1 << 20)), call, size, 0))

# The default time-out (20 s): an answer read only once the send gave up
# would come that late.
for scheme, call in (("http", early_http), ("https", early_https)):
    tls = "tls_" if scheme == "https" else ""
    arg = PKI if tls else ""
    for mode, n, want in (("continue_refuse", 5000000, "413"), ("refuse_early", 9 << 20, "413"),
                          ("answer_early", 5000000,
                           "the server answered 200 OK before it had taken the whole request"),
                          ("continue_count", 5000000, "200")):
        name = "%s http_post to %s" % (scheme, mode)
        early[name] = want
        rows.append((name, lambda id, m=tls + mode, a=arg: stalled_peer(id, m, a), call, n, 0))

# A websocket message the server refuses while it goes: its close must end
# ws_send at once with the code (and reason), not after the write time-out.
for mode, path, want in (("ws_raw", "/closemid", "whole message: 1009 too big for me"),
                         ("ws_limited", "/", "whole message: 1009")):
    name = "ws_send of 10 MB to %s closing with 1009 mid-message" % mode
    early[name] = want
    messages.add(name)
    rows.append((name, lambda id, m=mode: ws_peer(id, m),
                 lambda port, n, p=path: 'ws_send, ws_connect("ws://127.0.0.1:%d%s", {timeout_ms: 30000}), big, true'
                 % (port, p), 0, 0))

# A download without a length, read to the close: a pause past the read
# time-out cuts it, with the time-out's words; one within it is whole.
for pause, want in (("4", "the read time-out (1500 ms) passed before the server ended the body"),
                    ("0.5", "200 first half;second half")):
    name = "http_get of halves %s s apart" % pause
    early[name] = want
    rows.append((name, lambda id, a=pause: stalled_peer(id, "halves", a),
                 lambda port, n: 'http_get, "http://127.0.0.1:%d/", {timeout_ms: 1500}' % port, 0, 0))

threads = []
for i, (name, server, call, n, rate) in enumerate(rows):
    t = threading.Thread(target=lambda i=i, a=(name, server, call, n, rate): row(a[0], "row%d" % i, a[1]("row%d" % i), *a[2:]))
    t.start()
    threads.append(t)
for t in threads:
    t.join()

failed = 0
for name, _, _, _, rate in rows:
    lines = results.get(name, [])
    seconds = float(lines[0]) if lines and lines[0].replace(".", "", 1).isdigit() else -1
    said = lines[1] if len(lines) > 1 else " / ".join(lines)
    if name in early:
        good = early[name] in said and 0 <= seconds < 10
    elif rate:
        good = said == "ok"
    else:
        # Not before: the peer took nothing for the whole bound. Twice the
        # bound at most, as a machine loaded past its cores stretches it.
        good = ("the peer stopped reading: nothing was taken for %d ms" % BOUND_MS) in said and \
            0.9 * BOUND_MS / 1000 <= seconds < 2 * BOUND_MS / 1000
    print("wine stalled writes: %s: %s after %.1f s%s" % (name, said, seconds, "" if good else "  FAILED"))
    failed += not good
print("wine stalled writes: %s" % ("ok" if failed == 0 else "%d rows failed" % failed))
sys.exit(1 if failed else 0)
PY
