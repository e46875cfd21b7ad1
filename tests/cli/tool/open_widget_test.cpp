// velth open on a widget program: the window is driven through the
// automation folder (clicks and typing from cmd.json, boxes read back from
// layout.json), against velth serve and against a python3 server that
// refuses event streams.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/own_process.h"
#include "support/run_process.h"

namespace {

// Used both as the server (serve) and as the window (open), so the first test runs two processes
// of the same binary beside the Python driver.
const std::string kExe = VELTH_EXE;

// Talks to the window through its automation folder: click a box by kind and
// text, type, ask for a fresh layout, wait for a text to show.
const char* kDriver = R"PY(import json, os, sys, time
d = sys.argv[1]
L = os.path.join(d, 'layout.json')
def layout(fresh=False):
    if fresh:
        open(os.path.join(d, 'shot'), 'w').close()
        for _ in range(400):
            if not os.path.exists(os.path.join(d, 'shot')): break
            time.sleep(0.02)
    for _ in range(400):
        try:
            return json.load(open(L))
        except Exception:
            time.sleep(0.05)
    raise SystemExit('no layout.json')
def send(events):
    tmp = os.path.join(d, 'cmd.tmp'); open(tmp, 'w').write(json.dumps(events)); os.replace(tmp, os.path.join(d, 'cmd.json'))
    for _ in range(500):
        if not os.path.exists(os.path.join(d, 'cmd.json')): break
        time.sleep(0.02)
def box(kind, text=None, n=0):
    found = [b for b in layout() if b['box'] and b['widget'] == kind and (text is None or b['text'] == text)]
    if len(found) <= n: raise SystemExit('no %s %r in %r' % (kind, text, layout()))
    return found[n]
def click(b):
    send([{'type': 'click', 'x': b['x'] + b['width'] // 2, 'y': b['y'] + b['height'] // 2}])
def type_into(b, text):
    click(b); send([{'type': 'text', 'text': text}])
def texts(fresh=True):
    return [b['text'] for b in layout(fresh)]
def wait_for(pred, what):
    for _ in range(600):
        if pred(texts()): return
        time.sleep(0.05)
    raise SystemExit('never showed %s: %r' % (what, texts()))
)PY";

// The window's process in the background, the driver in the foreground; the
// window ends by its frame count and prints its dump.
velth_test::ProcessResult open_and_drive(const std::string& dir, const std::string& url, int frames) {
    // The quoted folder is followed by a bare /drive in the commands; the shell joins the two into
    // one word.
    const std::string q = velth_test::sh_quote(dir);
    std::filesystem::create_directories(dir + "/drive");
    // The replace option sets exactly these rights, so what the umask left to group and others is
    // removed.
    std::filesystem::permissions(dir + "/drive", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The cd happens in the outer shell, so drive.py, open.txt and open_err.txt are all in dir. If
    // the driver fails, wait is skipped and its status is returned. Otherwise a plain wait returns
    // 0 once the window has ended, so the status speaks for the driver alone and callers must
    // judge the window by open.txt. The frame count has to outlast the driver, since commands are
    // only taken while the window runs.
    return velth_test::run_shell("{ cd " + q + " && { VELTH_VIDEO=dummy VELTH_FACE_DRIVE=" + q + "/drive timeout 120 " +
                                 velth_test::sh_quote(kExe) + " open " + url + " --frames " + std::to_string(frames) +
                                 " --dump > open.txt 2> open_err.txt & } && python3 drive.py " + q +
                                 "/drive && wait; }");
}

// Owns a running "velth serve" for the length of a test. The app.vl must be in the folder before
// construction, and the caller must check that port is not empty before using url().
struct Served {
    std::string dir, announced, port;
    velth_test::OwnProcess server;
    // Port 0 lets the system pick a free port, so tests can run side by side; the number is then
    // read from what the server prints. The shell puts the server in the background and leaves its
    // process id in a file, which is how it can be ended later.
    explicit Served(const std::string& folder) : dir(folder) {
        velth_test::run_shell("cd " + velth_test::sh_quote(dir) + " && (" + velth_test::sh_quote(kExe) +
                              " serve app.vl --port 0 > out.txt 2> err.txt & echo $! > pid)");
        server = velth_test::OwnProcess::from_pid_file(dir + "/pid");
        // Waits at most 100 times 50 ms, about five seconds, and stops at the first output.
        for (int i = 0; i < 100 && announced.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            announced = velth_test::slurp(dir + "/out.txt");
        }
        std::smatch m;
        if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
    }
    // A failed ASSERT returns from the test early, and the server must end then too. After an
    // explicit stop() this calls end() a second time.
    ~Served() { stop(); }
    void stop() {
        server.end();
        dir.clear();
    }
    std::string url() const { return "http://127.0.0.1:" + port + "/"; }
};

// A click changes the program and the window follows; the field the program
// cleared is cleared, and text typed after the click survives the timer's
// later trees, since the program keeps the value it was sent.
TEST(OpenWidget, AServedProgramFollowsClicksAndKeepsTyping) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "drives the window with sh job control";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string dir = velth_test::temp_path("velth-open-widget");
    std::filesystem::create_directories(dir);
    // The timer only counts once n is above 0. Until the first click the tree therefore stays at
    // "waiting", and after it a new tree is due about five times a second, which is what the typed
    // text has to survive.
    std::ofstream(dir + "/app.vl") << R"VL(let state = {n: 0, note: "", name: "", ticks: 0}
let p = ui.pane({title: "count", width: 320, height: 280, view: fn() {
  return ui.column([
    ui.text("clicked " + str(state.n)),
    ui.text(state.n > 0 ? "ticks " + str(state.ticks) : "waiting"),
    ui.field("note", {label: "Note", value: state.note}),
    ui.field("name", {label: "Name", value: state.name}),
    ui.button("More", fn(f) {
      state.n = state.n + 1
      state.note = ""
      state.name = f.name
    }),
  ])
}})
every(0.2, fn() {
  if state.n > 0 {
    state.ticks = state.ticks + 1
  }
})
run_panes()
)VL";
    // The click sends both fields: the program clears the note and keeps "ada" as the name. X is
    // typed after that answer, and the script then waits until the ticks text differs from the one
    // seen after typing, so at least one later tree has reached the window before it ends.
    std::ofstream(dir + "/drive.py") << kDriver << R"PY(
wait_for(lambda t: 'clicked 0' in t, 'the first tree')
type_into(box('field', n=0), 'hello')
type_into(box('field', n=1), 'ada')
click(box('button', 'More'))
wait_for(lambda t: 'clicked 1' in t, 'the answer to the click')
type_into(box('field', n=1), 'X')
seen = [t for t in texts() if t.startswith('ticks ')]
wait_for(lambda t: [x for x in t if x.startswith('ticks ')] != seen, 'a later tree')
print('followed')
)PY";
    Served served(dir);
    ASSERT_FALSE(served.port.empty()) << served.announced;
    // At the 60 frames a second implied by the polling test's 300 frames in five seconds, this is
    // about 15 seconds.
    const auto r = open_and_drive(dir, served.url(), 900);
    served.stop();
    const std::string shown = velth_test::slurp(dir + "/open.txt");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/open_err.txt");
    EXPECT_EQ(r.out, "followed\n");
    std::smatch m;
    // regex_match must cover the whole dump, so an extra or missing line fails. Only the two
    // counters may vary. The empty Note shows the program's clearing, and adaX shows the later
    // typing added to the value it sent back.
    ASSERT_TRUE(std::regex_match(shown, m,
                                 std::regex("clicked 1\nticks ([0-9]+)\nNote \\[\\]\nName \\[adaX\\]\nMore\nupdates: ([0-9]+)\n")))
        << shown << velth_test::slurp(dir + "/open_err.txt");
    // One update for the answer to the click and one for a timer tree. The first tree does not
    // count, as the polling test ends with 0.
    EXPECT_GE(std::stoi(m[2].str()), 2);
    std::filesystem::remove_all(dir);
}

// A server that refuses event streams is polled every quarter second; its
// 204 answers, to polls and to the click, leave the window as it was.
TEST(OpenWidget, PollsAServerWithoutStreamsAndKeepsStillOn204) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "drives the window with sh job control";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string dir = velth_test::temp_path("velth-open-poll");
    std::filesystem::create_directories(dir);
    // The server answers 406 to event streams, 204 to polls and posts, and the tree to other GETs.
    // The log is line-buffered, so lines already written survive when the process is ended. The
    // port file is written after the socket is bound, so a port read from it already accepts
    // connections.
    std::ofstream(dir + "/server.py") << R"PY(import http.server, json, sys, time
tree = {'widget': 'column', 'opts': {}, 'children': [
    {'widget': 'text', 'label': 'still', 'opts': {}},
    {'widget': 'field', 'opts': {'label': 'Note', 'value': ''}, 'id': 'note', 'value': ''},
    {'widget': 'button', 'label': 'Go', 'opts': {}, 'act': 'go'}]}
log = open(sys.argv[1], 'a', buffering=1)
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def nothing(self):
        self.send_response(204); self.end_headers()
    def do_GET(self):
        if 'text/event-stream' in self.headers.get('accept', ''):
            self.send_response(406); self.send_header('content-length', '0'); self.end_headers(); return
        if 'poll=' in self.path:
            log.write('poll %.3f %s\n' % (time.monotonic(), self.path)); return self.nothing()
        body = json.dumps({'seq': 1, 'title': 'still', 'width': 320, 'height': 200, 'refresh': 0,
                           'shared': False, 'tree': tree}).encode()
        self.send_response(200); self.send_header('content-type', 'application/x-velth-ui+json')
        self.send_header('content-length', str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        n = int(self.headers.get('content-length', '0'))
        log.write('post %s\n' % self.rfile.read(n).decode()); self.nothing()
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
open(sys.argv[2], 'w').write(str(s.server_address[1]))
s.serve_forever()
)PY";
    // The typed text exists only in the window: this server never sends it back, so a redraw from
    // the served tree would lose it.
    std::ofstream(dir + "/drive.py") << kDriver << R"PY(
wait_for(lambda t: 'still' in t, 'the first tree')
type_into(box('field'), 'kept')
click(box('button', 'Go'))
print('driven')
)PY";
    const std::string q = velth_test::sh_quote(dir);
    velth_test::run_shell("cd " + q + " && (timeout 120 python3 server.py log.txt port.txt > /dev/null 2>&1 & echo $! > pid)");
    velth_test::OwnProcess server = velth_test::OwnProcess::from_pid_file(dir + "/pid");
    std::string port;
    // Up to 200 times 50 ms, about ten seconds, for Python to start.
    for (int i = 0; i < 200 && port.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port = velth_test::slurp(dir + "/port.txt");
    }
    ASSERT_FALSE(port.empty());
    // About five seconds of frames; the polls are counted over whatever time passed.
    const auto r = open_and_drive(dir, "http://127.0.0.1:" + port + "/", 300);
    // Ended before the log is read, so no lines are added while it is parsed.
    server.end();
    const std::string shown = velth_test::slurp(dir + "/open.txt");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/open_err.txt");
    EXPECT_EQ(r.out, "driven\n");
    // Compared exactly: "kept" is still in the field and no update was counted, so a 204 is not
    // taken for a new tree.
    EXPECT_EQ(shown, "still\nNote [kept]\nGo\nupdates: 0\n") << velth_test::slurp(dir + "/open_err.txt");

    std::ifstream log(dir + "/log.txt");
    std::string kind, rest;
    double first = -1, last = -1;
    int polls = 0;
    bool posted = false;
    // The first word selects the kind and getline takes the rest with its leading space, which is
    // why the expected post text begins with one.
    while (log >> kind && std::getline(log, rest)) {
        if (kind == "post") {
            EXPECT_EQ(rest, " action=go&f.note=kept");
            posted = true;
            continue;
        }
        double at = 0;
        char path[64] = {};
        // %63s leaves room for the closing zero in the 64 bytes. Both values must be read, or the
        // line is not a poll entry.
        ASSERT_EQ(std::sscanf(rest.c_str(), "%lf %63s", &at, path), 2) << rest;
        EXPECT_STREQ(path, "/?poll=1");
        // -1 marks that no poll has been seen yet; the logged clock values are not negative.
        if (first < 0) first = at;
        last = at;
        ++polls;
    }
    EXPECT_TRUE(posted);
    // Stops here with too few polls, since the rate below divides by the time between the first
    // and the last.
    ASSERT_GE(polls, 6);
    // Four a second, with room for a busy machine.
    const double rate = (polls - 1) / (last - first);
    EXPECT_GT(rate, 2.0) << polls << " polls in " << last - first << " s";
    EXPECT_LT(rate, 6.0) << polls << " polls in " << last - first << " s";
    std::filesystem::remove_all(dir);
}

}  // namespace
