#!/usr/bin/env python3
"""Messages for the mail sender, and python's email package's reading of
what the server stored.

    sent_mail_check.py gen COUNT SEED SPECS_JSON
        writes COUNT messages (from, from_name, to, cc, bcc, subject, text,
        html, attachments with their bytes in hex)
    sent_mail_check.py check SPECS_JSON RESULTS STORE_DIR
        RESULTS holds "index message_id recipients" lines, one per message
        in order; prints one line per problem and then "checked N"
"""
import base64
import email
import email.policy
import json
import os
import random
import re
import sys
import urllib.parse

NAMES = ["Ann", "Bob \"the\" Builder", "C\\D", "J\u00fcrgen M\u00fcller", "\u738b\u5c0f\u660e",
         "O'Neil, Pat", "Zo\u00eb \"Z\" \\ Q", "", "Mar\u00eda Jos\u00e9 de la Fuente y Garc\u00eda-L\u00f3pez"]
WORDS = ["alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "na\u00efve", "\u65e5\u672c", "x", "longerword"]
FILES = ["report.pdf", "a \"quoted\" name.txt", "back\\slash.bin", "\u00dcbersicht.xlsx", "\u65e5\u672c\u8a9e.txt",
         "plain", "caf\u00e9 menu (1).doc"]
TYPES = ["application/octet-stream", "text/plain", "image/png", "application/pdf"]


def subject(r):
    kind = r.randrange(5)
    if kind == 0:
        return "Hello " + str(r.randrange(1000))
    if kind == 1:
        return " ".join(r.choice(WORDS[:4] + WORDS[7:]) for _ in range(r.randrange(15, 40)))
    if kind == 2:
        return " ".join(r.choice(WORDS) for _ in range(r.randrange(1, 30)))
    if kind == 3:
        return "big " + "w" * 1200 + " end"
    return ""


def text_body(r):
    lines = []
    for _ in range(r.randrange(1, 12)):
        kind = r.randrange(8)
        if kind == 0:
            lines.append("." + r.choice(WORDS))
        elif kind == 1:
            lines.append("\tindented\twith tabs")
        elif kind == 2:
            lines.append("8-bit: " + r.choice(WORDS[4:7]))
        elif kind == 3:
            lines.append("y" * r.choice([900, 901]))
        elif kind == 4:
            lines.append("..")
        elif kind == 5:
            lines.append("")
        else:
            lines.append(" ".join(r.choice(WORDS[:4]) for _ in range(8)))
    return "\n".join(lines)


def address(r, i):
    return r.choice(["u", "user.name", "x+tag", "o'brien"]) + str(i) + "@" + r.choice(["example.org", "mail.test"])


def gen(count, seed):
    r = random.Random(seed)
    out = []
    for n in range(count):
        to = [address(r, n * 10 + k) for k in range(r.randrange(0, 3))]
        cc = [address(r, n * 10 + 5 + k) for k in range(r.randrange(0, 3))]
        bcc = [address(r, n * 10 + 8 + k) for k in range(r.randrange(0 if to or cc else 1, 2))]
        has_text, has_html = [(True, False), (False, True), (True, True)][r.randrange(3)]
        attachments = []
        for k in range(r.randrange(4)):
            size = r.choice([0, 1, 2, 3, 57, 58, 1000, 5000])
            attachments.append({"filename": r.choice(FILES), "type": r.choice(TYPES),
                                "hex": bytes(r.randrange(256) for _ in range(size)).hex()})
        out.append({
            "from": "sender%d@example.org" % n,
            "from_name": r.choice(NAMES),
            "to": to, "cc": cc, "bcc": bcc,
            "subject": subject(r),
            "text": text_body(r) if has_text else "",
            "html": ("<p>" + text_body(r) + "</p>") if has_html else "",
            "attachments": attachments,
        })
    return out


def all_defects(msg):
    found = list(msg.defects)
    for part in msg.walk():
        if part is not msg:
            found += part.defects
    return found


def seven_bit(text):
    return text.isascii() and all(len(line) <= 900 for line in text.split("\n"))


def check_forms(raw, msg, spec, bad):
    """The forms the composer writes, read from the stored text itself."""
    head = raw.split(b"\r\n\r\n", 1)[0]
    for word in re.findall(rb"=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=", raw):
        payload = base64.b64decode(word)
        if len(payload) > 45:
            bad("an encoded word of %d bytes" % len(payload))
        try:
            payload.decode("utf-8")
        except UnicodeDecodeError:
            bad("an encoded word cut inside a character")
    subject = re.search(rb"\r\nSubject: (.*?)\r\n(?! )", head, re.S).group(1)
    if spec["subject"].isascii() and all(len(w) < 998 for w in spec["subject"].split(" ")):
        if b"=?" in subject:
            bad("an ASCII subject as encoded words")
        if 9 + len(spec["subject"]) <= 78 and b"\r\n" in subject:
            bad("a short subject folded")
        for n, line in enumerate(subject.split(b"\r\n")):
            if len(line) + (9 if n == 0 else 0) > 78 and b" " in line.strip():
                bad("a subject line past 78")
    if not re.match(rb"<[0-9a-f]{32}@example\.org>$", msg["Message-ID"].encode()):
        bad("Message-ID %r" % msg["Message-ID"])
    alternative = bool(spec["text"]) and bool(spec["html"])
    if bool(re.search(rb'multipart/alternative; boundary="alt-[0-9a-f]{24}"\r\n', raw)) != alternative:
        bad("the alternative boundary")
    if bool(re.search(rb'multipart/mixed; boundary="mix-[0-9a-f]{24}"\r\n', raw)) != bool(spec["attachments"]):
        bad("the mixed boundary")
    for part in msg.walk():
        if part.get_content_maintype() == "text" and part.get_content_disposition() != "attachment":
            body = spec["text"] if part.get_content_subtype() == "plain" else spec["html"]
            want = "7bit" if seven_bit(body) else "base64"
            if part["Content-Transfer-Encoding"] != want:
                bad("%s sent as %s" % (part.get_content_type(), part["Content-Transfer-Encoding"]))
    for a in spec["attachments"]:
        name = a["filename"]
        if name.isascii():
            form = b'filename="' + name.replace("\\", "\\\\").replace('"', '\\"').encode() + b'"'
        else:
            form = b"filename*=UTF-8''" + urllib.parse.quote(name.encode(), safe="-._").encode()
        if form not in raw:
            bad("no %r" % form)


def check_one(i, spec, result, record, problems):
    def bad(what):
        problems.append("message %d: %s" % (i, what))

    raw = base64.b64decode(record["content"])
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for line in raw.split(b"\r\n"):
        if len(line) > 998:
            bad("a line of %d bytes" % len(line))
    if b"\n" in raw.replace(b"\r\n", b""):
        bad("a bare line feed")
    defects = all_defects(msg)
    if defects:
        bad("defects %r" % defects)
    if record["mail_from"] != spec["from"]:
        bad("envelope sender %r" % record["mail_from"])
    if record["rcpt_tos"] != spec["to"] + spec["cc"] + spec["bcc"]:
        bad("envelope %r" % record["rcpt_tos"])
    sender = msg["From"].addresses
    if len(sender) != 1 or sender[0].addr_spec != spec["from"] or sender[0].display_name != spec["from_name"]:
        bad("From %r" % str(msg["From"]))
    for header, want in (("To", spec["to"]), ("Cc", spec["cc"])):
        got = [a.addr_spec for a in msg[header].addresses] if msg[header] is not None else []
        if got != want:
            bad("%s %r, wanted %r" % (header, got, want))
    if msg["Bcc"] is not None or b"\nBcc:" in raw:
        bad("a Bcc header")
    if str(msg["Subject"]) != spec["subject"]:
        bad("Subject %r, wanted %r" % (str(msg["Subject"])[:80], spec["subject"][:80]))
    if msg["Message-ID"] != result[0]:
        bad("Message-ID %r, returned %r" % (msg["Message-ID"], result[0]))
    if result[1] != len(record["rcpt_tos"]):
        bad("recipients %r" % result[1])
    if msg["Date"] is None or msg["Date"].datetime is None:
        bad("no Date")
    check_forms(raw, msg, spec, bad)
    multipart = msg.is_multipart()
    for kind in ("plain", "html"):
        want = spec["text" if kind == "plain" else "html"]
        body = msg.get_body((kind,))
        if not want:
            if body is not None and body.get_content_type() == "text/" + kind:
                bad("an unexpected %s part" % kind)
            continue
        if body is None:
            bad("no %s part" % kind)
            continue
        got = body.get_content().replace("\r\n", "\n")
        # A single 7bit part ends with the line end that closes the message.
        if not multipart and body["Content-Transfer-Encoding"] == "7bit":
            want += "\n"
        if got != want:
            bad("%s body differs: %r" % (kind, got[:120]))
    got_attachments = [(p["Content-Disposition"].params.get("filename"), p.get_content_type(),
                        p.get_payload(decode=True)) for p in msg.iter_attachments()]
    want_attachments = [(a["filename"], a["type"], bytes.fromhex(a["hex"])) for a in spec["attachments"]]
    if got_attachments != want_attachments:
        bad("attachments %r" % [(n, t, len(d or b"")) for n, t, d in got_attachments])


def check(specs_path, results_path, store):
    specs = json.load(open(specs_path))
    results = {}
    for line in open(results_path):
        parts = line.split()
        if len(parts) == 3:
            results[int(parts[0])] = (parts[1], int(parts[2]))
    records = sorted(f for f in os.listdir(store) if f.endswith(".json"))
    problems = []
    if len(records) != len(specs) or len(results) != len(specs):
        problems.append("%d messages, %d stored, %d results" % (len(specs), len(records), len(results)))
    for i, (spec, name) in enumerate(zip(specs, records)):
        record = json.load(open(os.path.join(store, name)))
        if i not in results:
            continue
        try:
            check_one(i, spec, results[i], record, problems)
        except Exception as e:  # a reading that breaks is a problem of that message
            problems.append("message %d: %s: %s" % (i, type(e).__name__, e))
    for p in problems[:40]:
        print(p)
    print("checked", len(specs))


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        json.dump(gen(int(sys.argv[2]), int(sys.argv[3])), open(sys.argv[4], "w"))
    else:
        check(sys.argv[2], sys.argv[3], sys.argv[4])
