# Action ids of widget HTML: FNV-1a 64 over each line ("path|description"), the 12
# lowest nibbles lowest first, "x" appended while an id is taken.
import sys

seen = set()
with open(sys.argv[1], "rb") as f:
    for line in f.read().split(b"\n")[:-1]:
        h = 0xCBF29CE484222325
        for byte in line:
            h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        ident = "a" + "".join("0123456789abcdef"[(h >> (4 * i)) & 15] for i in range(12))
        while ident in seen:
            ident += "x"
        seen.add(ident)
        print(ident)
