"""Applying a pushed frame by morphing against replacing innerHTML.

A page served by `velth serve` shows a 1,000-row keyed table. In the same
page and run, the frame with 10 rows changed is applied in turn by the pane
client (as a pushed frame) and by setting the pane element's innerHTML to
the same HTML; each is timed until the next animation frame has been drawn.
Prints the medians and the ratio morph / innerHTML (the goal is at most 0.5).
"""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "ui", "web", "client_browser"))
from cdp import Browser, Server, find_chromium  # noqa: E402

PROGRAM = r'''
let rows = fn() {
  let out = []
  for i in range(1000) {
    push(out, "<tr data-key=\"r" + str(i) + "\"><td>row " + str(i) + "</td><td class=\"r\">" + str(i * 7 % 1000) + "</td><td>name " + str(i % 37) + "</td><td><span class=\"w-badge ok\">ok</span></td></tr>")
  }
  return join(out, "")
}
let body = rows()
let p = ui.pane({"title": "morph", "width": 900, "view": fn() {
  return [html_raw("<table class=\"w-table\"><thead><tr><th>Row</th><th class=\"r\">Value</th><th>Name</th><th>State</th></tr></thead><tbody>" + body + "</tbody></table>")]
}})
run_panes()
'''

# The same rows through the renderer's table, whose rows carry no data-key:
# the morph walks them by position.
TABLE_PROGRAM = r'''
let data = []
for i in range(1000) {
  push(data, {"row": "row " + str(i), "value": str(i * 7 % 1000), "name": "name " + str(i % 37), "state": "ok"})
}
let p = ui.pane({"title": "morph", "width": 900, "view": fn() {
  return ui.table(data, {"columns": "row:Row,value:Value:right,name:Name,state:State:badge", "badges": {"ok": "ok"}})
}})
run_panes()
'''

MEASURE = r'''
(async function (runs) {
  var app = document.getElementById('app');
  var pane = app.velthPane;
  var base = app.innerHTML;
  // Frames that differ from each other in 10 rows' value cells.
  function frame(k) {
    var html = base;
    for (var j = 0; j < 10; j++) {
      var i = j * 97 + 3;
      html = html.replace('<td>row ' + i + '</td><td class="r">', '<td>row ' + i + '</td><td class="r">' + k + '-');
    }
    return html;
  }
  function drawn() {
    return new Promise(function (done) { requestAnimationFrame(function () { setTimeout(done, 0); }); });
  }
  var seq = 1000, morph = [], inner = [], syncMorph = [], syncInner = [];
  await drawn();
  // The two ways run one after the other, so that the rows a replacement
  // brings in (and their entry animation) do not weigh on the morph.
  for (var r = 0; r < runs; r++) {
    var a = frame(r);
    var t0 = performance.now();
    pane.receive({seq: ++seq, html: a});
    void app.offsetHeight;
    syncMorph.push(performance.now() - t0);
    await drawn();
    morph.push(performance.now() - t0);
  }
  for (var r2 = 0; r2 < runs; r2++) {
    var b = frame(r2 + 0.5);
    var t1 = performance.now();
    app.innerHTML = b;
    void app.offsetHeight;
    syncInner.push(performance.now() - t1);
    await drawn();
    inner.push(performance.now() - t1);
  }
  function median(v) { v = v.slice().sort(function (x, y) { return x - y; }); return v[v.length >> 1]; }
  var rows = app.querySelectorAll('tbody tr').length;
  return {morph: median(morph), inner: median(inner), syncMorph: median(syncMorph), syncInner: median(syncInner), rows: rows};
})(%d)
'''


def main():
    velth = os.environ.get("VELTH") or (sys.argv[1] if len(sys.argv) > 1 else "")
    if not velth or not find_chromium():
        print("web_morph: needs VELTH and chromium")
        return 0
    for label, source in (("keyed rows", PROGRAM), ("ui.table rows", TABLE_PROGRAM)):
        server = Server(velth, source)
        browser = Browser(1200, 900, ["--disable-gpu-vsync", "--disable-frame-rate-limit"])
        try:
            browser.open(server.url)
            browser.wait("document.querySelectorAll('#app tbody tr').length === 1000")
            r = browser.js(MEASURE % 40, timeout=300)
        finally:
            browser.close()
            server.close()
        print("web_morph (%s): %d rows, 10 changed; morph %.2f ms, innerHTML %.2f ms (same page, chromium)" %
              (label, r["rows"], r["morph"], r["inner"]))
        print("web_morph (%s): up to the forced layout only: morph %.2f ms, innerHTML %.2f ms" %
              (label, r["syncMorph"], r["syncInner"]))
        print("web_morph (%s): ratio morph/innerHTML = %.3f (goal <= 0.5)" % (label, r["morph"] / r["inner"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
