# Reads widget HTML as a browser-like parser does and reports what is off:
# an element or attribute outside the allowed lists, a comment, an element
# left open or closed out of turn, a text that does not come back whole.
# Arguments: the page, then a file whose first two lines list the allowed
# elements and attributes and whose further lines are "t text" (element
# text) or "a text" (inside some attribute value).
import html.parser
import sys

VOID = {"input", "hr", "br", "img"}
SVG_SELF = {"rect", "line", "circle", "polyline"}


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.texts, self.values = set(), set(), [], []
        self.problems, self.open = [], []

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
            if tag not in SVG_SELF:
                self.problems.append("self-closed " + tag)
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


page = open(sys.argv[1], encoding="utf-8").read()
lines = open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]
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
    if kind == "t" and not any(text in t for t in r.texts):
        r.problems.append("text not read back: " + text)
    if kind == "a" and not any(text in v for v in r.values):
        r.problems.append("attribute text not read back: " + text)
print("\n".join(r.problems), end="")
