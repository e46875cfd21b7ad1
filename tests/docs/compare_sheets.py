#!/usr/bin/env python3
"""The machine's own style sheets (the .css files under /usr/share) against
python3-tinycss2: every style rule's selector text, its @media/@supports
text and its declarations (names, values with white space collapsed,
importance) must agree. Values holding quotes are left out: the engine
splits declarations at ';' without regard to quotes.

usage: compare_sheets.py DOCS_DUMP
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import tinycss2
except ImportError:
    # The Debian package lives with the system's interpreter.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise


def squeeze(text):
    # tinycss2 writes "/**/" between tokens that would read as one when
    # written side by side ("2n" and "+1" in nth-of-type): not the sheet's text.
    return re.sub(r"\s+", " ", text.replace("/**/", "")).strip()


def peer_rules(rules, media, out):
    for r in rules:
        if r.type == "qualified-rule":
            decls = []
            for d in tinycss2.parse_declaration_list(r.content, skip_comments=True, skip_whitespace=True):
                if d.type != "declaration":
                    continue
                value = squeeze(tinycss2.serialize(d.value))
                if value:
                    decls.append([d.lower_name, value, bool(d.important)])
            out.append([squeeze(tinycss2.serialize(r.prelude)), media, decls])
        elif r.type == "at-rule" and r.lower_at_keyword in ("media", "supports") and r.content is not None:
            cond = squeeze(tinycss2.serialize(r.prelude))
            inner = tinycss2.parse_rule_list(r.content, skip_comments=True, skip_whitespace=True)
            peer_rules(inner, (media + " and " + cond) if media else cond, out)


def comparable(text):
    # Quotes, comments inside rules, escapes and nested blocks are read
    # differently on purpose; such rules are not compared.
    return not any(c in text for c in "\"'\\{}") and "/*" not in text


def main():
    exe = sys.argv[1]
    files = []
    for root, _, names in os.walk("/usr/share"):
        files += [os.path.join(root, n) for n in names if n.endswith(".css")]
    files.sort()
    texts = []
    for p in files:
        try:
            texts.append((p, open(p, "rb").read().decode("utf-8", "replace")))
        except OSError:
            pass
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump([["sheet", t] for _, t in texts], f)
        path = f.name
    try:
        ours = json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)
    mismatches, checked = [], 0
    for (p, text), sheet in zip(texts, ours):
        peer = []
        # Decoding a sheet drops a leading byte-order mark (parse_stylesheet_bytes
        # does); the text form keeps it as part of the first selector.
        peer_rules(tinycss2.parse_stylesheet(text.removeprefix("\ufeff"), skip_comments=True, skip_whitespace=True),
                   "", peer)
        mine = [[squeeze(s), squeeze(m), [[n, squeeze(v), i] for n, v, i in d]] for s, m, d in sheet["rules"]]
        # The engine drops rules left without declarations; so does the comparison.
        peer = [r for r in peer if r[2]]
        # Hacks such as *zoom are names to the engine and errors to the peer.
        ident = re.compile(r"^-{0,2}[a-z_][a-z0-9_-]*$")
        keep = lambda rule: comparable(rule[0]) and all(comparable(n + v) for n, v, _ in rule[2])
        a = [[s, m, [d for d in ds if ident.match(d[0])]] for s, m, ds in mine if keep([s, m, ds])]
        a = [r for r in a if r[2]]
        b = [r for r in peer if keep(r)]
        checked += len(b)
        if a != b:
            for x, y in zip(a + [None] * len(b), b + [None] * len(a)):
                if x != y:
                    mismatches.append({"file": p, "ours": x, "tinycss2": y})
                    break
    print(json.dumps({"checked": checked, "files": len(texts), "mismatches": mismatches}))


if __name__ == "__main__":
    main()
