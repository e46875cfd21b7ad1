# The peer of bench_widget_html: a python3 function writing the markup of
# the same 2,000-row, 6-column table with badges, escaping every text with
# html.escape. Usage: peer.py RUNS [FILE]: prints the best milliseconds
# per render of RUNS and writes the markup to FILE when given, so the two
# can be compared.
import html
import sys
import time

COLUMNS = [("id", "id", False, False), ("name", "Name", False, False), ("host", "Host", False, False),
           ("state", "State", False, True), ("size", "Size", True, False), ("owner", "Owner", False, False)]
TONES = {"up": "ok", "down": "bad", "idle": "warn"}


def rows(n):
    return [{"id": i, "name": "item %d" % i, "host": "h%d.example & co" % (i % 37),
             "state": ("up", "down", "idle")[i % 3], "size": (i * 7919) % 100000, "owner": "<team %d>" % (i % 5)}
            for i in range(n)]


def render(data):
    esc = html.escape
    out = ['<table class="w-table"><thead><tr>']
    for key, label, right, badge in COLUMNS:
        out.append('<th class="r">' if right else "<th>")
        out.append(esc(label))
        out.append("</th>")
    out.append("</tr></thead><tbody>")
    for row in data:
        out.append("<tr>")
        for key, label, right, badge in COLUMNS:
            text = str(row[key])
            if badge and text:
                tone = TONES.get(text, "")
                cls = "w-badge " + tone if tone in ("ok", "warn", "bad") else "w-badge"
                out.append('<td><span class="' + cls + '">' + esc(text) + "</span></td>")
            else:
                out.append('<td class="r">' if right else "<td>")
                out.append(esc(text))
                out.append("</td>")
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


data = rows(2000)
page = render(data)
times = []
for _ in range(int(sys.argv[1])):
    t0 = time.perf_counter()
    render(data)
    times.append((time.perf_counter() - t0) * 1000)
if len(sys.argv) > 2:
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(page)
print("%.4f" % min(times))
