#!/usr/bin/env python3
"""Copies a progressive JPEG with one of its scans repeated. Usage:
jpeg_repeat_scan.py IN OUT TIMES [INDEX]
The scan at INDEX (0-based; default the last), its SOS segment and data, is
written TIMES more times straight after itself."""
import sys


def segments(data):
    """(marker, start, end) of each marker segment and its scan data."""
    out = []
    pos = 2
    while pos + 1 < len(data):
        if data[pos] != 0xFF:
            raise SystemExit("not at a marker at %d" % pos)
        m = data[pos + 1]
        if m == 0xD9:
            out.append((m, pos, pos + 2))
            break
        length = data[pos + 2] << 8 | data[pos + 3]
        end = pos + 2 + length
        if m == 0xDA:
            # The entropy-coded data runs to the next marker that is not a
            # stuffed byte or a restart.
            while end + 1 < len(data) and not (data[end] == 0xFF and data[end + 1] not in range(0xD0, 0xD8)
                                               and data[end + 1] != 0):
                end += 1
        out.append((m, pos, end))
        pos = end
    return out


def main():
    src, dst, times = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(src, "rb").read()
    segs = segments(data)
    scans = [i for i, s in enumerate(segs) if s[0] == 0xDA]
    which = scans[int(sys.argv[4])] if len(sys.argv) > 4 else scans[-1]
    piece = data[segs[which][1]:segs[which][2]]
    cut = segs[which][2]
    with open(dst, "wb") as f:
        f.write(data[:cut] + piece * times + data[cut:])


if __name__ == "__main__":
    main()
