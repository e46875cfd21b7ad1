#!/usr/bin/env python3
"""Drives `velth lsp` over a pipe as an editor would and checks its answers.

Usage: lsp_harness.py VELTH_EXE. Prints "ok" and exits 0 when every check held;
otherwise prints the failed checks and exits 1."""
import json
import subprocess
import sys

exe = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def frame(obj):
    body = json.dumps(obj).encode()
    return b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body


def read_all(data):
    """Splits the server's output into messages, checking the framing."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        check(sep == b"\r\n\r\n", "header block ends in CR LF CR LF")
        lines = head.split(b"\r\n")
        check(len(lines) == 1 and lines[0].startswith(b"Content-Length: "), "exactly one Content-Length header")
        n = int(lines[0].split(b":")[1])
        out.append(json.loads(rest[:n]))
        data = rest[n:]
    return out


def session(messages, raw_tail=b""):
    data = b"".join(frame(m) for m in messages) + raw_tail
    p = subprocess.run([exe, "lsp"], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, read_all(p.stdout)


URI = "file:///work/a.vl"
BAD = "let x = (1 +\n"
GOOD_UNFORMATTED = "fn area(w, h) {\nlet inner = 1\n    return w * h\n}\nlet total = 3\n"

code, replies = session([
    {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}},
    {"jsonrpc": "2.0", "method": "initialized", "params": {}},
    {"jsonrpc": "2.0", "method": "textDocument/didOpen",
     "params": {"textDocument": {"uri": URI, "languageId": "velth", "version": 1, "text": BAD}}},
    {"jsonrpc": "2.0", "method": "textDocument/didChange",
     "params": {"textDocument": {"uri": URI, "version": 2}, "contentChanges": [{"text": GOOD_UNFORMATTED}]}},
    {"jsonrpc": "2.0", "id": "fmt", "method": "textDocument/formatting",
     "params": {"textDocument": {"uri": URI}, "options": {"tabSize": 2}}},
    {"jsonrpc": "2.0", "id": 3, "method": "textDocument/documentSymbol", "params": {"textDocument": {"uri": URI}}},
    {"jsonrpc": "2.0", "id": 4, "method": "textDocument/completion",
     "params": {"textDocument": {"uri": URI}, "position": {"line": 0, "character": 0}}},
    {"jsonrpc": "2.0", "id": 7, "method": "foo", "params": {}},
    {"jsonrpc": "2.0", "method": "foo", "params": {}},
    {"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": {"uri": URI}}},
    {"jsonrpc": "2.0", "id": 8, "method": "textDocument/completion", "params": {"textDocument": {"uri": URI}}},
    {"jsonrpc": "2.0", "id": 9, "method": "shutdown"},
    {"jsonrpc": "2.0", "method": "exit"},
])
check(code == 0, "exit status 0 after shutdown, got %r" % code)
by_id = {r["id"]: r for r in replies if "id" in r}
notes = [r for r in replies if "method" in r]

init = by_id.get(1, {})
check(list(init.get("result", {}).keys()) == ["capabilities", "serverInfo"], "initialize result members")
caps = init.get("result", {}).get("capabilities", {})
check(caps.get("textDocumentSync") == {"openClose": True, "change": 1, "save": True}, "textDocumentSync")
check(caps.get("documentFormattingProvider") is True and caps.get("documentSymbolProvider") is True, "providers")
check(caps.get("completionProvider") == {}, "completionProvider is an empty object")
check(init.get("result", {}).get("serverInfo") == {"name": "velth", "version": "0.1.0"}, "serverInfo")

check(len(notes) == 3, "three diagnostics notifications, got %d" % len(notes))
if len(notes) == 3:
    first = notes[0]["params"]
    check(notes[0]["method"] == "textDocument/publishDiagnostics", "diagnostics method")
    check(list(first.keys()) == ["uri", "diagnostics"] and first["uri"] == URI, "diagnostics params")
    diags = first["diagnostics"]
    check(len(diags) >= 1, "the broken document has diagnostics")
    for d in diags:
        check(list(d.keys()) == ["range", "severity", "source", "message"], "diagnostic member order")
        check(d["severity"] == 1 and d["source"] == "velth" and d["message"], "diagnostic fields")
        r = d["range"]
        s, e = r["start"], r["end"]
        check(list(s.keys()) == ["line", "character"], "position member order")
        one_char = e["line"] == s["line"] and e["character"] == s["character"] + 1
        whole_line = s["character"] == 0 and e["character"] == 100000 and e["line"] == s["line"]
        check(one_char or whole_line, "diagnostic range is one character or a whole line: %r" % r)
    check(notes[1]["params"]["diagnostics"] == [], "the fix clears the diagnostics")
    check(notes[2]["params"] == {"uri": URI, "diagnostics": []}, "didClose clears the diagnostics")

fmt = by_id.get("fmt", {}).get("result")
expected_text = "fn area(w, h) {\n  let inner = 1\n  return w * h\n}\nlet total = 3\n"
check(fmt == [{"range": {"start": {"line": 0, "character": 0}, "end": {"line": 6, "character": 0}},
               "newText": expected_text}], "formatting edit: %r" % fmt)

syms = by_id.get(3, {}).get("result")
line0 = {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 100000}}
line4 = {"start": {"line": 4, "character": 0}, "end": {"line": 4, "character": 100000}}
check(syms == [{"name": "area", "kind": 12, "range": line0, "selectionRange": line0},
               {"name": "total", "kind": 13, "range": line4, "selectionRange": line4}], "symbols: %r" % syms)

comp = by_id.get(4, {}).get("result", [])
labels = [c["label"] for c in comp]
check("print" in labels and "len" in labels, "completion lists builtins")
check(comp[-2:] == [{"label": "area", "kind": 3}, {"label": "total", "kind": 6}], "document names come last")
builtins = [c for c in comp[:-2]]
check(all(c["kind"] == 3 for c in builtins), "builtins have kind 3")
check([c["label"] for c in builtins] == sorted(c["label"] for c in builtins), "builtin names are sorted")
after_close = by_id.get(8, {}).get("result", [])
check(len(after_close) == len(builtins), "after didClose completion lists builtins only")

err = by_id.get(7, {})
check(err.get("error") == {"code": -32601, "message": "velth lsp does not handle foo"}, "unknown method error")
check(list(err.keys()) == ["jsonrpc", "id", "error"], "error reply member order")
check(sum(1 for r in replies if "error" in r) == 1, "a notification of an unknown method gets nothing")
check(by_id.get(9, {}).get("result", "missing") is None and 9 in by_id, "shutdown answers null")

# exit without shutdown: status 1; initialize as a notification is answered with a null id;
# an unparsable body is dropped; formatting a broken document gives no edit.
code, replies = session([
    {"jsonrpc": "2.0", "method": "initialize", "params": {}},
    {"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {"uri": URI, "text": BAD}}},
    {"jsonrpc": "2.0", "id": 2, "method": "textDocument/formatting", "params": {"textDocument": {"uri": URI}}},
    {"jsonrpc": "2.0", "id": 3, "method": "textDocument/formatting", "params": {"textDocument": {"uri": "file:///none"}}},
], raw_tail=b"Content-Length: 5\r\n\r\n{oops" + frame({"jsonrpc": "2.0", "method": "exit"}))
check(code == 1, "exit without shutdown gives 1, got %r" % code)
check(replies and replies[0].get("id", "missing") is None and "result" in replies[0], "notified initialize answered")
by_id = {r.get("id"): r for r in replies if "result" in r}
check(by_id.get(2, {}).get("result") == [] and by_id.get(3, {}).get("result") == [], "no edits for broken or unknown")

# framing: a lower-case header, a header block that starts empty, a cut body, an oversized length
for raw in [b"content-length: 2\r\n\r\n{}", b"\r\n", b"Content-Length: 10\r\n\r\n{\"a\"",
            b"Content-Length: 99999999999999999999\r\n\r\n{}"]:
    p = subprocess.run([exe, "lsp"], input=raw, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check(p.returncode == 1 and p.stdout == b"", "bad framing ends the session: %r" % raw)

# a header with spaces and two Content-Length lines (the second counts), LF-only lines,
# and a body written in small pieces so the server sees short reads
body = json.dumps({"jsonrpc": "2.0", "id": "s", "method": "shutdown"}).encode()
msg = b"Content-Length: 3\nContent-Length:    " + str(len(body)).encode() + b"\nX-Other: 1\n\n" + body
p = subprocess.Popen([exe, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
import time
for i in range(0, len(msg), 7):
    p.stdin.write(msg[i:i + 7])
    p.stdin.flush()
    time.sleep(0.01)
p.stdin.write(frame({"jsonrpc": "2.0", "method": "exit"}))
p.stdin.close()
out = p.stdout.read()
p.wait(timeout=60)
r = read_all(out)
check(p.returncode == 0 and r == [{"jsonrpc": "2.0", "id": "s", "result": None}], "pieced message: %r" % r)

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("ok")
