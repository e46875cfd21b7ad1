"""A scripted IMAP server on loopback for the mail client's session tests.

usage: imap_peer.py PORTFILE LOGFILE CONFIG_JSON

Serves on 127.0.0.1 (the port goes to PORTFILE once listening) until its
standard input ends. Every line a client sends is logged as "C: <line>",
bytes of 128 and more as \\xNN. CONFIG_JSON picks the behaviour:
  tls          "implicit" for TLS from the first byte, else plain
  cert, key    the server's certificate and key for TLS and STARTTLS
  greeting     the greeting line
  caps         CAPABILITY's answer before TLS; tls_caps after STARTTLS
  starttls_extra  bytes sent right behind STARTTLS's OK
  user, password, token  the accepted credentials
  messages     how many messages INBOX holds (UIDs 1..n)
  maildir      a folder whose files 1.eml .. n.eml are those messages
  silent       a command word (or a list of them) that gets no answer at all
  delay        {command word, or GREETING: seconds to wait before answering}
  raw          {command word: lines sent before that command's OK}
  refuse       {command word: the completion sent instead of handling it}
  flood        {command word: a line sent over and over, as fast as the
               client takes it, instead of handling it}
  trickle      {command word, or GREETING: a text sent over and over, one
               byte every 10 ms, instead of handling it (or greeting)}
"""
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time

PORTFILE, LOGFILE, CONFIG = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
log_lock = threading.Lock()


def log(text):
    with log_lock:
        with open(LOGFILE, "a") as f:
            f.write(text + "\n")


