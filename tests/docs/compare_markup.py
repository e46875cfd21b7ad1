#!/usr/bin/env python3
"""Markup parsing against python3's readers: every SVG file under /usr/share
that xml.etree reads must give the same elements, attributes and text, and
the named references must give html.entities' code points.

usage: compare_markup.py DOCS_DUMP (svg|entities)
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import html.entities
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RAW = {"style", "script"}  # their text is raw on our side, decoded on the XML side


def run_dump(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        out = subprocess.run([exe, path], check=True, capture_output=True).stdout
    finally:
        os.unlink(path)
    return json.loads(out)


def norm(s):
    # XML normalises line ends in text and white space in attribute values.
    return s.replace("\r\n", "\n").replace("\r", "\n")


def norm_attr(s):
    return norm(s).replace("\n", " ").replace("\t", " ")


def local(name):
    name = name.rsplit("}", 1)[-1] if name.startswith("{") else name
    return name.split(":", 1)[-1].lower()


def etree_events(elem, out, skip):
    name = local(elem.tag)
    attrs = sorted((local(k), norm_attr(v)) for k, v in elem.attrib.items())
    out.append(("start", name, attrs))
    inner_skip = skip or name in RAW
    if elem.text and not inner_skip:
        out.append(("text", norm(elem.text)))
    for child in elem:
        etree_events(child, out, inner_skip)
        if child.tail and not inner_skip:
            out.append(("text", norm(child.tail)))
    out.append(("end", name))


def ours_events(node, out, skip):
    kind, name, attrs, text, children = node
    if kind == 2:
        if not skip:
            out.append(("text", norm(text)))
        return
    if kind == 1:
        lname = local(name)
        kept = sorted((local(k), norm_attr(v)) for k, v in attrs if k != "xmlns" and not k.startswith("xmlns:"))
        out.append(("start", lname, kept))
        skip = skip or lname in RAW
    for c in children:
        ours_events(c, out, skip)
    if kind == 1:
        out.append(("end", local(name)))


def merge_text(events):
    merged = []
    for e in events:
        if e[0] == "text" and merged and merged[-1][0] == "text":
            merged[-1] = ("text", merged[-1][1] + e[1])
        else:
            merged.append(e)
    return merged


def svg(exe):
    files = []
    for root, _, names in os.walk("/usr/share"):
        for n in names:
            if n.endswith(".svg"):
                p = os.path.join(root, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    files.append(p)
    files.sort()
    cases = []
    for p in files:
        data = open(p, "rb").read()
        try:
            tree = ET.fromstring(data)
            text = data.decode("utf-8")
        except (ET.ParseError, UnicodeDecodeError, ValueError):
            continue
        want = []
        etree_events(tree, want, False)
        cases.append((p, text, merge_text(want)))
    # In batches: docs_dump reads at most 64 MB of requests, and a machine
    # with clip art installed holds more SVG than that.
    answers, batch, size = [], [], 0
    for _, t, _ in cases:
        if batch and size + len(t) > 16 << 20:
            answers += run_dump(exe, batch)
            batch, size = [], 0
        batch.append(["markup", t])
        size += len(t)
    if batch:
        answers += run_dump(exe, batch)
    mismatches = []
    for (p, _, want), doc in zip(cases, answers):
        got = []
        ours_events(doc, got, False)
        # Text outside the root element (white space between the prolog
        # and the root) has no place in the XML tree.
        while got and got[0][0] == "text":
            got.pop(0)
        while got and got[-1][0] == "text":
            got.pop()
        got = merge_text(got)
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            mismatches.append({"file": p, "ours": repr(got[at:at + 2])[:300], "etree": repr(want[at:at + 2])[:300]})
    return {"checked": len(cases), "mismatches": mismatches}


NAMES = ("amp lt gt quot apos nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg "
         "macr deg plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest "
         "Agrave Aacute Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml "
         "ETH Ntilde Ograve Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig "
         "agrave aacute acirc atilde auml aring aelig ccedil egrave eacute ecirc euml igrave iacute icirc iuml "
         "eth ntilde ograve oacute ocirc otilde ouml divide oslash ugrave uacute ucirc uuml yacute thorn yuml "
         "OElig oelig Scaron scaron Yuml fnof circ tilde ensp emsp thinsp zwnj zwj lrm rlm ndash mdash lsquo "
         "rsquo sbquo ldquo rdquo bdquo dagger Dagger bull hellip permil prime Prime lsaquo rsaquo oline euro "
         "trade larr uarr rarr darr harr minus le ge ne infin check cross star hearts spades clubs diams alpha "
         "beta gamma delta pi mu sigma omega lambda Omega").split()


def entities(exe):
    requests = []
    for n in NAMES:
        requests += [["entity", n], ["markup", "<p>&" + n + ";</p>"], ["markup", "<p>&" + n + " </p>"]]
    answers = run_dump(exe, requests)
    mismatches = []
    for i, n in enumerate(NAMES):
        code = html.entities.html5[n + ";"]
        # One deliberate difference: star is the black star.
        want = "\u2605" if n == "star" else code
        got_code, semi, bare = answers[3 * i:3 * i + 3]
        texts = [semi[4][0][4][0][3], bare[4][0][4][0][3]]
        if got_code != ord(want) or texts != [want, want + " "]:
            mismatches.append({"name": n, "code": got_code, "texts": texts, "want": want})
    return {"checked": len(NAMES), "mismatches": mismatches}


if __name__ == "__main__":
    result = {"svg": svg, "entities": entities}[sys.argv[2]](sys.argv[1])
    print(json.dumps(result))
