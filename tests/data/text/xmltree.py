# Reference reading of XML with pyexpat. Given the argument "docs", each
# line of input is one document in hex and each line of output its tree, or
# "error" where expat refuses it, with no document left out. Otherwise the
# input is candidate paths, one a line, and it takes the first 400 that are UTF-8, declare no other encoding,
# have no BOM and no internal DTD subset, parse without error and skip no
# entity; prints "<path>\t<tree>" for each, the tree in a plain form of hex
# strings: (tag attr=value ... |text child ...).
import sys
import xml.parsers.expat

def h(s):
    return s.encode("utf-8").hex()

class Reject(Exception):
    pass

def read(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        raise Reject()
    data.decode("utf-8")
    return read_tree(data, True)

def read_tree(data, picky):
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    stack = [[None, [], [], []]]

    def start(tag, attrs):
        node = [tag, list(zip(attrs[0::2], attrs[1::2])), [], []]
        stack[-1][3].append(node)
        stack.append(node)

    def end(tag):
        stack.pop()

    def chars(s):
        stack[-1][2].append(s)

    def decl(version, encoding, standalone):
        if encoding and encoding.lower() not in ("utf-8", "utf8"):
            raise Reject()

    def doctype(name, sysid, pubid, internal):
        if internal:
            raise Reject()

    def skipped(name, is_param):
        raise Reject()

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    if picky:
        p.XmlDeclHandler = decl
        p.StartDoctypeDeclHandler = doctype
        p.SkippedEntityHandler = skipped
    p.Parse(data, True)
    return stack[0][3][0]

def form(node):
    tag, attrs, text, children = node
    out = "(" + h(tag)
    for k, v in attrs:
        out += " " + h(k) + "=" + h(v)
    out += "|" + h("".join(text).strip(" \t\n\r"))
    for c in children:
        out += " " + form(c)
    return out + ")"

if sys.argv[1:] == ["docs"]:
    for line in sys.stdin:
        try:
            print(form(read_tree(bytes.fromhex(line.strip()), False)))
        except Exception:
            print("error")
    sys.exit(0)

taken = 0
for line in sys.stdin:
    path = line.rstrip("\n")
    try:
        tree = read(path)
    except Exception:
        continue
    print(path + "\t" + form(tree))
    taken += 1
    if taken == 400:
        break
