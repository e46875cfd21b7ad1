"""What the Windows build's Python-driven Wine stages share: their checks,
counted, and the one way a Linux path is named to Wine (through Z:)."""

failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else ": " + detail))
    if not ok:
        failures += 1


def wine_path(p):
    return "Z:" + p.replace("/", "\\")
