#!/bin/sh
# Draws the fixed canvas scene natively and times rsvg-convert on the same
# scene as SVG to PNG, less its time for an empty SVG of the same size.
# Usage: run.sh path/to/bench_canvas
set -e
BENCH=${1:?usage: run.sh path/to/bench_canvas}
if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "peer missing: rsvg-convert (librsvg2-bin); our figure only"
    exec "$BENCH"
fi
DIR=$(mktemp -d "${TMPDIR:-/tmp}/velth-bench-canvas-XXXXXX")
trap 'rm -rf "$DIR"' EXIT
"$BENCH" --svg "$DIR/scene.svg"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080"/>\n' > "$DIR/empty.svg"
PEER=$(/usr/bin/python3 - "$DIR" <<'PYEOF'
import subprocess, sys, time
d = sys.argv[1]
def best(svg):
    b = 1e9
    for _ in range(5):
        t = time.perf_counter()
        subprocess.run(["rsvg-convert", "-o", d + "/out.png", svg], check=True)
        b = min(b, time.perf_counter() - t)
    return b * 1000
print("%.1f" % max(best(d + "/scene.svg") - best(d + "/empty.svg"), 0.1))
PYEOF
)
echo "peer: rsvg-convert (scene less an empty picture)"
"$BENCH" --peer "$PEER"
