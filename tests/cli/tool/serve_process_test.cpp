// `velth serve` as a process: its refusals, and a canvas program answering
// python3's raw HTTP on loopback (page headers, the PNG inside, an event).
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

// Runs the built `velth` program through the shell and judges it by its exit status, its output
// and what it answers on loopback. One test tries command lines that are refused or start serving.
// The others write an app, start it through Served, and drive it with a python client or `velth
// open`. Those tests share one order: close the written files, start the server, check that a port
// was found, run the client, stop the server, then judge the results and remove the folder.
const std::string kExe = VELTH_EXE;

// `velth serve app.vl --port 0` started in a folder, for as long as this
// lives: its announcement and the port it chose.
struct Served {
    // Both announced and port stay empty when the server says nothing in time, and the tests take
    // an empty port to mean that it is not listening.
    std::string dir, announced, port;
    velth_test::OwnProcess server;
    explicit Served(const std::string& folder) : dir(folder) {
        // The shell leaves the server in the background and writes its process id to a file,
        // because run_shell has to return while the server goes on running.
        velth_test::run_shell("cd " + velth_test::sh_quote(dir) + " && (" + velth_test::sh_quote(kExe) +
                              " serve app.vl --port 0 > out.txt 2> err.txt & echo $! > pid)");
        server = velth_test::OwnProcess::from_pid_file(dir + "/pid");
        // The announcement is polled for up to 100 times 50 ms, about five seconds, and the loop
        // ends as soon as out.txt holds any text.
        for (int i = 0; i < 100 && announced.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            announced = velth_test::slurp(dir + "/out.txt");
        }
        std::smatch m;
        if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
    }
    ~Served() { stop(); }
    // Tests call this themselves and the destructor calls it again, so both steps have to bear
    // repeating. The members announced and port are left alone because tests still read announced
    // afterwards.
    void stop() {
        server.end();
        dir.clear();
    }
    // This is a usable address only when port is not empty, so callers check that before handing
    // it to a client.
    std::string url() const { return "http://127.0.0.1:" + port + "/"; }
};

// Each row's words, run in a folder holding app.vl: how it ended ("exit N",
// or "listening" when it was still serving once it announced itself) and
// the first line it wrote (the announcement, else its first error line).
TEST(ServeProcess, WordsOnEitherSideOfTheProgram) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "starts the server with sh job control";
    const std::string dir = velth_test::temp_path("velth-serve-words");
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the whole program is on disk
    // before any row starts the server.
    std::ofstream(dir + "/app.vl") << "let p = ui.pane({\"title\": \"t\", \"view\": fn() { return ui.text(\"x\") }})\nrun_panes()\n";
    // The rows try options on both sides of the file name, since either order must work. The port
    // pattern [1-9][0-9]* refuses a literal 0, so a listening row passes only if the announcement
    // names the port really chosen.
    struct Row {
        const char* words;
        const char* ended;
        const char* first;  // a regular expression
    } rows[] = {
        {"--help", "exit 0", "usage: velth serve <file\\.vl> \\[options\\]   \\(options before or after the file\\)"},
        {"missing.vl", "exit 64", "velth: cannot read missing\\.vl"},
        {"--port 0 missing.vl", "exit 64", "velth: cannot read missing\\.vl"},
        {"--port 0 app.vl", "listening", "velth: app\\.vl is at http://127\\.0\\.0\\.1:[1-9][0-9]*/  \\(Ctrl-C to stop\\)"},
        {"app.vl --port 0", "listening", "velth: app\\.vl is at http://127\\.0\\.0\\.1:[1-9][0-9]*/  \\(Ctrl-C to stop\\)"},
        {"--max-body 2k 0 app.vl --hide-errors", "listening", "velth: app\\.vl is at http://127\\.0\\.0\\.1:[1-9][0-9]*/  .*"},
        {"", "exit 64", "velth: serve wants a program"},
        {"--port 0", "exit 64", "velth: serve wants a program"},
        {"app.vl --host localhost", "exit 64", "velth: localhost is not an IPv4 address"},
        {"--host localhost app.vl", "exit 64", "velth: localhost is not an IPv4 address"},
        {"--bogus app.vl", "exit 64", "velth: unknown serve option --bogus"},
        {"app.vl other.vl", "exit 64", "velth: unknown serve option other\\.vl"},
        {"app.vl --port", "exit 64", "velth: unknown serve option --port"},
        {"app.vl --max-body 10x", "exit 64", "velth: unknown serve option --max-body"},
        {"app.vl 80a", "exit 64", "velth: unknown serve option 80a"},
    };
    for (const Row& row : rows) {
        // The old output is removed first, or the last row's announcement would be taken for this
        // one's. The braces keep `&` on the server alone, so $! is its own process id. The loop
        // waits up to 400 times 0.05 s and stops early once the address is written or `kill -0`
        // finds the process gone. A server still alive is killed and reported as "listening";
        // otherwise `wait` yields its status, so "app.vl 80a" prints "exit 64".
        const auto r = velth_test::run_shell(
            "cd " + velth_test::sh_quote(dir) + " && rm -f out.txt err.txt && { " + velth_test::sh_quote(kExe) + " serve " + row.words +
            " > out.txt 2> err.txt & p=$!; i=0; while [ $i -lt 400 ] && ! grep -q ' is at http' out.txt && kill -0 $p 2>/dev/null;"
            " do sleep 0.05; i=$((i+1)); done; if grep -q ' is at http' out.txt && kill -0 $p 2>/dev/null; then kill $p;"
            " wait $p; echo listening; else wait $p; echo \"exit $?\"; fi; }");
        const std::string out = velth_test::slurp(dir + "/out.txt"), err = velth_test::slurp(dir + "/err.txt");
        // Help and announcements go to standard output and refusals to standard error, so
        // whichever was written to is matched.
        const std::string written = out.empty() ? err : out;
        EXPECT_EQ(r.out, std::string(row.ended) + "\n") << row.words << ": " << err;
        // regex_match has to cover the entire first line, so extra words on it fail the row. Lines
        // after the first are not compared.
        EXPECT_TRUE(std::regex_match(written.substr(0, written.find('\n')), std::regex(row.first)))
            << row.words << ": " << written;
    }
    std::filesystem::remove_all(dir);
}

