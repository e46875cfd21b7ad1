// A new user's ui.pane form, run headless and driven only through its
// automation folder by a python3 script that reads layout.json and writes
// cmd.json: fields, a password, a checkbox, tabs, a select list, a slider, a
// date picker, an inline edit, a menu, a swiped and a held card and buttons;
// the Send action sees exactly what was typed, tapped and picked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_process.h"

namespace {

const std::string kExe = VELTH_EXE;

const char* kForm = R"VL(// A sign-up form as a new user would write it.
let seen = {swiped: "no", held: "no", picked: "none"}
ui.pane({title: "Sign up", width: 420, height: 900, view: fn() {
  return ui.column([
    ui.field("name", {placeholder: "Name"}),
    ui.field("secret", {password: true, placeholder: "Password"}),
    ui.checkbox("agree", "I agree"),
    ui.tabs("plan", ["Free", "Pro", "Team"]),
    ui.select("colour", ["red", "green", "blue"]),
    ui.slider("level", 0, 10),
    ui.date_picker("day"),
    ui.editable("nick", "Nick"),
    ui.menu("more", [{label: "Archive", on_pick: fn(f) { seen.picked = "archive" }}, {label: "Delete", on_pick: fn(f) { seen.picked = "delete" }}]),
    ui.card([ui.text("Swipe me")], {on_swipe: fn(f) { seen.swiped = "yes" }, on_hold: fn(f) { seen.held = "yes" }}),
    ui.button("Send", fn(f) {
      print("send", f.name, f.secret, f.agree, f.plan, f.colour, f.level, f.day, f.nick)
      print("gestures", seen.swiped, seen.held, seen.picked)
    }),
    ui.button("Quit", fn(f) { exit(0) }),
  ])
}})
run_panes()
)VL";

const char* kDriver = R"PY(import datetime, json, os, sys, time
d = sys.argv[1]
L = os.path.join(d, 'layout.json')
def layout():
    for _ in range(200):
        try:
            return json.load(open(L))
        except Exception:
            time.sleep(0.05)
    raise SystemExit('no layout.json')
def send(events, settle=True):
    before = os.path.getmtime(L)
    tmp = os.path.join(d, 'cmd.tmp'); open(tmp, 'w').write(json.dumps(events)); os.replace(tmp, os.path.join(d, 'cmd.json'))
    for _ in range(500):
        if not os.path.exists(os.path.join(d, 'cmd.json')): break
        time.sleep(0.02)
    for _ in range(250):  # the next snapshot shows what the events did
        if not settle or os.path.getmtime(L) != before: break
        time.sleep(0.02)
    time.sleep(0.05)
def box(kind, text=None, whole=True):
    for b in layout():
        if (kind is None or b['widget'] == kind) and (text is None or b['text'] == text) and b['box'] == whole:
            return b
    raise SystemExit('no %s %r in %r' % (kind, text, layout()))
def at(b, fx=0.5):
    return {'x': b['x'] + int(b['width'] * fx), 'y': b['y'] + b['height'] // 2}
def click(b, fx=0.5):
    send([dict(type='click', **at(b, fx))])
fields = [b for b in layout() if b['widget'] == 'field' and b['box']]
click(fields[0]); send([{'type': 'text', 'text': 'Ada'}])
click(fields[1]); send([{'type': 'text', 'text': 'pw1'}])
click(box('checkbox', 'I agree'))
click(box(None, 'Pro', False))
click(box('select')); click(box(None, 'blue', False))
p = at(box('slider'), 0.8); send([dict(type='mouse_down', **p), dict(type='mouse_up', **p)])
click(box('datepicker')); click(box(None, '15', False))
click(box('editable', 'Nick')); send([{'type': 'key', 'key': 'backspace'}] * 4 + [{'type': 'text', 'text': 'Lovelace'}, {'type': 'key', 'key': 'return'}])
click(box('menu')); click(box(None, 'Archive', False))
card = box('panel')
a = at(card, 0.8); b = dict(a, x=a['x'] - 200)
send([dict(type='mouse_down', **a), dict(type='mouse_move', **dict(a, x=a['x'] - 40)), dict(type='mouse_move', **b), dict(type='mouse_up', **b), dict(type='click', **b)])
send([dict(type='mouse_down', **at(card, 0.3))], settle=False); time.sleep(0.8); send([dict(type='mouse_up', **at(card, 0.3)), dict(type='click', **at(card, 0.3))])
click(box('button', 'Send'))
print(datetime.date.today().strftime('%Y-%m-15'))
click(box('button', 'Quit'))
)PY";

TEST(UiFormOracle, ANewUsersFormDrivenThroughTheAutomationFolder) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "drives the run with sh job control";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string dir = velth_test::temp_path("velth-form");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/form.vl") << kForm;
    std::ofstream(dir + "/drive.py") << kDriver;
    const std::string q = velth_test::sh_quote(dir);
    const auto r = velth_test::run_shell("{ cd " + q + " && { VELTH_VIDEO=dummy VELTH_FACE_DRIVE=" + q +
                                         "/drive timeout 120 " + velth_test::sh_quote(kExe) +
                                         " run form.vl > out.txt 2> err.txt & } && python3 drive.py " + q +
                                         "/drive && wait; }");
    const std::string out = velth_test::slurp(dir + "/out.txt");
    ASSERT_EQ(r.status, 0) << r.err << velth_test::slurp(dir + "/err.txt");
    const std::string day = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(out, "send Ada pw1 true Pro blue 8 " + day + " Lovelace\ngestures yes yes archive\n")
        << velth_test::slurp(dir + "/err.txt");
    std::filesystem::remove_all(dir);
}

}  // namespace
