# Reads widget HTML as a browser-like parser does and reports what is off:
# an element or attribute outside the allowed lists, a comment, a declared
# text that does not come back whole as element text or inside an attribute.
import html.parser
import sys

VOID = {"input", "hr", "br", "img"}


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.texts, self.values = set(), set(), [], []
        self.problems = []
        self.open = []

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        for name, value in attrs:
            self.attrs.add(name)
            if value is not None:
                self.values.append(value)
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.open.pop()

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.problems.append("end tag %s does not close %s" % (tag, self.open[-1:] or "nothing"))
            return
        self.open.pop()

    def handle_data(self, data):
        self.texts.append(data)

    def handle_comment(self, data):
        self.problems.append("comment: " + data)


with open(sys.argv[1], encoding="utf-8") as f:
    page = f.read()
with open(sys.argv[2], encoding="utf-8") as f:
    lines = f.read().split("\n")[:-1]
tags, attrs = set(lines[0].split()), set(lines[1].split())
r = Reader()
r.feed(page)
r.close()
for t in sorted(r.tags - tags):
    r.problems.append("element " + t)
for a in sorted(r.attrs - attrs):
    r.problems.append("attribute " + a)
if r.open:
    r.problems.append("left open: " + " ".join(r.open))
for line in lines[2:]:
    kind, text = line[0], line[2:]
    if kind == "t" and text not in r.texts:
        r.problems.append("text not read back: " + text)
    if kind == "a" and not any(text in v for v in r.values):
        r.problems.append("attribute text not read back: " + text)
print("\n".join(r.problems), end="")