// Serves a canvas program on a port the system picks and drives it with a
// python3 client speaking HTTP by hand.
TEST(ServeOracle, ACanvasPaneOverRawHttp) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string dir = velth_test::temp_path("velth-serve");
    std::filesystem::create_directories(dir);
    {
        // The inner block closes both streams at its end, which flushes the files before the
        // server and python3 read them.
        std::ofstream app(dir + "/app.vl");
        // The canvas is blue until a click has been counted and red afterwards, so a pixel's
        // colour tells whether an event reached the program.
        app << "let clicks = [0]\n"
               "let p = create_pane({title: \"clicks\", width: 8, height: 4, on_draw: fn(c) {\n"
               "  canvas_clear(c, clicks[0] > 0 ? \"#ff0000\" : \"#0000ff\")\n"
               "}, on_event: fn(e) { if e.type == \"click\" { clicks[0] = clicks[0] + 1 } }})\n"
               "run_panes()\n";
        std::ofstream client(dir + "/client.py");
        // Each request reads until the server closes the connection, so a connection kept open
        // would hang the client. The PNG walk starts after the 8-byte signature and moves 12 + n
        // bytes per chunk for length, type, data and checksum. The header fields sit at offset 16,
        // after the signature and the first chunk's length and type.
        client << R"PY(
import re, socket, sys, zlib, base64, struct
port = int(sys.argv[1])
def ask(raw):
    s = socket.create_connection(('127.0.0.1', port)); s.sendall(raw); data = b''
    while True:
        b = s.recv(65536)
        if not b: break
        data += b
    head, _, body = data.partition(b'\r\n\r\n'); return head.decode(), body
head, body = ask(b'GET / HTTP/1.1\r\nHost: x\r\n\r\n')
lines = head.split('\r\n')
print(lines[0])
print('|'.join(l.split(':')[0] for l in lines[1:]))
cookie = re.search(r'Set-Cookie: (velth_sid=[0-9a-f]{32}); Path=/; HttpOnly; SameSite=Strict', head).group(1)
png = base64.b64decode(re.search(rb'base64,([A-Za-z0-9+/=]+)"', body).group(1))
w, h, depth, colour = struct.unpack('>IIBB', png[16:26])
i, idats = 8, 0
while i < len(png):
    n, = struct.unpack('>I', png[i:i+4]); t = png[i+4:i+8]
    assert zlib.crc32(png[i+4:i+8+n]) == struct.unpack('>I', png[i+8+n:i+12+n])[0]
    if t == b'IDAT': idats += 1; raw = zlib.decompress(png[i+8:i+8+n])
    i += 12 + n
print(w, h, colour, idats, raw[0], raw[1:4].hex())
seq = int(re.search(rb'data-seq="(\d+)"', body).group(1))
ev = 'POST / HTTP/1.1\r\nX-Velth-UI: 1\r\nCookie: %s\r\nContent-Length: %d\r\n\r\n%s'
for form in ('type=mouse_down&x=1&y=1', 'type=mouse_up&x=1&y=1'):
    head, body = ask((ev % (cookie, len(form), form)).encode())
print(int(re.search(rb'"seq":(\d+)', body).group(1)) - seq)
head, body = ask(('GET /?poll=%d HTTP/1.1\r\nCookie: %s\r\n\r\n' % (seq + 1, cookie)).encode())
print(head.split('\r\n')[0], len(body))
)PY";
    }
    Served served(dir);
    EXPECT_EQ(served.announced, "velth: app.vl is at " + served.url() + "  (Ctrl-C to stop)\n");
    const bool listening = !served.port.empty();
    // Without a port the client is not run, and an empty result keeps both arms of the same type.
    const auto r = listening ? velth_test::run_shell("python3 " + velth_test::sh_quote(dir + "/client.py") + " " + served.port)
                             : velth_test::ProcessResult{};
    // The server is stopped before the folder it runs in is removed; left to the destructor, that
    // would happen only after remove_all.
    served.stop();
    const std::string& announced = served.announced;
    ASSERT_TRUE(listening) << announced;
    EXPECT_EQ(r.status, 0) << r.err;
    // The line "8 4 2 1 2 0000ff" is width, height, colour type, number of IDAT chunks, the first
    // row's filter and its first pixel. Filter 2 adds the row above, which counts as zeros for the
    // first row, so 0000ff is the true blue. The "1" says that press and release together moved
    // the sequence on by one, and a poll naming that new number gets 204 with no body.
    EXPECT_EQ(r.out,
              "HTTP/1.1 200 OK\n"
              "Content-Type|Cache-Control|X-Content-Type-Options|Content-Security-Policy|Set-Cookie|Content-Length|"
              "Connection\n"
              "8 4 2 1 2 0000ff\n"
              "1\n"
              "HTTP/1.1 204 No Content 0\n");
    std::filesystem::remove_all(dir);
}

