"""Random edits of random files as unified diffs, each with the file GNU patch
makes of it: case_N/old.txt, case_N/change.diff, case_N/patched.txt. Even
cases come from difflib, odd ones from GNU diff -u, with 0 to 3 lines of
context."""
import difflib
import os
import random
import subprocess
import sys

out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
words = ["alpha", "beta", "  gamma", "\tdelta", "x = 1;", "", "}", "{", "return y;", "// note ", "é ü"]


def line():
    return " ".join(rng.choice(words) for _ in range(rng.randint(0, 3)))


for n in range(count):
    old = [line() + "\n" for _ in range(rng.randint(0, 40))]
    new = list(old)
    for _ in range(rng.randint(1, 6)):
        op = rng.random()
        at = rng.randint(0, len(new))
        if op < 0.35 and new:
            del new[min(at, len(new) - 1):min(at, len(new) - 1) + rng.randint(1, 3)]
        elif op < 0.7:
            new[at:at] = [line() + "\n" for _ in range(rng.randint(1, 3))]
        elif new:
            new[min(at, len(new) - 1)] = line() + "!\n"
    if new == old:
        new.append("tail\n")
    d = os.path.join(out, "case_%d" % n)
    os.makedirs(d)
    with open(os.path.join(d, "old.txt"), "w", encoding="utf-8", newline="") as f:
        f.writelines(old)
    context = rng.randint(0, 3)
    if n % 2 == 0:
        diff = "".join(difflib.unified_diff(old, new, "a/old.txt", "b/old.txt", n=context))
    else:
        with open(os.path.join(d, "new.txt"), "w", encoding="utf-8", newline="") as f:
            f.writelines(new)
        run = subprocess.run(["diff", "-U", str(context), os.path.join(d, "old.txt"), os.path.join(d, "new.txt")],
                             capture_output=True, text=True, encoding="utf-8")
        assert run.returncode == 1, run.stderr
        diff = run.stdout
    with open(os.path.join(d, "change.diff"), "w", encoding="utf-8", newline="") as f:
        f.write(diff)
    subprocess.run(["patch", "-s", "-o", os.path.join(d, "patched.txt"), os.path.join(d, "old.txt"),
                    os.path.join(d, "change.diff")], check=True)
