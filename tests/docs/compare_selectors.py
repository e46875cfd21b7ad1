#!/usr/bin/env python3
"""Selectors against headless chromium: random selectors from a grammar of
what the engine supports, and the selectors of the machine's own style sheets
that stay inside it, over generated documents that use their names; for each
selector the matched elements (document order, elements only) must equal
querySelectorAll's.

usage: compare_selectors.py DOCS_DUMP [COUNT]
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

# Elements the HTML parser nests exactly as written, so both trees agree.
TAGS = ["div", "span", "section", "article", "em", "b", "i", "header", "footer", "nav", "main", "aside", "label"]
ATTRS = ["title", "lang", "data-k", "href"]
VALUES = ["en", "en-us", "a b", "x-y", "ab", "b", "xyz", "EN-GB", "Ab"]
ELEMENTS = 1500


def attr_test(rng, attrs, values):
    name = rng.choice(attrs)
    op = rng.choice(["", "=", "~=", "|=", "^=", "$=", "*="])
    if not op:
        return "[%s]" % name
    v = rng.choice(values)
    v = v[:rng.randint(1, len(v))] if op in ("^=", "*=") else v
    # (chromium reads no s flag)
    flag = rng.choice(["", "", " i", " I"])
    return '[%s%s"%s"%s]' % (name, op, v, flag)


def nth(rng):
    return rng.choice(["odd", "even", "3", "2n+1", "-n+3", "3n", "3n-1", "n+4", "0n+2", "n", "-2n+5", "1", "2"])


class Grammar:
    def __init__(self, rng, tags, classes, ids):
        self.rng, self.tags, self.classes, self.ids = rng, tags, classes, ids

    def simple(self, depth, allow_has, used):
        r = self.rng
        # A compound holds one id, and a :has() argument is one compound:
        # the engine's selectors go no further.
        kinds = ["class", "class", "attr", "attr", "pos", "pos"] + ([] if "id" in used else ["id"])
        if depth < 2:
            kinds += ["not", "is", "where"]
        if allow_has and depth == 0:
            kinds += ["has"]
        k = r.choice(kinds)
        if k == "class":
            return "." + r.choice(self.classes)
        if k == "id":
            used.add("id")
            return "#" + r.choice(self.ids)
        if k == "attr":
            return attr_test(r, ATTRS, VALUES)
        if k == "pos":
            forms = [":first-child", ":last-child", ":only-child", ":root", ":first-of-type", ":last-of-type",
                     ":only-of-type", ":empty", ":link", ":any-link",
                     ":lang(%s)" % r.choice(["en", "EN-us", "x", "ab", "en-gb"])]
            forms += [":%s(%s)" % (f, nth(r)) for f in ("nth-child", "nth-last-child", "nth-of-type",
                                                         "nth-last-of-type")]
            return r.choice(forms)
        if k == "not":
            return ":not(%s)" % self.compound(depth + 1, False)
        if k in ("is", "where"):
            return ":%s(%s)" % (k, ", ".join(self.complex(depth + 1, False, 2) for _ in range(r.randint(1, 3))))
        rel = r.choice(["", "> ", "+ ", "~ "])
        return ":has(%s%s)" % (rel, self.compound(depth + 1, False))

    def compound(self, depth=0, allow_has=True):
        r = self.rng
        out = ""
        if r.random() < 0.5:
            out = r.choice(self.tags)
        elif r.random() < 0.1:
            out = "*"
        used = set()
        for _ in range(r.randint(0 if out else 1, 2)):
            out += self.simple(depth, allow_has, used)
        return out

    def complex(self, depth=0, allow_has=True, most=4):
        r = self.rng
        parts = [self.compound(depth, allow_has)]
        for _ in range(r.randint(0, most - 1)):
            parts.append(r.choice([" ", " > ", " + ", " ~ "]))
            parts.append(self.compound(depth, allow_has))
        return "".join(parts)


def document(rng, tags, classes, ids):
    out = ["<!doctype html><html lang=en><head></head><body>"]
    open_tags = []
    ids = list(ids)
    rng.shuffle(ids)
    for n in range(ELEMENTS):
        while open_tags and (len(open_tags) > 12 or rng.random() < 0.35):
            out.append("</%s>" % open_tags.pop())
        t = rng.choice(tags)
        attrs = ""
        if rng.random() < 0.6:
            attrs += ' class="%s"' % " ".join(rng.sample(classes, rng.randint(1, 3)))
        if rng.random() < 0.1:
            # Links beside the nesting, some without an address.
            out.append(rng.choice(['<a href="x"></a>', "<a></a>", '<a href="HTTP://y" class="%s"></a>'
                                   % rng.choice(classes)]))
        if n < len(ids) and rng.random() < 0.5:
            attrs += " id=%s" % ids[n]
        for a in ATTRS:
            if rng.random() < 0.15:
                attrs += ' %s="%s"' % (a, rng.choice(VALUES))
        out.append("<%s%s>" % (t, attrs))
        if rng.random() < 0.2:
            out.append(" t ")
        elif rng.random() < 0.05:
            out.append(" ")
        open_tags.append(t)
    while open_tags:
        out.append("</%s>" % open_tags.pop())
    out.append("</body></html>")
    return "".join(out)


NAME = r"-?[a-z_][a-z0-9_-]*"
SIMPLE = (r"(?:\.%s|#%s|\[%s(?:[~|^$*]?=(?:%s|\"[^\"\\\]]*\")(?: i)?)?\]|:(?:first-child|last-child|only-child|root"
          r"|first-of-type|last-of-type|only-of-type|empty|link|any-link|lang\([a-z-]+\)"
          r"|nth-(?:last-)?(?:child|of-type)\((?:odd|even|[-+]?[0-9]*n(?:[-+][0-9]+)?|[-+]?[0-9]+)\)))"
          % (NAME, NAME, NAME, NAME))
COMPOUND = r"(?:(?:[a-z][a-z0-9]*|\*)%s*|%s+)" % (SIMPLE, SIMPLE)
IN_GRAMMAR = re.compile(r"^%s(?:(?:\s*[>+~]\s*|\s+)%s)*$" % (COMPOUND, COMPOUND))


def real_selectors(exe):
    """Selectors of the style sheets under /usr/share that stay in the grammar."""
    files = []
    for root, _, names in os.walk("/usr/share"):
        files += [os.path.join(root, n) for n in names if n.endswith(".css")]
    files.sort()
    req = []
    for p in files:
        try:
            req.append(["sheet", open(p, "rb").read().decode("utf-8", "replace")])
        except OSError:
            pass
    sheets = run(exe, req)
    seen, out = set(), []
    for sheet in sheets:
        for rule in sheet["rules"]:
            for sel in split_commas(rule[0]):
                if sel not in seen and IN_GRAMMAR.match(sel) and sel == sel.lower():
                    seen.add(sel)
                    out.append(sel)
    return out


def split_commas(text):
    out, depth, cur = [], 0, ""
    for c in text:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth = max(0, depth - 1)
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += c
    out.append(cur.strip())
    return [s for s in out if s]


def names_of(selectors):
    classes, ids = set(), set()
    for s in selectors:
        classes.update(re.findall(r"\.(%s)" % NAME, s))
        ids.update(re.findall(r"#(%s)" % NAME, s))
    return sorted(classes) or ["c0"], sorted(ids) or ["i0"]


def run(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        return json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)


PAGE = """<!doctype html><html><body><pre id=o></pre><script>
var cases = %s, out = [];
for (var i = 0; i < cases.length; i++) {
  var d = new DOMParser().parseFromString(cases[i][0], 'text/html');
  var all = Array.prototype.slice.call(d.getElementsByTagName('*'));
  var pos = new Map(all.map(function (e, k) { return [e, k]; }));
  var rows = [];
  for (var j = 0; j < cases[i][1].length; j++) {
    try {
      rows.push(Array.prototype.map.call(d.querySelectorAll(cases[i][1][j]), function (e) { return pos.get(e); }));
    } catch (e) { rows.push(null); }
  }
  out.push([all.length, rows]);
}
document.getElementById('o').textContent = JSON.stringify(out);
</script></body></html>"""


def chromium(cases):
    tmp = tempfile.mkdtemp(prefix="docs-selectors-")
    try:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8-sig") as f:
            f.write(PAGE % json.dumps(cases))
        exe = shutil.which("chromium") or "chromium"
        out = subprocess.run(["timeout", "240", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = out.index('<pre id="o">') + len('<pre id="o">')
    return json.loads(out[start:out.index("</pre>", start)].replace("&amp;", "&").replace("&lt;", "<")
                      .replace("&gt;", ">").replace("&quot;", '"'))


def main():
    exe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(20261228)
    cases = []
    # Names differing only in case are different names.
    classes = ["c%d" % i for i in range(10)] + ["C1", "Cc"]
    ids = ["i%d" % i for i in range(100)]
    per_doc = 750
    for k in range(0, count, per_doc):
        g = Grammar(rng, TAGS, classes, ids)
        sels = [g.complex() for _ in range(min(per_doc, count - k))]
        cases.append([document(rng, TAGS, classes, ids), sels])
    # The forms documentation pages' own sheets use, on a page shaped
    # like theirs.
    items = "".join('<li><a href="%s">i%d</a></li>' % ("HTTP://x" if i % 3 else "/y", i) for i in range(7))
    page = ('<!doctype html><html lang=en><body><div class=header>h</div><div id=column2><ul>%s</ul><ul>%s</ul>'
            '</div><aside class=footnote><p>a</p><p>b</p><p></p></aside><div class="wy-form-halves">1</div>'
            '<div class="wy-form-halves">2</div><p lang=de-CH>x</p><span>s</span><p><span>t</span></p>'
            '<a>no address</a></body></html>') % (items, items)
    cases.append([page, ["aside.footnote > p:last-of-type", "#column2 > ul:first-of-type > :last-child > a[href]",
                         ".wy-form-halves:nth-of-type(2n)", "li:nth-child(n+2):nth-child(-n+4)",
                         '[href^="HTTP" i]', '[href^="http"]', ".HEADER", ".header", "a:link", "a",
                         "p:first-of-type", "p:empty", "span:only-of-type", "li:nth-last-child(1)",
                         ":first-of-type", "p:lang(de)", "li:nth-of-type(3):nth-last-of-type(5)",
                         "ul:only-of-type", "body > :nth-last-of-type(2)"]])
    real = real_selectors(exe)
    for k in range(0, len(real), 1000):
        chunk = real[k:k + 1000]
        rc, ri = names_of(chunk)
        tags = sorted(set(TAGS) | {t for t in (re.match(r"[a-z][a-z0-9]*", s.split()[-1]) for s in chunk)
                                   if t and t.group(0) in TAGS for t in [t.group(0)]})
        cases.append([document(rng, tags, rc[:300], ri[:300]), chunk])
    ours = run(exe, [["select", doc, sels] for doc, sels in cases])
    seen = chromium(cases)
    ours_counts = run(exe, [["select", doc, ["*"]] for doc, _ in cases])
    mismatches, checked = [], 0
    for i, (doc, sels) in enumerate(cases):
        total, rows = seen[i]
        if len(ours_counts[i][0]) != total:
            mismatches.append({"document": i, "elements": len(ours_counts[i][0]), "chromium": total})
            continue
        for j, sel in enumerate(sels):
            if rows[j] is None:
                continue  # chromium refused the text; nothing to compare
            checked += 1
            if ours[i][j] != rows[j]:
                only_ours = sorted(set(ours[i][j]) - set(rows[j]))[:5]
                only_chromium = sorted(set(rows[j]) - set(ours[i][j]))[:5]
                mismatches.append({"selector": sel, "only_ours": only_ours, "only_chromium": only_chromium})
    print(json.dumps({"checked": checked, "real": len(real), "mismatches": mismatches}))


if __name__ == "__main__":
    main()
