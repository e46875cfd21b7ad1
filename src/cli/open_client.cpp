// velth open: a served program's pane in a native window, as data (the
// widget tree, or pictures of a canvas pane), never as HTML. The client is
// a velth program carried as text.
#include <cstdio>
#include <memory>

#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;

// The script runs top to bottom: it reads `args`, GETs the URL once (no usable answer ends it
// through fail), opens a canvas or a widget pane as the answer's `canvas` says, subscribes to
// events, runs the panes and then prints the dump. New states go through show for pictures and
// take for widget trees, which share `seq`. With seq at 7 both drop an answer numbered 6 and
// accept another 7, while the stream handler passes on only 8 and above. The first take runs
// before the pane exists, so show_alerts is called again once it does.
const char* open_client_script() {
    return R"VL(
let url = ""
let max_frames = 0
let script = []
let dump = false
let cookie = ""
let seq = 0
let tree = nil
let widgets = nil
let notice = ""
let sent = {}
let updates = 0
let ids = []
let pane = nil
let picture = nil
let frames_in = 0
let held = 0
let polling = false
let canvas_mode = false

fn fail(text) {
  eprint("velth open: " + text)
  exit(2)
}

let i = 0
while i < len(args) {
  let w = args[i]
  if w == "--frames" && i + 1 < len(args) {
    max_frames = int(args[i + 1])
    i = i + 2
  } else if w == "--script" && i + 1 < len(args) {
    script = json_parse(read_file(args[i + 1]))
    i = i + 2
  } else if w == "--dump" {
    dump = true
    i = i + 1
  } else if url == "" && !starts_with(w, "--") {
    url = w
    i = i + 1
  } else {
    fail("unknown option " + w)
  }
}
if url == "" {
  fail("wants the URL of a velth app")
}

fn hex_colour(n) {
  let digits = "0123456789abcdef"
  let out = ""
  let v = n
  for k in 0..6 {
    out = slice(digits, v % 16, v % 16 + 1) + out
    v = int(v / 16)
  }
  return out
}

fn target_of(extra) {
  return url + extra
}

// One request; the answer's map, or nil with the notice set.
fn call_server(method, body, target) {
  let headers = {accept: "application/x-velth-ui", "x-velth-ui": "1"}
  if cookie != "" {
    headers["cookie"] = cookie
  }
  if method == "POST" {
    headers["content-type"] = "application/x-www-form-urlencoded"
  }
  let r = try_call(fn() {
    return http_request({url: target, method: method, headers: headers, body: body, timeout_ms: 20000})
  })
  if !r.ok {
    notice = "cannot reach " + url + ": " + r.error
    return nil
  }
  let resp = r.value
  let set = resp.headers["set-cookie"]
  if set != nil {
    let cut = index_of(set, ";")
    cookie = cut >= 0 ? slice(set, 0, cut) : set
  }
  if resp.status == 204 {
    return nil
  }
  if !resp.ok {
    notice = "the server answered " + str(resp.status) + " " + resp.reason
    return nil
  }
  let parsed = try_call(fn() { return json_parse(resp.body) })
  if !parsed.ok || type(parsed.value) != "map" {
    notice = "that is not a velth app (expected application/x-velth-ui)"
    return nil
  }
  return parsed.value
}

fn form_body(pairs) {
  let parts = []
  for p in pairs {
    push(parts, url_encode(p[0]) + "=" + url_encode(p[1]))
  }
  return join(parts, "&")
}

fn sender(action) {
  return fn(fields) {
    let pairs = [["action", action]]
    let kept = {}
    if type(fields) == "map" {
      for e in entries(fields) {
        push(pairs, ["f." + e[0], str(e[1])])
        kept[e[0]] = str(e[1])
      }
    }
    sent = kept
    take(call_server("POST", form_body(pairs), url))
  }
}

fn build(node) {
  if type(node) != "map" {
    return ui.text(str(node), {color: "dim"})
  }
  let kind = node["widget"] ?? ""
  if kind == "html" {
    return ui.text(node["html"] ?? "", {color: "dim"})
  }
  let o = {}
  for e in entries(node["opts"] ?? {}) {
    o[e[0]] = e[1]
  }
  for e in entries(node["acts"] ?? {}) {
    o[e[0]] = sender(e[1])
  }
  let m = {}
  for e in entries(node) {
    if !contains(["opts", "acts", "fns", "act", "enter", "children", "png"], e[0]) {
      m[e[0]] = e[1]
    }
  }
  for e in entries(node["fns"] ?? {}) {
    m[e[0]] = sender(e[1])
  }
  if node["png"] != nil {
    let pic = try_call(fn() { return image_decode(base64_decode(node["png"])) })
    if !pic.ok {
      return ui.text("a picture that cannot be read: " + pic.error, {color: "dim"})
    }
    if kind == "canvas" {
      m["canvas"] = pic.value
    } else {
      m["src"] = pic.value
    }
  }
  if kind == "field" || kind == "datepicker" {
    o["value"] = node["value"]
    if node["enter"] != nil {
      o["on_enter"] = sender(node["enter"])
    }
    if node["act"] != nil {
      o["on_change"] = sender(node["act"])
    }
    push(ids, [node["id"], node["value"]])
  } else if node["act"] != nil {
    o[kind == "file" ? "on_change" : "on_click"] = sender(node["act"])
  }
  m["opts"] = o
  if node["children"] != nil {
    let kids = []
    for c in node["children"] {
      push(kids, build(c))
    }
    m["children"] = kids
  }
  return m
}

fn show_alerts(t) {
  if pane == nil || type(t) != "map" {
    return nil
  }
  for n in t["notices"] ?? [] {
    ui.notify(pane, n["text"] ?? "", {kind: n["kind"] ?? "info", seconds: n["seconds"] ?? 0})
  }
  let level = t["level"]
  if level != nil {
    ui.level(pane, level["value"] ?? 0, {icon: level["icon"] ?? "", label: level["label"] ?? "", seconds: level["seconds"] ?? 0})
  }
}

fn take(d) {
  if d == nil {
    return nil
  }
  if d["error"] != nil {
    notice = str(d["error"])
  }
  if d["tree"] == nil || (d["seq"] ?? 0) < seq {
    return nil
  }
  seq = d["seq"]
  if tree != nil {
    updates = updates + 1
  }
  tree = d["tree"]
  ids = []
  widgets = build(tree)
  show_alerts(tree)
  if pane != nil {
    for p in ids {
      if p[0] != nil && sent[p[0]] != nil && str(p[1] ?? "") != sent[p[0]] {
        ui.set_field(pane, p[0], str(p[1] ?? ""))
      }
    }
  }
}

fn show(d) {
  if d == nil {
    return nil
  }
  if d["error"] != nil {
    notice = str(d["error"])
  }
  if d["png"] == nil || (d["seq"] ?? 0) < seq {
    return nil
  }
  let pic = try_call(fn() { return image_decode(base64_decode(d["png"])) })
  if !pic.ok {
    notice = "a frame that is not a picture: " + pic.error
    return nil
  }
  seq = d["seq"]
  picture = pic.value
  frames_in = frames_in + 1
}

fn deliver(d) {
  if canvas_mode {
    show(d)
  } else {
    take(d)
  }
}

fn start_polling() {
  if polling {
    return nil
  }
  polling = true
  let glue = index_of(url, "?") >= 0 ? "&" : "?"
  every(0.25, fn() { deliver(call_server("GET", "", url + glue + "poll=" + str(seq))) })
}

fn forward(e) {
  let kind = e["type"] ?? ""
  if kind == "click" || kind == "resize" || kind == "close" {
    return nil
  }
  if kind == "mouse_down" {
    held = held + 1
  } else if kind == "mouse_up" {
    held = held > 0 ? held - 1 : 0
  } else if kind == "mouse_move" && held == 0 {
    return nil
  }
  let pairs = []
  for f in entries(e) {
    if f[0] != "pane" {
      let v = f[1]
      if type(v) == "bool" {
        v = v ? "1" : ""
      }
      push(pairs, [f[0], str(v)])
    }
  }
  show(call_server("POST", form_body(pairs), url))
}

let first = call_server("GET", "", url)
if first == nil {
  fail(notice)
}
canvas_mode = first["canvas"] == true
let title = (first["title"] ?? "") == "" ? url : first["title"]
if canvas_mode {
  show(first)
  pane = create_pane({title: title, width: first["width"] ?? 320, height: first["height"] ?? 200, on_draw: fn(c) {
    canvas_clear(c, "#0d1117")
    if picture != nil {
      canvas_blit(c, picture, 0, 0)
    }
  }, on_event: forward})
} else {
  take(first)
  pane = ui.pane({title: title, width: first["width"] ?? 720, height: first["height"] ?? 480, view: fn() {
    if notice != "" && widgets != nil {
      return ui.column([ui.text(notice, {color: "#ef6b6b"}), widgets], {gap: 8})
    }
    if widgets == nil {
      return ui.text(notice != "" ? notice : "...")
    }
    return widgets
  }})
  show_alerts(tree)
}

let stream_headers = {accept: "text/event-stream, application/x-velth-ui", "x-velth-ui": "1"}
if cookie != "" {
  stream_headers["cookie"] = cookie
}
events(url, {headers: stream_headers}, fn(message) {
  if type(message) == "map" {
    start_polling()
    return nil
  }
  let parsed = try_call(fn() { return json_parse(type(message) == "string" ? message : str(message)) })
  if parsed.ok && type(parsed.value) == "map" && (parsed.value["seq"] ?? 0) > seq {
    deliver(parsed.value)
  }
})

let pane_id = type(pane) == "map" ? pane["id"] : pane
for e in script {
  e["pane"] = pane_id
}
if max_frames > 0 || len(script) > 0 {
  run_panes({frames: max_frames > 0 ? max_frames : 60, script: script})
} else {
  run_panes()
}

// The dump's widget lines, depth first; at the top level so it can call itself.
fn walk(node) {
  if type(node) != "map" {
    return nil
  }
  let kind = node["widget"] ?? ""
  if kind == "tile" {
    print(str(node["label"] ?? "") + "=" + str(node["value"] ?? ""))
  } else if kind == "field" {
    // A served field carries its label among its options; its id names it otherwise.
    let label = node["label"] ?? (node["opts"] ?? {})["label"] ?? node["id"]
    print(str(label) + " [" + str(ui.field_text(pane, node["id"])) + "]")
  } else if node["label"] != nil {
    print(str(node["label"]))
  }
  if kind == "table" {
    for row in node["rows"] ?? [] {
      print(json_stringify(row))
    }
  }
  for c in node["children"] ?? [] {
    walk(c)
  }
}

if dump {
  if canvas_mode {
    print("picture: " + (picture == nil ? "none" : str(canvas_width(picture)) + "x" + str(canvas_height(picture))))
    print("frames: " + str(frames_in))
    for e in script {
      let kind = e["type"] ?? ""
      if picture != nil && (kind == "mouse_down" || kind == "mouse_move") {
        let x = e["x"] ?? 0
        let y = e["y"] ?? 0
        print(kind + " " + str(x) + "," + str(y) + ": " + hex_colour(canvas_get_pixel(picture, x, y)))
      }
    }
  } else {
    walk(tree)
    for n in (type(tree) == "map" ? tree["notices"] ?? [] : []) {
      print("notice " + str(n["kind"] ?? "info") + ": " + str(n["text"] ?? ""))
    }
    print("updates: " + str(updates))
  }
  if notice != "" {
    print("notice: " + notice)
  }
}
)VL";
}

