# The listing of one folder as python sees it: entries that are folders or
# regular files once links are followed, folders first, names compared with
# ASCII letters folded. One line per entry: name, kind, size, time.
import os, sys

folder = sys.argv[1]
rows = []
for e in os.scandir(folder):
    try:
        if e.is_dir():
            rows.append((0, e.name, 0, int(e.stat().st_mtime)))
        elif e.is_file():
            st = e.stat()
            rows.append((1, e.name, st.st_size, int(st.st_mtime)))
    except OSError:
        pass
fold = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")
rows.sort(key=lambda r: (r[0], os.fsencode(r[1]).translate(fold)))
out = sys.stdout.buffer
for kind, name, size, when in rows:
    out.write(os.fsencode(name) + b"\t%d\t%d\t%d\n" % (kind == 0, size, when))