// A held event stream: the first frame at once, frames as a timer changes
// the pane, and after the program's file is edited one reload and the end.
TEST(ServeOracle, EventStreamFollowsTimersAndEdits) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string dir = velth_test::temp_path("velth-stream");
    std::filesystem::create_directories(dir);
    {
        std::ofstream app(dir + "/app.vl");
        // The timer flips between red and green every 0.05 s, so new frames keep coming without
        // any input.
        app << "let n = [0]\n"
               "let p = create_pane({title: \"t\", width: 4, height: 4, on_draw: fn(c) {\n"
               "  canvas_clear(c, n[0] % 2 == 0 ? \"#ff0000\" : \"#00ff00\")\n"
               "}})\n"
               "every(0.05, fn() { n[0] = n[0] + 1 })\n"
               "run_panes()\n";
        std::ofstream client(dir + "/client.py");
        // A trailing piece without its blank line is dropped, so only complete events are counted.
        // The client edits the app once, after three events, and then reads until the server
        // closes the stream. The 20 second timeout turns a silent stream into a python error and a
        // failing status.
        client << R"PY(
import socket, sys, time
port, app = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(('127.0.0.1', port))
s.sendall(b'GET / HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n')
data, events, edited = b'', [], False
s.settimeout(20)
while True:
    b = s.recv(65536)
    if not b: break
    data += b
    head, sep, rest = data.partition(b'\r\n\r\n')
    if not sep: continue
    events = [e for e in rest.split(b'\n\n') if e][:-1] if not rest.endswith(b'\n\n') else [e for e in rest.split(b'\n\n') if e]
    if len(events) >= 3 and not edited:
        open(app, 'a').write('\n// edited\n'); edited = True
print(head.split(b'\r\n')[0].decode())
print(b'Content-Type: text/event-stream' in head, b'X-Accel-Buffering: no' in head, b'Connection: close' in head)
print(all(e.startswith(b'data: {"seq":') for e in events[:3]))
print(events[-1].decode())
)PY";
    }
    Served served(dir);
    const bool listening = !served.port.empty();
    // The client gets the app's path as its second argument because it makes the edit itself while
    // the stream is open.
    const auto r = listening ? velth_test::run_shell("python3 " + velth_test::sh_quote(dir + "/client.py") + " " +
                                                     served.port + " " + velth_test::sh_quote(dir + "/app.vl"))
                             : velth_test::ProcessResult{};
    served.stop();
    const std::string& announced = served.announced;
    ASSERT_TRUE(listening) << announced;
    EXPECT_EQ(r.status, 0) << r.err;
    // The final line is the last event received, so a frame sent after the reload would fail here.
    EXPECT_EQ(r.out, "HTTP/1.1 200 OK\nTrue True True\nTrue\ndata: {\"reload\":true}\n");
    std::filesystem::remove_all(dir);
}

