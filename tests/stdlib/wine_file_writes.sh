#!/usr/bin/env bash
# The Windows build's replacing writes under Wine where a new file cannot
# take the old one's place, so the file is written in place: on a full ext4
# of its own (a loop device) the old file stays byte for byte and the call
# says the disk is full, also where the disk has room for a few blocks but
# not for the new text; with room the write lands whole. And a file that
# another Windows program holds open for reading, sharing everything,
# cannot be renamed over: write_file, write_bytes and copy_file write it in
# place, as `cmd /c "echo NEW> f"` does.
# Usage: wine_file_writes.sh [build/windows]   (as root: it mounts)
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
if [[ $(id -u) != 0 ]]; then
    echo "wine file writes: skipped, needs root to mount a loop device"
    exit 77
fi
for tool in mkfs.ext4 chattr x86_64-w64-mingw32-gcc /usr/bin/python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine file writes: $tool is missing" >&2; exit 1; fi
done
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
vol=$tmp/vol
mounted=0
cleanup() {
    chattr -i "$vol/closed" 2>/dev/null || true
    if (( mounted )); then umount "$vol" || umount -l "$vol" || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
# shellcheck source=../support/wine_velth_run.sh
. "$ROOT/tests/support/wine_velth_run.sh"
export WINE BUILD tmp ROOT

# The reader of the held-open rows: a small Windows program of the tests'.
x86_64-w64-mingw32-gcc -municode -O2 -o "$tmp/hold_open.exe" "$ROOT/tests/stdlib/wine_hold_open.c"

truncate -s 16M "$tmp/ext4.img"
mkfs.ext4 -q -m 0 -F "$tmp/ext4.img"
mkdir "$vol"
mount -o loop "$tmp/ext4.img" "$vol"
mounted=1
mkdir "$vol/closed"

/usr/bin/python3 - "$vol" <<'PY'
import json, os, subprocess, sys, time
sys.path.insert(0, os.environ["ROOT"] + "/tests/support")
import wine_stage_checks as stage
from wine_stage_checks import check, wine_path

VOL = sys.argv[1]
TMP = os.environ["tmp"]
CLOSED = os.path.join(VOL, "closed")


def run(name, script):
    with open(os.path.join(TMP, name + ".vl"), "w") as f:
        f.write(script)
    out = subprocess.run(["bash", "-c", 'source "$0"; wine_velth_run "$1"',
                          os.environ["ROOT"] + "/tests/support/wine_velth_run.sh", name + ".vl"],
                         capture_output=True, text=True)
    return out.stdout.strip()


def fill(left):
    # Big blocks, then single bytes, until the volume takes no more; then
    # `left` bytes are given back: room for far less than the new text, but
    # enough that lengthening the file by its end alone succeeds.
    for name, size in (("filler", 65536), ("filler2", 1)):
        fd = os.open(os.path.join(VOL, name), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            while os.write(fd, b"f" * size) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
    if left:
        os.truncate(os.path.join(VOL, "filler"), os.path.getsize(os.path.join(VOL, "filler")) - left)


def unfill():
    for name in ("filler", "filler2"):
        try:
            os.remove(os.path.join(VOL, name))
        except FileNotFoundError:
            pass


def put_closed(name, data):
    # The folder takes no new file (immutable), so the write goes in place.
    subprocess.run(["chattr", "-i", CLOSED], check=True)
    with open(os.path.join(CLOSED, name), "wb") as f:
        f.write(data)
    subprocess.run(["chattr", "+i", CLOSED], check=True)


# JSON text padded with spaces to 340,000 bytes.
old_json = '{"rows": [' + ",".join(['{"n": 12345, "s": "abc"}'] * 13000) + "]}"
old_json += " " * (340000 - len(old_json))
json.loads(old_json)
old_bin = bytes((i * 7 + 3) % 256 for i in range(300000))

cases = [
    ("the 340,000-byte JSON file, write_file of 4,000,000 bytes", "t.json", old_json.encode(),
     'write_file(P, repeat("x", 4000000))'),
    ("the 300,000-byte binary, write_bytes of 3,000,000 bytes", "t.bin", old_bin,
     'write_bytes(P, bytes(repeat("y", 3000000)))'),
]
for what, name, old, call in cases:
    path = os.path.join(CLOSED, name)
    # Five runs with a little room left, one with none.
    for attempt in range(6):
        unfill()
        put_closed(name, old)
        fill(65536 if attempt < 5 else 0)
        script = ("let P = " + json.dumps(wine_path(path)) + "\n"
                  "let r = pcall(fn() { return " + call + " })\n"
                  "print(r.ok, r.error)\n")
        out = run("full", script)
        builtin = call.split("(")[0]
        expected = "false " + builtin + '("' + wine_path(path) + '"): Disk full.'
        now = open(path, "rb").read()
        check("%s, run %d: the call says the disk is full" % (what, attempt + 1), out == expected, out)
        check("%s, run %d: the old file stays byte for byte" % (what, attempt + 1), now == old,
              "%d bytes now" % len(now))
        if name.endswith(".json"):
            try:
                json.loads(now)
                check("%s, run %d: the old file still parses" % (what, attempt + 1), True)
            except ValueError as e:
                check("%s, run %d: the old file still parses" % (what, attempt + 1), False, str(e))
    # With room again the same write goes in place whole.
    unfill()
    out = run("room", "let P = " + json.dumps(wine_path(path)) + "\nprint(" + call + ")\n")
    size = 4000000 if name.endswith(".json") else 3000000
    now = open(path, "rb").read()
    check("%s with room: written in place whole" % what,
          out == str(size) and now == (b"x" if name.endswith(".json") else b"y") * size, "%s, %d bytes" % (out, len(now)))
    check("%s: nothing staged beside it" % what, all(n in ("t.json", "t.bin") for n in os.listdir(CLOSED)),
          str(os.listdir(CLOSED)))

# A file another program holds open for reading, sharing everything.
held_dir = os.path.join(TMP, "held")
os.makedirs(held_dir)
source = os.path.join(held_dir, "source.txt")
with open(source, "w") as f:
    f.write("copied text")
held_rows = [
    ("write_file", 'write_file(P, "NEW text")', "8", b"NEW text"),
    ("write_bytes", 'write_bytes(P, bytes("new bytes"))', "9", b"new bytes"),
    ("copy_file", "copy_file(" + json.dumps(wine_path(source)) + ", P)", "true", b"copied text"),
]
for builtin, call, answer, text in held_rows:
    target = os.path.join(held_dir, "viewed.txt")
    with open(target, "wb") as f:
        f.write(b"old text, longer than the new")
    for mark in ("held", "release"):
        if os.path.exists(os.path.join(held_dir, mark)):
            os.remove(os.path.join(held_dir, mark))
    holder = subprocess.Popen([os.environ["WINE"], os.path.join(TMP, "hold_open.exe"), wine_path(target),
                               wine_path(os.path.join(held_dir, "held")), wine_path(os.path.join(held_dir, "release"))])
    for _ in range(1200):
        if os.path.exists(os.path.join(held_dir, "held")) or holder.poll() is not None:
            break
        time.sleep(0.05)
    check("%s of a held file: the reader holds it" % builtin, os.path.exists(os.path.join(held_dir, "held")))
    out = run("held", "let P = " + json.dumps(wine_path(target)) + "\nlet r = pcall(fn() { return " + call +
              " })\nprint(r.ok ? r.value : r.error)\n")
    open(os.path.join(held_dir, "release"), "w").close()
    holder.wait(timeout=120)
    now = open(target, "rb").read()
    check("%s of a file another program holds open: written" % builtin, out == answer and now == text,
          "%s, the file holds %r" % (out, now))
    check("%s of a held file: nothing staged beside it" % builtin,
          sorted(os.listdir(held_dir)) == ["held", "release", "source.txt", "viewed.txt"], str(os.listdir(held_dir)))

print("%d failed" % stage.failures)
sys.exit(1 if stage.failures else 0)
PY
