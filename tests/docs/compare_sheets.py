#!/usr/bin/env python3
"""The machine's own style sheets (the .css files under /usr/share) against
python3-tinycss2: every style rule's selector text, its @media/@supports
text and its declarations (names, values with white space collapsed,
importance) must agree. Values holding quotes are left out: the engine
splits declarations at ';' without regard to quotes.

usage: compare_sheets.py DOCS_DUMP [style-elements]
With style-elements, the sheets are instead the text of the style elements
in the machine's HTML files (manuals often wrap it in "<!--" and "-->"),
with a few written here beside them.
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
    return re.sub(r"\s+", " ", text).strip()


# Whether the sheet being read holds "/**/" itself: where it does not, every
# "/**/" in a serialization is one tinycss2 put between tokens (as in
# 2n/**/+1) so they re-read apart, and it is not part of the text.
SOURCE_HAS_EMPTY_COMMENT = False


def serialize(nodes):
    text = tinycss2.serialize(nodes)
    return text if SOURCE_HAS_EMPTY_COMMENT else text.replace("/**/", "")


def peer_rules(rules, media, out):
    for r in rules:
        if r.type == "qualified-rule":
            decls = []
            for d in tinycss2.parse_declaration_list(r.content, skip_comments=True, skip_whitespace=True):
                if d.type != "declaration":
                    continue
                value = squeeze(serialize(d.value))
                if value:
                    decls.append([d.lower_name, value, bool(d.important)])
            out.append([squeeze(serialize(r.prelude)), media, decls])
        elif r.type == "at-rule" and r.lower_at_keyword in ("media", "supports") and r.content is not None:
            cond = squeeze(serialize(r.prelude))
            inner = tinycss2.parse_rule_list(r.content, skip_comments=True, skip_whitespace=True)
            peer_rules(inner, (media + " and " + cond) if media else cond, out)


def comparable(text):
    # Quotes, comments inside rules, escapes and nested blocks are read
    # differently on purpose; such rules are not compared.
    return not any(c in text for c in "\"'\\{}") and "/*" not in text


# Markup comment delimiters at a sheet's top level and inside blocks.
GIVEN_STYLES = [
    "<!--\nbody { margin: 0 }\np { color: red }\n-->",
    "<!--p{color:red}--><!--a{color:blue}",
    "  <!-- h1 { font-size: 2em } --> h2 { font-size: 1em } -->",
    "@media print { <!-- a { color: red } b { color: blue } } <!-- c { color: green }",
    "<!--\n@media screen { p { margin: 1px } }\n-->\nq { margin: 2px }",
    "--> p { color: red } <!-- -->",
]


def css_files():
    files = []
    for root, _, names in os.walk("/usr/share"):
        files += [os.path.join(root, n) for n in names if n.endswith(".css")]
    return sorted(files)


def style_elements():
    texts = [("given %d" % k, t) for k, t in enumerate(GIVEN_STYLES)]
    files = []
    for root, _, names in os.walk("/usr/share"):
        files += [os.path.join(root, n) for n in names if n.endswith(".html")]
    for p in sorted(files):
        try:
            page = open(p, "rb").read().decode("utf-8", "replace")
        except OSError:
            continue
        for k, m in enumerate(re.finditer(r"<style[^>]*>(.*?)</style>", page, re.S | re.I)):
            texts.append(("%s style %d" % (p, k), m.group(1)))
    return texts


def main():
    exe = sys.argv[1]
    texts = []
    if len(sys.argv) > 2 and sys.argv[2] == "style-elements":
        texts = style_elements()
    else:
        for p in css_files():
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
    global SOURCE_HAS_EMPTY_COMMENT
    mismatches, checked = [], 0
    for (p, text), sheet in zip(texts, ours):
        SOURCE_HAS_EMPTY_COMMENT = "/**/" in text
        peer = []
        # Decoding a sheet drops its leading byte-order mark; tinycss2 only
        # does so when handed bytes, so the engine gets the text as stored.
        peer_text = text[1:] if text.startswith("\ufeff") else text
        peer_rules(tinycss2.parse_stylesheet(peer_text, skip_comments=True, skip_whitespace=True), "", peer)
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
