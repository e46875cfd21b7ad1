#!/usr/bin/env bash
# The Windows build stopped from its console under Wine: Ctrl+C during a
# 60 MB write_bytes or a 1 GiB copy_file leaves no staged copy beside the
# file, and Ctrl+C during process_run of a 6 s child (started in a process
# group of its own, without the console, so the event never reaches it)
# ends that child too. The events come from a small Windows program of the
# tests' on a console Wine makes for a pty. (Wine's console ends no program
# on Ctrl+Break, so that event has no row here.)
# Usage: wine_stop_cleanup.sh [build/windows]
set -euo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
for tool in script x86_64-w64-mingw32-gcc /usr/bin/python3 "$WINE"; do
    if ! command -v "$tool" >/dev/null; then echo "wine stop clean-up: $tool is missing" >&2; exit 1; fi
done
. "$ROOT/tests/support/wine_prefix.sh"
wine_prefix_up
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
x86_64-w64-mingw32-gcc -municode -O2 -o "$tmp/ctrl.exe" "$ROOT/tests/stdlib/wine_ctrl_c.c"
export WINE BUILD tmp ROOT

/usr/bin/python3 - <<'PY'
import glob, os, shlex, subprocess, sys
sys.path.insert(0, os.environ["ROOT"] + "/tests/support")
import wine_stage_checks as stage
from wine_stage_checks import check, wine_path

TMP = os.environ["tmp"]
WINE = os.environ["WINE"]
VELTH = os.environ["BUILD"] + "/velth.exe"
def vl_text(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def stopped(name, kind, script, pattern, pid_file=None):
    """Runs velth.exe on `script` from a console under a pty and sends it
    the event once `pattern` (a Windows pattern) matches a file; what the
    sender wrote."""
    vl = os.path.join(TMP, name + ".vl")
    with open(vl, "w") as f:
        f.write(script)
    result = os.path.join(TMP, name + ".result")
    command = '"' + wine_path(VELTH) + '" run "' + wine_path(vl) + '"'
    argv = [WINE, wine_path(os.path.join(TMP, "ctrl.exe")), "send", kind, pattern, command, wine_path(result)]
    if pid_file:
        argv.append(wine_path(pid_file))
    subprocess.run(["timeout", "300", "script", "-qec", " ".join(shlex.quote(a) for a in argv), "/dev/null"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(result) as f:
            return f.read()
    except FileNotFoundError:
        return "(the sender wrote nothing)"


big = os.path.join(TMP, "big.bin")
write_loop = "let b = bytes(60000000)\nwhile true {\n    write_bytes(" + vl_text(wine_path(big)) + ", b)\n}\n"
for kind, label in (("c", "Ctrl+C"),):
    said = stopped("write-" + kind, kind, write_loop, wine_path(os.path.join(TMP, ".big.bin.*.tmp")))
    left = glob.glob(os.path.join(TMP, ".big.bin.*.tmp"))
    check(label + " during a 60 MB write_bytes ends the program", said.startswith("seen 1 ended 1"), said)
    check(label + " during a 60 MB write_bytes leaves no staged copy", not left, " ".join(left))
    print("  " + label + ": " + said.strip())
    for f in left:
        os.remove(f)

# A sparse source of 1 GiB: copied for real, it takes no room itself.
source = os.path.join(TMP, "source.bin")
with open(source, "wb") as f:
    f.truncate(1 << 30)
copy = os.path.join(TMP, "copy.bin")
copy_loop = ("while true {\n    copy_file(" + vl_text(wine_path(source)) + ", " + vl_text(wine_path(copy)) +
             ")\n}\n")
said = stopped("copy", "c", copy_loop, wine_path(os.path.join(TMP, ".copy.bin.*.tmp")))
left = glob.glob(os.path.join(TMP, ".copy.bin.*.tmp"))
check("Ctrl+C during a 1 GiB copy_file ends the program", said.startswith("seen 1 ended 1"), said)
check("Ctrl+C during a 1 GiB copy_file leaves no staged copy", not left, " ".join("%s (%d bytes)" % (f, os.path.getsize(f)) for f in left))
print("  Ctrl+C: " + said.strip())
os.remove(source)

pid_file, late = os.path.join(TMP, "child.pid"), os.path.join(TMP, "late.txt")
run = ("print(process_run([" + vl_text(wine_path(os.path.join(TMP, "ctrl.exe"))) + ", \"child\", " +
       vl_text(wine_path(pid_file)) + ", " + vl_text(wine_path(late)) + "]))\n")
said = stopped("child", "c", run, wine_path(pid_file), pid_file)
check("Ctrl+C during process_run of a 6 s child ends the program", said.startswith("seen 1 ended 1"), said)
check("Ctrl+C during process_run of a 6 s child ends the child", "child ended 1" in said, said)
check("the child ended before its own end", not os.path.exists(late))
print("  " + " / ".join(said.strip().splitlines()))
raise SystemExit(1 if stage.failures else 0)
PY
