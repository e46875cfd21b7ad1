"""Reads an export's CSV and JSON with python's own readers and compares
them with the expected rows (one cell a line: kind, then the value in hex).

usage: export_check.py EXPECTED CSV JSON"""
import csv
import io
import json
import sys

expected_path, csv_path, json_path = sys.argv[1:4]
columns, rows = None, []
for line in open(expected_path, encoding="ascii").read().split("\n"):
    if not line:
        continue
    if line == "row":
        rows.append([])
        continue
    kind, hexed = line.split(" ") if " " in line else (line, "")
    text = bytes.fromhex(hexed).decode("utf-8")
    if kind == "col":
        columns = (columns or []) + [text]
    else:
        rows[-1].append((kind, text))


def csv_text(kind, text):
    if kind == "nil":
        return ""
    if kind == "real":
        return "%.10g" % float(text)
    return text


def json_value(kind, text):
    return {"nil": None, "int": int(text) if kind == "int" else None, "real": float(text) if kind == "real" else None,
            "bool": text == "true", "str": text}[kind]


problems = []
with open(csv_path, "rb") as f:
    raw = f.read().decode("utf-8")
got = list(csv.reader(io.StringIO(raw, newline="")))
if got[0] != columns:
    problems.append("csv header %r" % got[0])
for i, row in enumerate(rows):
    want = [csv_text(k, t) for k, t in row]
    if got[i + 1] != want:
        problems.append("csv row %d: %r != %r" % (i, got[i + 1], want))
data = json.load(open(json_path, encoding="utf-8"))
for i, row in enumerate(rows):
    want = {c: json_value(k, t) for c, (k, t) in zip(columns, row)}
    if data[i] != want:
        problems.append("json row %d: %r != %r" % (i, data[i], want))
print("\n".join(problems[:5]) if problems else "ok %d %d" % (len(got) - 1, len(data)))
