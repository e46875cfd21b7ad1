#!/usr/bin/env python3
"""A language server for the client's tests, placed on PATH as pylsp.

Logs every message it reads, one JSON line each ({"t": ms, "body": raw}),
to the file named by FAKE_LSP_LOG, and frames its own output in the ways
real servers do: split over writes, two frames in one write, a header block
without Content-Length, a Content-Type line. Positions are UTF-16 units."""
import json
import os
import sys
import time
import urllib.parse

log = open(os.environ["FAKE_LSP_LOG"], "a", buffering=1)
out = sys.stdout.buffer
inp = sys.stdin.buffer
docs = {}


def frame(obj, content_type=False):
    body = json.dumps(obj, ensure_ascii=False).encode()
    head = b"Content-Length: %d\r\n" % len(body)
    if content_type:
        head += b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n"
    return head + b"\r\n" + body


def write(data, split=False):
    if split:
        half = len(data) // 2
        out.write(data[:half])
        out.flush()
        time.sleep(0.02)
        data = data[half:]
    out.write(data)
    out.flush()


def read_message():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode().partition(":")
        if name.lower() == "content-length":
            length = int(value)
    return inp.read(length)


def units(text):
    return len(text.encode("utf-16-le")) // 2


def where(uri, needle):
    """The first place of needle in the document, in UTF-16 units."""
    for n, line in enumerate(docs.get(uri, "").split("\n")):
        at = line.find(needle)
        if at >= 0:
            return {"line": n, "character": units(line[:at])}
    return {"line": 0, "character": 0}


def word_at(uri, pos):
    lines = docs.get(uri, "").split("\n")
    line = lines[pos["line"]] if pos["line"] < len(lines) else ""
    # Back from a UTF-16 column to a character index.
    i, u = 0, 0
    while i < len(line) and u < pos["character"]:
        u += units(line[i])
        i += 1
    a = i
    while a > 0 and (line[a - 1].isalnum() or line[a - 1] == "_"):
        a -= 1
    b = i
    while b < len(line) and (line[b].isalnum() or line[b] == "_"):
        b += 1
    return line[a:b]


def publish(uri):
    start = where(uri, "BAD")
    diags = []
    if "BAD" in docs.get(uri, ""):
        end = dict(start, character=start["character"] + 3)
        diags.append({"range": {"start": start, "end": end}, "message": "BAD is bad", "severity": 1,
                      "source": "fake"})
    note = {"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 3, "message": "x"}}
    publish = {"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
               "params": {"uri": uri, "diagnostics": diags}}
    # Junk headers first, then the note and the diagnostics in one write,
    # the diagnostics with a Content-Type line, all split in two.
    write(b"X-Nothing: here\r\n\r\n" + frame(note) + frame(publish, content_type=True), split=True)


def main():
    while True:
        body = read_message()
        if body is None:
            return
        msg = json.loads(body)
        entry = {"t": time.monotonic() * 1000, "pid": os.getpid(), "body": body.decode("utf-8", "surrogatepass")}
        uri = (msg.get("params") or {}).get("textDocument", {}).get("uri")
        if uri:
            entry["path"] = urllib.parse.unquote(urllib.parse.urlparse(uri).path)
        log.write(json.dumps(entry, ensure_ascii=False) + "\n")
        method = msg.get("method")
        if method == "initialize":
            # A request of the server's own comes before the reply.
            write(frame({"jsonrpc": "2.0", "id": "abc", "method": "window/workDoneProgress/create",
                         "params": {"token": "t"}}))
            time.sleep(0.1)
            write(frame({"jsonrpc": "2.0", "id": msg["id"], "result": {"capabilities": {}}}), split=True)
        elif method in ("textDocument/didOpen", "textDocument/didChange"):
            doc = msg["params"]["textDocument"]
            text = msg["params"]["contentChanges"][0]["text"] if method.endswith("didChange") else doc["text"]
            docs[doc["uri"]] = text
            publish(doc["uri"])
        elif method == "textDocument/completion":
            items = [{"label": "printf", "kind": 3}, {"label": "print_it", "kind": 3}, {"label": "other"}]
            write(frame({"jsonrpc": "2.0", "id": msg["id"], "result": {"isIncomplete": False, "items": items}}))
        elif method == "textDocument/hover":
            p = msg["params"]
            word = word_at(p["textDocument"]["uri"], p["position"])
            if word == "boom":
                # An error, then a late result for the same request.
                write(frame({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32603, "message": "no"}}) +
                      frame({"jsonrpc": "2.0", "id": msg["id"], "result": {"contents": "late"}}))
            else:
                write(frame({"jsonrpc": "2.0", "id": msg["id"],
                             "result": {"contents": {"kind": "markdown", "value": "word " + word}}}))
        elif method == "textDocument/definition":
            p = msg["params"]
            uri = p["textDocument"]["uri"]
            word = word_at(uri, p["position"])
            start = where(uri, "def " + word)
            start["character"] += 4
            end = dict(start, character=start["character"] + units(word))
            write(frame({"jsonrpc": "2.0", "id": msg["id"], "result": [{"uri": uri, "range": {"start": start, "end": end}}]}))
        elif method == "textDocument/references":
            uri = msg["params"]["textDocument"]["uri"]
            r = {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}}
            write(frame({"jsonrpc": "2.0", "id": msg["id"], "result": [{"uri": uri, "range": r}]}))
        elif "id" in msg and method is None:
            pass  # the answer to our own request
        if method and "id" in msg:
            log.write("ANSWERED %s\n" % method)


main()
