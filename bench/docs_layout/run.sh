#!/bin/sh
# Usage: run.sh [path/to/docs_dump]
# Lays the HTML files under /usr/share/doc of at most 256 KiB out at 800 px
# (a fixed subset: the few multi-megabyte manuals would dominate both sides
# and outlast any timeout on a busy machine) through docs_dump's "bench"
# request, computed styles included, with the built-in fonts; beside it
# headless chromium laying out the same documents (a forced full style and
# layout of each document in an 800 px frame, best of 3) in the same run.
# Prints both sides' CPU time (user+sys of ours, the renderer thread's of
# chromium) and wall time, ours over chromium's (below 1 is faster), beside
# it chromium's cheaper relayout after a width change, and the machine's
# load. Chromium takes the documents in groups, each its own run with its
# own timeout, so a loaded machine slows the bench instead of failing it.
set -eu
dump=${1:-}
# docs_dump is built with the tests; the release build's stands in.
if [ ! -x "$dump" ] || [ "$(basename "$dump")" != docs_dump ]; then
    root=$(cd "$(dirname "$0")/../.." && pwd)
    dump=$root/build/release/tests/docs_dump
    if [ ! -x "$dump" ]; then
        (cd "$root" && cmake --preset release >/dev/null && cmake --build build/release --target docs_dump >/dev/null)
    fi
fi
exec /usr/bin/python3 - "$dump" <<'PY'
import json, os, resource, shutil, subprocess, sys, tempfile

dump = sys.argv[1]
files = []
for root, _, names in os.walk("/usr/share/doc"):
    files += [os.path.join(root, n) for n in names if n.endswith(".html")]
files = sorted(p for p in files if os.path.getsize(p) <= 256 << 10)
docs = [open(p, "rb").read().decode("utf-8", "replace") for p in files]
load = [os.getloadavg()[0]]

# Each document in its own 800 px frame. Hiding and showing the root
# throws its boxes away, so the timed read redoes style and layout of
# the whole document, as ours does; a width change then times the
# relayout alone. Performance marks around each timed read carry the
# renderer thread's CPU clock into the trace.
PAGE = """<!doctype html><html><body>FRAMES<pre id=o></pre><script>
window.onload = function () {
  var out = [], frames = document.getElementsByTagName('iframe');
  for (var i = 0; i < frames.length; i++) {
    var best = 1e300, d = frames[i].contentDocument;
    var root = d.documentElement, relayout = 1e300;
    for (var r = 0; r < 3; r++) {
      root.style.display = 'none';
      void root.offsetHeight;
      root.style.display = '';
      performance.mark('f' + i + '.' + r);
      var t0 = performance.now();
      void root.offsetHeight;
      best = Math.min(best, performance.now() - t0);
      performance.mark('t' + i + '.' + r);
    }
    for (var r = 0; r < 3; r++) {
      frames[i].style.width = (r % 2 ? 800 : 801) + 'px';
      performance.mark('rf' + i + '.' + r);
      var t0 = performance.now();
      void root.offsetHeight;
      relayout = Math.min(relayout, performance.now() - t0);
      performance.mark('rt' + i + '.' + r);
    }
    frames[i].style.width = '800px';
    out.push([best, relayout]);
  }
  document.getElementById('o').textContent = JSON.stringify(out);
};
</script></body></html>"""

tmp = tempfile.mkdtemp(prefix="bench-layout-")
try:
    # Ours in CPU time: docs_dump's user+sys with 1 + K layouts of each
    # document less that with one, over K (parsing cancels out); the wall
    # figure is docs_dump's own best of the 1 + K.
    K = 2
    cpu = []
    for n in (1, 1 + K):
        req = os.path.join(tmp, "req.json")
        with open(req, "w") as f:
            json.dump([["bench", ["layout", d, "", 800, 0, {"fonts": "built-in"}], n] for d in docs], f)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        ours = json.loads(subprocess.run([dump, req], check=True, capture_output=True).stdout)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    ours_cpu = (cpu[1] - cpu[0]) / K * 1000
    load.append(os.getloadavg()[0])

    # Per document: [best wall, best relayout wall, best cpu, best relayout cpu].
    def chromium(group, n):
        page, trace = os.path.join(tmp, "p%d.html" % n), os.path.join(tmp, "t%d.json" % n)
        frames = "".join('<iframe style="display:block;border:0;width:800px;height:600px" srcdoc="%s"></iframe>'
                         % d.replace("&", "&amp;").replace('"', "&quot;") for d in group)
        with open(page, "w") as f:
            f.write(PAGE.replace("FRAMES", frames))
        exe = shutil.which("chromium") or "chromium"
        out = subprocess.run(["timeout", "600", exe, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(tmp, "profile"), "--virtual-time-budget=60000",
                              "--trace-startup=blink.user_timing", "--trace-startup-format=json",
                              "--trace-startup-file=" + trace, "--trace-startup-duration=0",
                              "--dump-dom", "file://" + page], check=True, capture_output=True, text=True).stdout
        with open(trace) as f:
            marks = {e["name"]: e["tts"] for e in json.load(f)["traceEvents"]
                     if e.get("cat") == "blink.user_timing" and "tts" in e}
        start = out.index('<pre id="o">') + len('<pre id="o">')
        walls = json.loads(out[start:out.index("</pre>", start)])
        def best_cpu(i, f, t):
            return min(marks["%s%d.%d" % (t, i, r)] - marks["%s%d.%d" % (f, i, r)] for r in range(3)) / 1000
        return [w + [best_cpu(i, "f", "t"), best_cpu(i, "rf", "rt")] for i, w in enumerate(walls)]

    # Groups of about 1 MB of markup.
    chrome, group, size = [], [], 0
    for d in docs:
        group.append(d)
        size += len(d)
        if size >= 1 << 20:
            chrome += chromium(group, len(chrome))
            group, size = [], 0
    if group:
        chrome += chromium(group, len(chrome))
    load.append(os.getloadavg()[0])
finally:
    shutil.rmtree(tmp, ignore_errors=True)

def ratio(x, y):
    return x / y if y > 0 else float("inf")
a = sum(ours)
b, c, bc, cc = (sum(t[k] for t in chrome) for k in range(4))
print("docs_layout: %d documents at 800 px (load %s: start, after ours, after chromium):"
      % (len(docs), ", ".join("%.1f" % l for l in load)))
print("                         cpu ms     wall ms")
print("  ours               %10.1f  %10.1f" % (ours_cpu, a))
print("  chromium           %10.1f  %10.1f" % (bc, b))
print("  ours / chromium    %10.2f  %10.2f   (goal: at most 1.5)" % (ratio(ours_cpu, bc), ratio(a, b)))
# Chromium's relayout after a width change keeps its styles and the boxes
# that do not depend on the width, so it does less than ours; shown beside.
print("  chromium relayout  %10.1f  %10.1f   (after a width change only)" % (cc, c))
print("  ours / relayout    %10.2f  %10.2f" % (ratio(ours_cpu, cc), ratio(a, c)))
PY
