#!/usr/bin/env python3
"""URL resolution against urllib.parse.urljoin (on references where both
rule sets agree), and Markdown HTML read back by html.parser: only the
renderer's own tags and attributes, and no link that is not safe.

usage: compare_text.py DOCS_DUMP (urls|markdown)
Prints one JSON object: {"checked": n, "mismatches": [...]}."""
import html.parser
import json
import os
import random
import subprocess
import sys
import tempfile
import urllib.parse


def run_dump(exe, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(requests, f)
        path = f.name
    try:
        return json.loads(subprocess.run([exe, path], check=True, capture_output=True).stdout)
    finally:
        os.unlink(path)


def random_ref(rng):
    words = ["a", "b", "c.html", "img", "x-y", "%20", "d_e"]
    # No empty segments and no final "." or "..": there our rules collapse
    # and trim where RFC 3986 keeps.
    segs = [rng.choice(words + [".", ".."]) for _ in range(rng.randrange(1, 6))]
    if segs[-1] in (".", ".."):
        segs.append(rng.choice(words))
    path = "/".join(segs)
    if rng.random() < 0.3:
        path += "/"
    query = "?q=%d&r=s" % rng.randrange(100) if rng.random() < 0.3 else ""
    frag = "#f%d" % rng.randrange(100) if rng.random() < 0.2 else ""
    kind = rng.randrange(6)
    if kind == 0:
        return "/" + path + query + frag
    if kind == 1:
        return "//cdn.example/" + "/".join(s for s in segs if s not in (".", "..")) + query
    if kind == 2:
        return "?page=%d" % rng.randrange(100) + frag
    if kind == 3:
        return "#sec%d" % rng.randrange(100)
    if kind == 4:
        return "https://other.example/" + path
    return path + query + frag


# Fragment references against bases that already carry a fragment: the
# reference's replaces it. (A bare "#" is left out: urljoin drops the empty
# fragment that RFC 3986 keeps.)
FRAGMENT_CASES = [
    ("http://host/a/b/page.html?x=1#top", "#sec"),
    ("http://host/a/b/page.html#top", "#sec"),
    ("http://host/a#top", "#top"),
    ("http://u@host:8080/p?q#a#b", "#c"),
    ("http://host/a?q=#1", "#x"),
    ("http://host/a/b/page.html#", "#s"),
    ("https://host/x/y/z?q=1#f", "#g?h/i"),
]


def urls(exe):
    rng = random.Random(83)
    bases = ["http://host/a/b/page.html", "http://host:8080/a/", "https://u@host/x/y/z?q=1", "http://host"]
    cases = [(rng.choice(bases), random_ref(rng)) for _ in range(1000)] + FRAGMENT_CASES
    ours = run_dump(exe, [["url", b, r] for b, r in cases])
    mismatches = []
    for (b, r), got in zip(cases, ours):
        # A base without a path has the root as its path, except that a
        # fragment is appended to the base as written.
        want = urllib.parse.urljoin(b + "/" if b == "http://host" and not r.startswith("#") else b, r)
        if got != want:
            mismatches.append({"base": b, "ref": r, "ours": got, "urljoin": want})
    return {"checked": len(cases), "mismatches": mismatches}


ALLOWED = {
    "p": set(), "h1": set(), "h2": set(), "h3": set(), "h4": set(), "h5": set(), "h6": set(),
    "ul": set(), "ol": {"start"}, "li": set(), "blockquote": set(), "pre": set(), "code": {"class"},
    "hr": set(), "table": set(), "thead": set(), "tbody": set(), "tr": set(), "th": {"style"},
    "td": {"style"}, "strong": set(), "em": set(), "del": set(), "a": {"href"}, "br": set(),
    "input": {"type", "disabled", "checked"},
}


def is_safe_link(t):
    low = "".join(c.lower() if "A" <= c <= "Z" else c for c in t)
    return low.startswith(("http://", "https://", "mailto:", "#", "/")) or ":" not in low


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []

    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED:
            self.problems.append("tag " + tag)
            return
        for k, v in attrs:
            if k not in ALLOWED[tag]:
                self.problems.append("attribute %s on %s" % (k, tag))
            if k == "href" and not is_safe_link(v or ""):
                self.problems.append("unsafe href " + repr(v))

    def handle_endtag(self, tag):
        if tag not in ALLOWED:
            self.problems.append("end tag " + tag)

    def handle_comment(self, data):
        self.problems.append("comment")

    def handle_decl(self, decl):
        self.problems.append("declaration")

    def handle_pi(self, data):
        self.problems.append("processing instruction")


PIECES = ["<script>alert(1)</script>", "<b onclick=x>", "</p>", "<img src=x onerror=y>", "\"", "'", "&", "&amp;",
          "<!--", "-->", "<![CDATA[", "[x](javascript:alert)", "[x](JaVaScRiPt:alert)", "[x](data:text/html,hi)",
          "[x](vbscript:x)", "[x](/ok)", "[x](http://a.b/?q=\"1\")", "[x](#f)", "[x]( javascript:y )",
          "[x](java\tscript:y)", "[x](&#106;avascript:y)", "[x](/a\"onmouseover=\"y)", "<a href=\"javascript:x\">",
          "*", "**", "_", "~~", "`", "``", "- ", "1. ", "3. ", "- [x] ", "> ", "# ", "## ", "\n", "\n\n",
          "```\n", "```js\" onload=\"x\n", "|a|b|\n|-|:-:|\n", "|", "  \n", "    code", "---\n", "text",
          "<style>", "<svg/onload=x>", "\\", "![i](x)", "<", ">", "=", "javascript:", "mailto:a@b",
          "[a](<javascript:x>)", "[a][r]\n\n[r]: javascript:x", "\u2610", "\u00e9"]


def markdown(exe):
    rng = random.Random(128)
    texts = ["".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 30))) for _ in range(2000)]
    ours = run_dump(exe, [["markdown", t] for t in texts])
    mismatches = []
    for t, out in zip(texts, ours):
        r = Reader()
        r.feed(out)
        r.close()
        if r.problems:
            mismatches.append({"markdown": t, "html": out, "problems": r.problems[:5]})
    return {"checked": len(texts), "mismatches": mismatches}


if __name__ == "__main__":
    print(json.dumps({"urls": urls, "markdown": markdown}[sys.argv[2]](sys.argv[1])))