def message(uid):
    """A text and one attachment; even UIDs carry a Date, odd ones none.
    With a maildir the message is that folder's file UID.eml."""
    if CONFIG.get("maildir"):
        with open(os.path.join(CONFIG["maildir"], f"{uid}.eml"), "rb") as f:
            return f.read()
    date = "Date: Mon, 2 Jan 2006 15:04:05 -0700\r\n" if uid % 2 == 0 else ""
    return (f"Subject: =?utf-8?q?message_{uid}_=C3=A4?=\r\nFrom: \"Ann A\" <a@example.org>\r\n"
            f"To: b@example.org, C <c@example.org>\r\nMessage-ID: <{uid}@example.org>\r\n{date}"
            "Content-Type: multipart/mixed; boundary=mix\r\n\r\n"
            f"--mix\r\nContent-Type: text/plain\r\n\r\nbody of {uid}\r\n"
            f"--mix\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            f"filename=file{uid}.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n--mix--\r\n").encode()


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.secure = False
        self.mailbox = None

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("utf-8"))

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        line = line.rstrip(b"\r")
        log("C: " + line.decode("ascii", "backslashreplace"))
        return line

    def caps(self):
        if self.secure and "tls_caps" in CONFIG:
            return CONFIG["tls_caps"]
        return CONFIG.get("caps", "IMAP4rev1 STARTTLS AUTH=PLAIN")

    def run(self):
        if CONFIG.get("tls") == "implicit":
            self.wrap()
        if "GREETING" in CONFIG.get("trickle", {}):
            self.trickle(CONFIG["trickle"]["GREETING"])
        time.sleep(CONFIG.get("delay", {}).get("GREETING", 0))
        self.send(CONFIG.get("greeting", "* OK ready") + "\r\n")
        while True:
            line = self.line()
            if line is None:
                return
            parts = line.split(b" ", 2)
            if len(parts) < 2:
                continue
            tag, verb = parts[0].decode(), parts[1].decode().upper()
            rest = parts[2] if len(parts) > 2 else b""
            if verb == "UID":
                sub = rest.split(b" ", 1)
                verb = "UID " + sub[0].decode().upper()
                rest = sub[1] if len(sub) > 1 else b""
            silent = CONFIG.get("silent")
            if verb == silent or isinstance(silent, list) and verb in silent:
                continue
            time.sleep(CONFIG.get("delay", {}).get(verb, 0))
            if verb in CONFIG.get("refuse", {}):
                self.send(f"{tag} {CONFIG['refuse'][verb]}\r\n")
                continue
            if verb in CONFIG.get("flood", {}):
                block = ((CONFIG["flood"][verb] + "\r\n") * 20000).encode()
                while True:
                    self.send(block)
            if verb in CONFIG.get("trickle", {}):
                self.trickle(CONFIG["trickle"][verb])
            for raw in CONFIG.get("raw", {}).get(verb, []):
                self.send(raw + "\r\n")
            handler = getattr(self, "do_" + verb.replace(" ", "_"), None)
            if handler is None:
                self.send(f"{tag} BAD unknown command\r\n")
            elif handler(tag, rest) == "end":
                return

    def trickle(self, text):
        data = text.encode()
        while True:
            for i in range(len(data)):
                self.send(data[i:i + 1])
                time.sleep(0.01)

    def wrap(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(CONFIG["cert"], CONFIG["key"])
        self.sock = ctx.wrap_socket(self.sock, server_side=True)
        self.secure = True

    def do_CAPABILITY(self, tag, rest):
        self.send(f"* CAPABILITY {self.caps()}\r\n{tag} OK done\r\n")

    def do_NOOP(self, tag, rest):
        self.send(f"{tag} OK done\r\n")

    def do_STARTTLS(self, tag, rest):
        self.send(f"{tag} OK begin TLS\r\n" + CONFIG.get("starttls_extra", ""))
        if CONFIG.get("starttls_extra"):
            return "end"
        self.wrap()

    def signed_in(self, tag, ok):
        if ok:
            self.send(f"{tag} OK [CAPABILITY IMAP4rev1 IDLE] signed in\r\n")
        else:
            self.send(f"{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")

    def do_LOGIN(self, tag, rest):
        def quote(text):
            return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
        want = (quote(CONFIG.get("user", "")) + " " + quote(CONFIG.get("password", ""))).encode()
        # python3's imaplib sends the user as an atom and quotes the password.
        loose = (CONFIG.get("user", "") + " " + quote(CONFIG.get("password", ""))).encode()
        self.signed_in(tag, rest in (want, loose))

    def do_AUTHENTICATE(self, tag, rest):
        words = rest.split(b" ", 1)
        mech = words[0].decode().upper()
        if len(words) > 1:
            response = words[1]
        else:
            self.send("+ \r\n")
            response = self.line()
        decoded = base64.b64decode(response)
        log("SASL " + mech + " " + decoded.decode("ascii", "backslashreplace"))
        if mech == "PLAIN":
            want = b"\0" + CONFIG.get("user", "").encode() + b"\0" + CONFIG.get("password", "").encode()
            self.signed_in(tag, decoded == want)
        elif mech == "XOAUTH2":
            want = f"user={CONFIG.get('user', '')}\x01auth=Bearer {CONFIG.get('token', '')}\x01\x01".encode()
            if decoded == want:
                self.signed_in(tag, True)
            else:
                self.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
                self.line()
                self.signed_in(tag, False)
        else:
            self.send(f"{tag} NO unknown mechanism\r\n")

    def count(self, name):
        if name == "INBOX":
            return int(CONFIG.get("messages", 0))
        if name == "Entw&APw-rfe":
            return 2
        return None

    def do_SELECT(self, tag, rest, read_only=False):
        name = rest.decode().strip('"')
        n = self.count(name)
        if n is None:
            self.send(f"{tag} NO Mailbox doesn't exist: {name}\r\n")
            return
        self.mailbox = name
        self.send(f"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* {n} EXISTS\r\n* 0 RECENT\r\n"
                  f"* OK [UIDVALIDITY 1234] UIDs valid\r\n* OK [UIDNEXT {n + 1}] next\r\n"
                  f"{tag} OK [{'READ-ONLY' if read_only else 'READ-WRITE'}] done\r\n")

    def do_EXAMINE(self, tag, rest):
        self.do_SELECT(tag, rest, True)

    def do_UID_SEARCH(self, tag, rest):
        n = self.count(self.mailbox) or 0
        first = 1
        if rest.upper().startswith(b"UID "):
            first = int(rest[4:].split(b":")[0])
            if first > 0xFFFFFFFF:
                self.send(f"{tag} BAD Invalid UID\r\n")
                return
        found = list(range(first, n + 1))
        # A range ending in * also names the last message when it lies below.
        if n and first > n:
            found = [n]
        uids = " ".join(str(u) for u in found)
        self.send(f"* SEARCH {uids}".rstrip() + f"\r\n{tag} OK search done\r\n")

    def do_UID_FETCH(self, tag, rest):
        uid_set = rest.split(b" ", 1)[0].decode()
        out = []
        for part in uid_set.split(","):
            uid = int(part)
            body = message(uid)
            out.append(f"* {uid} FETCH (UID {uid} BODY[] {{{len(body)}}}\r\n".encode() + body + b")\r\n")
        # One write for the whole answer, so the server is not what a benchmark measures.
        self.send(b"".join(out) + f"{tag} OK fetch done\r\n".encode())

    def do_LOGOUT(self, tag, rest):
        self.send(f"* BYE logging out\r\n{tag} OK done\r\n")
        return "end"


def serve(sock):
    try:
        Session(sock).run()
    except (OSError, ssl.SSLError, ValueError) as e:
        log("E: " + type(e).__name__)
    finally:
        sock.close()


def main():
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    tmp = PORTFILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(ls.getsockname()[1]))
    os.replace(tmp, PORTFILE)
    while True:
        c, _ = ls.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


main()