// Runs the client script in a VM of its own and turns the outcome into an exit status: 0 when the
// run ends well, 1 when the script does not compile, 2 when it stops with a run error. The URL and
// the flags are not looked at here; they are parsed by the script, so a new flag belongs in its
// argument loop and not in this function.
int open_command(const ToolOptions& options, const Words& words) {
    // Kept for the whole function, because both error reports below take the source text along
    // with the name "<open>".
    const std::string text = open_client_script();
    velth::CompileResult compiled = velth::compile(text, "<open>", false);
    // Either sign counts as failure: a function that comes with errors is not run, and a missing
    // function is not passed on even if no error was listed.
    if (!compiled.fn || !compiled.errors.empty()) {
        print_compile_errors("<open>", compiled.errors, text);
        return 1;
    }
    // Declared after `compiled` and so destroyed before it, which means the compiled script
    // outlives the VM that ran it.
    auto vm = std::make_unique<velth::Vm>();
    // Has to come before the run: the script reads `args` in its first loop, and this call is the
    // only way `words` reach the VM.
    setup_tool_vm(*vm, options, words);
    // The call lasts as long as the window does, since the script itself calls run_panes. With
    // --script or --frames that run is bounded: `--frames 10` gives 10 frames, and a script
    // without a frame count gives 60. The --dump lines are printed after run_panes returns but
    // still inside this call.
    velth::RunResult result = vm->run(compiled);
    // Pushes out what the script printed, such as its dump, before an error report can follow, so
    // the two keep their order when they share a terminal.
    std::fflush(stdout);
    int status = 0;
    if (!result.ok) {
        report_run_error("<open>", result, text);
        // The same number the script's own fail() passes to exit, as for an unknown option or a
        // server that cannot be reached.
        status = 2;
    }
    // Reached after a good run and a failed one alike, while the VM still exists. It cannot move
    // ahead of the run's end: the dump reads field contents from the pane through ui.field_text
    // after the windows have finished.
    vm->drop_panes();
    return status;
}

}  // namespace velth_cli
