"""The two sides of the docs styling benches (match and style): our pass
through docs_dump's "bench" request, headless chromium's between two
performance marks, and both in turn, each keeping its best run."""
import json, os, resource, shutil, subprocess, tempfile

# Our CPU time of one pass: docs_dump's CPU time with 1 + K passes less that
# with 1, over K (parsing and the first pass, which builds the sheets'
# indexes, cancel out); the wall figure is docs_dump's own best pass.
K = 4


def ours(dump, kind, markup, css):
    cpu, wall, counted = [], None, None
    for n in (1, 1 + K):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([["bench", [kind, markup, css, 1280], n], ["select", markup, ["*"]]], f)
            path = f.name
        try:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall, counted = json.loads(subprocess.run([dump, path], check=True, capture_output=True).stdout)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            os.unlink(path)
        cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return (cpu[1] - cpu[0]) / K * 1000, wall, len(counted[0])


# Chromium's side: `page` (with %s for the sheet and the markup as a JS
# string) times five passes between marks 'fromI' and 'toI', whose trace
# events carry the renderer thread's CPU clock, and writes [best wall ms,
# element count, ...] into <pre id="o">.
def chromium(page, css, markup, prefix):
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        path, trace = os.path.join(tmp, "page.html"), os.path.join(tmp, "trace.json")
        with open(path, "w") as f:
            f.write(page % (css, json.dumps(markup).replace("</", "<\\/")))
        exe = shutil.which("chromium") or "chromium"
        dom = subprocess.run(["timeout", "240", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--trace-startup=blink.user_timing", "--trace-startup-format=json",
                              "--trace-startup-file=" + trace, "--trace-startup-duration=0",
                              "--dump-dom", "file://" + path], check=True, capture_output=True, text=True).stdout
        with open(trace) as f:
            marks = {e["name"]: e["tts"] for e in json.load(f)["traceEvents"]
                     if e.get("cat") == "blink.user_timing" and "tts" in e}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    start = dom.rindex('<pre id="o">') + len('<pre id="o">')
    wall, count = json.loads(dom[start:dom.index("</pre>", start)])[:2]
    cpu = [(marks["to%d" % i] - marks["from%d" % i]) / 1000 for i in range(5)]
    return sum(cpu) / len(cpu), wall, count, min(cpu)


# Both sides in turn, five times; each keeps its best run. A run's CPU
# figure is the mean of its passes on both sides (four of ours, five of
# chromium's); chromium's best single pass is shown beside.
def report(title, goal, our_run, their_run, trials=5):
    load = [os.getloadavg()[0]]
    mine, theirs = [], []
    for _ in range(trials):
        mine.append(our_run())
        theirs.append(their_run())
    load.append(os.getloadavg()[0])
    oc, ow = min(m[0] for m in mine), min(m[1] for m in mine)
    tc, tw = min(t[0] for t in theirs), min(t[1] for t in theirs)
    print("%s, %d elements %s (best of %d, load %.1f to %.1f):" % (title[0], mine[0][2], title[1], trials, load[0],
                                                                   load[1]))
    print("                       cpu ms    wall ms")
    print("  ours               %8.1f   %8.1f" % (oc, ow))
    print("  chromium recalc    %8.1f   %8.1f   (%d elements in its page; best single pass %.1f ms cpu)"
          % (tc, tw, theirs[0][2], min(t[3] for t in theirs)))
    print("  ours / chromium    %8.2f   %8.2f   (goal: at most %s in cpu)" % (oc / tc, ow / tw, goal))
