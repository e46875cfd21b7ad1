"""Writes DIR/1.eml .. DIR/COUNT.eml, messages made with python3's email
package (alternatives, related cid images, RFC 2231 and quoted attachment
names, eight charsets, base64 and quoted-printable), and DIR/expected.json:
each message as python3's email package reads it, in the shape mail_fetch
gives (the HTML with its cid: images as data: URLs, attachment bytes as
SHA-256).

usage: make_mailbox.py DIR [COUNT]"""
import base64
import hashlib
import json
import os
import random
import sys
from email import message_from_bytes, policy
from email.message import EmailMessage
from email.utils import format_datetime, getaddresses, parsedate_to_datetime

out_dir = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rng = random.Random(822)
CHARSETS = {
    "utf-8": "Grüße, привет, 日本語 and €",
    "iso-8859-1": "Grüße aus Köln",
    "iso-8859-2": "Zażółć gęślą jaźń",
    "iso-8859-15": "Prix: 5 € l'œuf",
    "windows-1251": "Привет, мир",
    "koi8-r": "Съешь же ещё этих булок",
    "shift_jis": "こんにちは世界",
    "gbk": "你好，世界",
}
NAMES = ["report.pdf", "Übersicht 2024.xlsx", "naïve résumé.txt", "日本語の名前.bin", "a;b \"quoted\".dat"]


def words(n):
    return " ".join(rng.choice(["alpha", "beta", "gamma", "delta", "mail", "Größe"]) for _ in range(n))


def make(uid):
    m = EmailMessage(policy=policy.SMTP)
    m["Subject"] = f"{words(3)} {uid} {rng.choice(list(CHARSETS.values()))}"
    m["From"] = f"Sender Näme {uid} <sender{uid}@example.org>"
    m["To"] = f"\"Doe, Jane\" <jane@example.org>, bob{uid}@example.org"
    m["Date"] = format_datetime(parsedate_to_datetime("Mon, 2 Jan 2006 15:04:05 -0700").replace(minute=uid % 60))
    m["Message-ID"] = f"<{uid}.{rng.randrange(10**9)}@example.org>"
    charset = rng.choice(list(CHARSETS))
    # Only the charset's own sample goes beyond ASCII in the text.
    text = f"Hello {uid}\n{CHARSETS[charset]}\n{words(20).replace('Größe', 'size')}\n"
    m.set_content(text, charset=charset, cte=rng.choice(["base64", "quoted-printable"]))
    if rng.random() < 0.7:
        cid = f"img{uid}.{rng.randrange(1000)}@example.org"
        m.add_alternative(f"<html><body><p>Hi {uid}</p><img src=\"cid:{cid}\"></body></html>\n", subtype="html",
                          charset="utf-8", cte=rng.choice(["base64", "quoted-printable"]))
        m.get_payload()[1].add_related(bytes(rng.randrange(256) for _ in range(rng.randint(10, 200))), "image",
                                       "png", cid=f"<{cid}>")
    for _ in range(rng.randint(0, 2)):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 3000)))
        m.add_attachment(data, maintype="application", subtype="octet-stream", filename=rng.choice(NAMES))
    return m


def expected(uid, raw):
    m = message_from_bytes(raw, policy=policy.default)
    images = {}
    text = html = None
    attachments = []
    for part in m.walk():
        if part.is_multipart():
            continue
        cid = (part["Content-ID"] or "").strip().strip("<>")
        data = part.get_payload(decode=True)
        if cid and part.get_content_maintype() == "image":
            images[cid] = (part.get_content_type(), data)
        name = part.get_filename()
        if name:
            attachments.append({"filename": name, "type": part.get_content_type(), "size": len(data),
                                "sha256": hashlib.sha256(data).hexdigest()})
            continue
        if part.get_content_maintype() != "text":
            continue
        content = data.decode(part.get_content_charset() or "utf-8")
        if part.get_content_type() == "text/plain" and text is None:
            text = content
        if part.get_content_type() == "text/html" and html is None:
            html = content
    for cid, (ctype, data) in images.items():
        html = html.replace(f"\"cid:{cid}\"", f"\"data:{ctype};base64,{base64.b64encode(data).decode()}\"")
    sender = m["From"].addresses[0]
    return {
        "uid": uid, "subject": str(m["Subject"]), "from": sender.addr_spec, "from_name": sender.display_name,
        "to": [{"name": n, "address": a} for n, a in getaddresses([str(m["To"])])],
        "date": int(parsedate_to_datetime(m["Date"]).timestamp()), "message_id": m["Message-ID"],
        "text": text or "", "html": html or "", "attachments": attachments,
    }


os.makedirs(out_dir, exist_ok=True)
answers = []
for uid in range(1, count + 1):
    raw = make(uid).as_bytes()
    with open(os.path.join(out_dir, f"{uid}.eml"), "wb") as f:
        f.write(raw)
    answers.append(expected(uid, raw))
with open(os.path.join(out_dir, "expected.json"), "w") as f:
    json.dump(answers, f, ensure_ascii=False)
