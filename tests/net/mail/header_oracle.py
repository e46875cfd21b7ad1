"""Generated header texts, addresses and dates with python3's readings:
make_header(decode_header()), getaddresses and parsedate_tz. The values
stay within the forms where the mail reader and python read alike.
One line each: kind, the input in hex, python's answer in hex.

usage: header_oracle.py [COUNT]"""
import base64
import calendar
import email.header
import email.utils
import quopri
import random
import sys

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
rng = random.Random(2047)
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
WIDE = "äöüßéèñçøåœ€абвгдежзийклмнопрстуфхцчшщъыьэюя日本語中文測試"


def emit(kind, text, answer):
    print(f"{kind}\t{text.encode('utf-8').hex()}\t{answer.encode('utf-8').hex()}")


def word(wide):
    pool = LETTERS + (WIDE if wide else "")
    return "".join(rng.choice(pool) for _ in range(rng.randint(1, 8)))


def encoded(text):
    charset = rng.choice(["utf-8", "UTF-8", "iso-8859-1"])
    try:
        data = text.encode(charset)
    except UnicodeEncodeError:
        charset, data = "utf-8", text.encode("utf-8")
    if rng.random() < 0.5:
        return f"=?{charset}?{rng.choice('bB')}?{base64.b64encode(data).decode()}?="
    q = quopri.encodestring(data, header=True).decode().replace("=\n", "")
    return f"=?{charset}?{rng.choice('qQ')}?{q}?="


def header_text():
    parts = []
    for _ in range(rng.randint(1, 5)):
        parts.append(encoded(word(True)) if rng.random() < 0.6 else word(False))
    return " ".join(parts)


for _ in range(COUNT):
    text = header_text()
    emit("header", text, str(email.header.make_header(email.header.decode_header(text))))

for _ in range(COUNT):
    items = []
    for _ in range(rng.randint(1, 4)):
        addr = f"{word(False)}@{word(False)}.org"
        form = rng.randrange(4)
        if form == 0:
            items.append(addr)
        elif form == 1:
            items.append(f"{word(False)} {word(False)} <{addr}>")
        elif form == 2:
            items.append(f"\"{word(False)}, {word(False)}\" <{addr}>")
        else:
            items.append(f"{addr} ({word(False)})")
    text = ", ".join(items)
    answer = "".join(f"[{n}|{a}]" for n, a in email.utils.getaddresses([text]))
    emit("address", text, answer)

DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ZONES = ["GMT", "UT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"]
for _ in range(COUNT):
    day = rng.randint(1, 28)
    zone = rng.choice(ZONES) if rng.random() < 0.3 else f"{rng.choice('+-')}{rng.randint(0, 14):02d}{rng.choice([0, 30, 45]):02d}"
    seconds = f":{rng.randint(0, 59):02d}" if rng.random() < 0.8 else ""
    text = (f"{rng.choice(DAYS) + ', ' if rng.random() < 0.7 else ''}{day} {rng.choice(MONTHS)} "
            f"{rng.randint(1970, 2100)} {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}{seconds} {zone}")
    parsed = email.utils.parsedate_tz(text)
    emit("date", text, str(calendar.timegm(parsed[:9]) - (parsed[9] or 0)))