// velth open against velth serve: the canvas pane's pictures in a headless
// window, a scripted press and release reaching the program as a click.
TEST(ServeProcess, OpenShowsACanvasPaneAndSendsItsEvents) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "starts the server with sh job control";
    const std::string dir = velth_test::temp_path("velth-open");
    std::filesystem::create_directories(dir);
    {
        std::ofstream app(dir + "/app.vl");
        app << "let clicks = [0]\n"
               "let p = create_pane({title: \"clicks\", width: 8, height: 4, on_draw: fn(c) {\n"
               "  canvas_clear(c, clicks[0] > 0 ? \"#ff0000\" : \"#0000ff\")\n"
               "}, on_event: fn(e) { if e.type == \"click\" { clicks[0] = clicks[0] + 1 } }})\n"
               "run_panes()\n";
        std::ofstream events(dir + "/events.json");
        // The script has a move before the press and one after the release, so neither happens
        // with a button held.
        events << R"([{"type":"mouse_move","x":3,"y":3},{"type":"mouse_down","x":1,"y":1,"button":"left"},)"
                  R"({"type":"mouse_up","x":1,"y":1,"button":"left"},{"type":"mouse_move","x":2,"y":2}])";
    }
    Served served(dir);
    const bool listening = !served.port.empty();
    // The variable is set for this one command only, and the trailing space lets each call append
    // its own arguments.
    const std::string open = "cd " + velth_test::sh_quote(dir) + " && VELTH_VIDEO=dummy " + velth_test::sh_quote(kExe) +
                             " open ";
    const auto shown = listening ? velth_test::run_shell(open + served.url() + " --frames 30 --script events.json --dump")
                                 : velth_test::ProcessResult{};
    const auto bad = listening ? velth_test::run_shell(open + served.url() + " --bogus") : velth_test::ProcessResult{};
    served.stop();
    const std::string& announced = served.announced;
    // This call needs no server of ours: it checks the message for an address that cannot be
    // reached.
    const auto gone = velth_test::run_shell(open + "http://127.0.0.1:1/");
    ASSERT_TRUE(listening) << announced;
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The last picture is red: the press and release made a click there; the
    // move without a button was not sent.
    EXPECT_EQ(shown.out.substr(0, shown.out.find("frames:")), "picture: 8x4\n");
    // Even the move that comes before the press reads ff0000, because the colours are taken from
    // the last picture and not at the moment of each event.
    EXPECT_NE(shown.out.find("mouse_move 3,3: ff0000\nmouse_down 1,1: ff0000\nmouse_move 2,2: ff0000\n"),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "velth open: unknown option --bogus\n");
    EXPECT_EQ(gone.status, 2);
    // Finding the text at position 0 checks a prefix, which leaves the reason after the address
    // free to vary.
    EXPECT_EQ(gone.err.rfind("velth open: cannot reach http://127.0.0.1:1/: ", 0), 0u) << gone.err;
    std::filesystem::remove_all(dir);
}

}  // namespace
