// The editor on a language server: a python3 server placed on PATH as
// pylsp logs what it reads and answers in the framings real servers use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "editor/lsp_client.h"
#include "hal/platform_host.h"
#include "support/own_process.h"
#include "support/run_process.h"
#include "text/json_tree.h"

using namespace ovex::userland;
using ovex::text::JsonTree;
namespace fs = std::filesystem;

namespace {

// One line of the server's log. The body is kept as raw text beside its parsed form because some
// tests compare the exact bytes sent; a body that does not parse still yields an entry, with msg
// left as it was made.
struct Logged {
    double t = 0;
    std::int64_t pid = 0;
    std::string body, path;
    JsonTree msg;
    std::string method() const { return msg.get("method").text; }
};

// Each test has its own folder with the server in bin, the user's files in work, and the log. PATH
// and the log's name go through the environment, which is process-wide and inherited by a server
// when it starts, so both are set before any server can run. The clock stands still unless a test
// moves it.
struct ServerFixture : ::testing::Test {
    fs::path dir;
    std::string old_path;
    std::shared_ptr<CodeEditor> ed;
    std::uint64_t clock = 1000;

    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() / ("velth-lsp-" + std::to_string(stamp));
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "work");
        // The copy is named pylsp because that is the command the editor looks for on PATH for
        // Python.
        fs::copy_file(fs::path(VELTH_SOURCE_DIR) / "tests/editor/peers/fake_lsp.py",
                      dir / "bin/pylsp");
        fs::permissions(dir / "bin/pylsp", fs::perms::owner_all);
        // getenv gives null when PATH is unset, and a std::string cannot be built from null. The
        // old value is kept after bin in the new PATH: bin wins for pylsp, while python3 can still
        // be found.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
        ::setenv("FAKE_LSP_LOG", log_path().c_str(), 1);
        ed = make_code_editor({&ovex::hal::platform_host(), root(), false});
        // The function reads the fixture's clock through this, so the editor must not be used
        // after the fixture is gone; TearDown drops it first.
        ed->now_ms = [this] { return clock; };
    }
    void TearDown() override {
        ed.reset();
        // The registry outlives the test. A server left in it would go on with this test's log and
        // a folder about to be removed.
        lsp_registry().stop_all();
        ::setenv("PATH", old_path.c_str(), 1);
        // With an error code, a folder that cannot be removed does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string root() const { return (dir / "work").string(); }
    std::string log_path() const { return (dir / "log").string(); }
    std::string put(const std::string& name, const std::string& text) const {
        const fs::path p = dir / "work" / fs::u8path(name);
        // Binary mode keeps the bytes as given. The unnamed stream closes at the end of the
        // statement, so the file is complete before its path is returned; an existing file is
        // replaced.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Reads the log from the start on each call. The server writes it from another process, so
    // tests call this repeatedly until what they wait for is there. A log that does not exist yet
    // gives an empty list.
    std::vector<Logged> log() const {
        std::vector<Logged> out;
        std::ifstream in(log_path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            auto entry = JsonTree::parse(line);
            // A line that is only half written does not parse; it is passed over now and picked up
            // whole by a later call.
            if (!entry.ok) continue;
            Logged l;
            l.t = entry->get("t").as_real(0);
            l.pid = entry->get("pid").as_int(0);
            l.body = entry->get("body").text;
            l.path = entry->get("path").text;
            auto msg = JsonTree::parse(l.body);
            if (msg.ok) l.msg = std::move(msg).value();
            out.push_back(std::move(l));
        }
        return out;
    }
    std::vector<Logged> logged(const std::string& method) const {
        std::vector<Logged> out;
        for (auto& l : log())
            if (l.method() == method) out.push_back(l);
        return out;
    }
    // Frames go by until cond holds; false after ten seconds.
    template <class F>
    bool frames_until(F cond) {
        // 2000 turns with a 5 ms sleep make ten seconds. The loop does not move the fixture's
        // clock, so a change held back by the 300 ms pacing is not released by waiting here.
        for (int i = 0; i < 2000; ++i) {
            ed->tick();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // ASSERT_TRUE returns from the function it stands in, so a failure here ends open() and not
    // the calling test.
    void open(const std::string& name, const std::string& text) {
        ASSERT_TRUE(ed->open_file(put(name, text))) << ed->status;
        ed->folder = root();
    }
};

TEST_F(ServerFixture, HandshakeQueueAndFramings) {
    // The space, the #, the % and the two bytes of é all need escaping in a URI; a bare # would
    // cut the path off as a fragment.
    const std::string name = "a b#1%2\xC3\xA9.py";
    open(name, "x = 1\n");
    ed->tick();  // opens the document on a new client, before its reply
    ASSERT_TRUE(ed->lsp) << ed->status;
    // This edit may come before the server has answered initialize. It must be held and then sent
    // as a change of its own, after a didOpen that still carries the old text.
    ed->insert_text("BAD");
    // The clock stands still, so the pacing would hold the change; true sends it without that
    // wait.
    ed->lsp_sync(true);
    // The diagnostics come split, after junk headers and with a
    // Content-Type line, beside another notification in the same write.
    ASSERT_TRUE(frames_until([&] { return !ed->diagnostics.empty(); }));
    EXPECT_EQ(ed->diagnostics[0].message, "BAD is bad");
    // The end is exclusive: BAD covers characters 0 to 2.
    EXPECT_EQ(ed->diagnostics[0].end_character, 3);

    const auto all = log();
    // The order matters: initialize comes first, document messages only after initialized. In
    // between stands the editor's reply to a request made by the server, whose string id "abc"
    // must come back as a string.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0].method(), "initialize");
    EXPECT_EQ(all[0].msg.get("id").text, "0");
    EXPECT_EQ(all[0].msg.get("params").get("rootPath").text, root());
    EXPECT_EQ(uri_to_path(all[0].msg.get("params").get("rootUri").text), root());
    EXPECT_EQ(all[1].body, "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"result\":null}");
    EXPECT_EQ(all[2].body, "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
    EXPECT_EQ(all[3].method(), "textDocument/didOpen");
    // Shows that the escaping round-trips through a decoder other than the editor's own.
    EXPECT_EQ(all[3].path, ed->path);  // what python3 makes of the URI
    EXPECT_EQ(all[3].msg.get("params").get("textDocument").get("languageId").text, "Python");
    EXPECT_EQ(all[3].msg.get("params").get("textDocument").get("text").text, "x = 1\n");
    EXPECT_EQ(all[4].method(), "textDocument/didChange");
    EXPECT_EQ(all[4].msg.get("params").get("textDocument").get("version").text, "2");
    // A change carries the whole text of the document, not just the inserted part.
    EXPECT_EQ(all[4].msg.get("params").get("contentChanges").at(0).get("text").text, "BADx = 1\n");
}

TEST_F(ServerFixture, ChangesGoOutAtMostEveryThreeHundredMilliseconds) {
    open("pace.py", "\n");
    // Before the handshake is over messages are queued, which would blur the times tested below.
    ASSERT_TRUE(frames_until([&] { return ed->lsp && ed->lsp->initialized; }));
    // Sets the clock, types if there is something to type, and runs exactly one frame at that
    // time.
    const auto type = [&](std::uint64_t at, const std::string& t) {
        clock = at;
        if (!t.empty()) ed->on_text(t);
        ed->tick();
    };
    // The wait counts from the first unsent change, not from the latest one. The a typed at 1000
    // is due at 1300, so at 1299 nothing goes out and at 1300 "abc" does. The d typed at 1310 is
    // due at 1610, and the e at 1500 does not push that back, so "abcde" goes out then.
    type(1000, "a");
    type(1100, "b");
    type(1299, "c");
    type(1300, "");  // 300 ms after the first unsent change
    type(1310, "d");
    type(1500, "e");
    type(1610, "");
    type(1700, "f");
    ed->edit_key(keys::backspace, false, false);  // back to the text sent
    // 400 ms after the f, but the backspace has made the text equal to what was sent last, so
    // there is no third change.
    type(2100, "");
    ASSERT_TRUE(frames_until([&] { return logged("textDocument/didChange").size() >= 2; }));
    const auto changes = logged("textDocument/didChange");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].msg.get("params").get("textDocument").get("version").text, "2");
    EXPECT_EQ(changes[0].msg.get("params").get("contentChanges").at(0).get("text").text, "abc\n");
    EXPECT_EQ(changes[1].msg.get("params").get("textDocument").get("version").text, "3");
    EXPECT_EQ(changes[1].msg.get("params").get("contentChanges").at(0).get("text").text, "abcde\n");
}

TEST_F(ServerFixture, RequestsAtTheCursorInUtf16Units) {
    // é is one unit and two bytes, the emoji two units and four bytes.
    const std::string l0 = "s = \"\xC3\xA9\xF0\x9F\x98\x80\"; def greet(): pass";
    const std::string l1 = "t = \"\xF0\x9F\x98\x80\xC3\xA9\" + greet()";
    open("req.py", l0 + "\n" + l1 + "\n\n");
    ed->cursor_line = 1;
    // Columns in the editor are bytes. greet starts at byte 15 of this line, so the cursor is at
    // 17; in UTF-16 units that is 14, because the emoji and é take 3 units instead of 6 bytes.
    // Sent unconverted, 17 would point behind the name.
    ed->cursor_col = static_cast<std::int32_t>(l1.find("greet") + 2);

    ed->handle_key(keys::f1, false, false);
    EXPECT_EQ(ed->status, "asking pylsp about this symbol...");
    ASSERT_TRUE(frames_until([&] { return ed->info_open; })) << ed->status;
    EXPECT_EQ(ed->info_text, "word greet");

    // The same key with its first flag set asks for references instead of the definition.
    ed->handle_key(keys::f12, true, false);
    EXPECT_EQ(ed->status, "asking pylsp for references...");
    ASSERT_TRUE(frames_until([&] { return ed->references_open; }));
    EXPECT_EQ(ed->status, "found 1 references");
    ed->handle_key(keys::escape, false, false);

    ed->handle_key(keys::f12, false, false);
    ASSERT_TRUE(frames_until([&] { return ed->cursor_line == 0; })) << ed->status;
    // The way back is converted too: greet starts at unit 15 of the first line but at byte 18.
    EXPECT_EQ(ed->cursor_col, static_cast<std::int32_t>(l0.find("greet")));
    EXPECT_EQ(ed->status, "definition: " + ed->path + ":1");

    // Completion of "pri" at the end of a new line; Return takes the first.
    ed->cursor_line = 2;
    ed->cursor_col = 0;
    ed->on_text("pri");
    ed->handle_key(keys::ctrl_space, false, false);
    ASSERT_TRUE(frames_until([&] { return ed->completion_open; })) << ed->status;
    ASSERT_EQ(ed->completion_shown.size(), 2u);
    EXPECT_EQ(ed->completion_shown[0].label, "printf");
    // No frame runs between the typing and the check, so the list is narrowed from the items
    // already in hand, without a new answer from the server.
    ed->on_text("nt_");
    ASSERT_EQ(ed->completion_shown.size(), 1u);
    EXPECT_EQ(ed->completion_shown[0].label, "print_it");
    ed->handle_key(keys::ret, false, false);
    ASSERT_GE(ed->lines.size(), 3u);
    // The chosen item replaces the typed "print_"; it is not put after it.
    EXPECT_EQ(ed->lines[2], "print_it");
}

TEST_F(ServerFixture, SwitchingFilesClosesTheFirstAndDropsItsDiagnostics) {
    open("one.py", "BAD\n");
    // There must be a diagnostic on the first file, or its disappearance below would show nothing.
    ASSERT_TRUE(frames_until([&] { return !ed->diagnostics.empty(); }));
    open("two.py", "fine\n");
    ed->tick();
    EXPECT_TRUE(ed->diagnostics.empty());
    ASSERT_TRUE(frames_until([&] { return logged("textDocument/didOpen").size() == 2; }));
    const auto all = log();
    std::vector<std::string> order;
    for (const auto& l : all)
        if (l.method() == "textDocument/didClose" || l.method() == "textDocument/didOpen")
            order.push_back(l.method() + " " + l.path);
    ASSERT_EQ(order.size(), 3u);
    // put writes the same text again only to get the path.
    EXPECT_EQ(order[1], "textDocument/didClose " + put("one.py", "BAD\n"));
    EXPECT_EQ(order[2], "textDocument/didOpen " + ed->path);
}

TEST_F(ServerFixture, StoppedServersAreGoneAndRestartOnDemand) {
    open("stop.py", "\n");
    ASSERT_TRUE(frames_until([&] { return ed->lsp && ed->lsp->initialized; }));
    const std::int32_t pid = ed->lsp->pid;
    ASSERT_GT(pid, 0);
    // The same language and folder share one client, so asking again does not start a second
    // process.
    EXPECT_EQ(lsp_registry().get_or_start(lang::Python, root()), ed->lsp);
    lsp_registry().stop_all();
    EXPECT_EQ(lsp_registry().size(), 0u);
    // The editor still holds the stopped client, which is why its fields can be read after the
    // registry has let go of it.
    EXPECT_FALSE(ed->lsp->running);
    // Signal 0 only asks whether the process exists. It succeeds for a zombie as well, so a
    // failure means the server was also waited for.
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    // A frame drops the dead client but does not start another by itself.
    ed->tick();
    EXPECT_FALSE(ed->lsp);
    ed->handle_key(keys::f1, false, false);  // a forced request starts a new one
    ASSERT_TRUE(ed->lsp);
    EXPECT_NE(ed->lsp->pid, pid);
}

TEST_F(ServerFixture, AnErrorReplyAnswersOnceWithNothing) {
    open("err.py", "boom\n");
    ed->cursor_col = 2;
    ed->handle_key(keys::f1, false, false);
    ASSERT_TRUE(frames_until([&] { return ed->status == "nothing to show here"; })) << ed->status;
    // Cleared so that a second answer to the same request would show up as a new status.
    ed->status = "";
    // The late result for the same id has come with the error; it is ignored.
    for (int i = 0; i < 20; ++i) ed->tick();
    EXPECT_FALSE(ed->info_open);
    EXPECT_EQ(ed->status, "");
}

TEST_F(ServerFixture, AServerThatExitsAtOnceIsStartedAgain) {
    std::ofstream(dir / "bin/quits") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / "bin/quits", fs::perms::owner_all);
    set_server_command(lang::Python, "quits");
    auto first = lsp_registry().get_or_start(lang::Python, root());
    ASSERT_TRUE(first);  // the process was made
    // At most five seconds. No frames run here, so the client has to notice the end of its process
    // without the editor's help.
    for (int i = 0; i < 1000 && first->running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(first->running);
    auto second = lsp_registry().get_or_start(lang::Python, root());
    // The command holds for the whole process, so it is set back before the assertion below can
    // return from the test.
    set_server_command(lang::Python, "");
    ASSERT_TRUE(second);
    // A client whose process has ended is not handed out again.
    EXPECT_NE(second, first);
    // An empty folder and "." count as the same place and share a client.
    EXPECT_EQ(lsp_registry().get_or_start(lang::Python, ""),
              lsp_registry().get_or_start(lang::Python, "."));
}

TEST_F(ServerFixture, UnavailableServersSayWhy) {
    ::setenv("PATH", "/nonexistent", 1);
    // Opening a file must work without a server; only the request that needs one says what is
    // missing.
    open("x.py", "\n");
    ed->handle_key(keys::ctrl_space, false, false);
    EXPECT_EQ(ed->status, "no language server for Python (pylsp is not on PATH)");
    open("x.txt", "\n");
    ed->handle_key(keys::ctrl_space, false, false);
    EXPECT_EQ(ed->status, std::string("no language server for ") + language_name(lang::Text));
    // The path is set directly, so no connection is made. The language has to be set again as
    // well, since x.txt has changed it.
    ed->path = "ssh:host/x.py";
    ed->language = lang::Python;
    ed->handle_key(keys::f12, false, false);
    EXPECT_EQ(ed->status, "no language server for a file over ssh");
    ed->path.clear();
    ed->handle_key(keys::f1, false, false);
    EXPECT_EQ(ed->status, "no file open - nothing for a language server to read");
}

}  // namespace

namespace {

// The whole program as a user runs it: keys dispatched to the drawn pane,
// the completion taken with Return and saved; once the program has ended
// its server follows within a second.
TEST_F(ServerFixture, ThePaneCompletesSavesAndLeavesNoServer) {
    const std::string file = put("pane.py", "\n");
    std::ofstream(log_path()).flush();  // read before the server has started
    const std::string script = (dir / "pane_test.vl").string();
    // The raw string is broken off twice to insert the file's and the log's path. The script types
    // "pri", asks for completion, and runs single frames, 600 at most, until the log says the
    // server has answered. Four idle events then give the pane frames to take the answer in before
    // Return picks an item and Ctrl+S saves.
    std::ofstream(script) << R"VL(test("completion through the pane", fn() {
  let p = code_editor(")VL"
                          << file << R"VL(")
  let key = fn(k, ctrl) {
    return {"type": "key", "pane": p.id, "key": k, "ctrl": ctrl}
  }
  let idle = {"type": "key_up", "pane": p.id, "key": "x"}
  expect_eq(run_panes({"frames": 4, "script": [{"type": "text", "pane": p.id, "text": "pri"}, key("space", true)]}), true)
  let waited = 0
  while !contains(read_file(")VL"
                          << log_path()
                          << R"VL("), "ANSWERED textDocument/completion") && waited < 600 {
    run_panes({"frames": 1, "script": [idle]})
    waited = waited + 1
  }
  expect_eq(run_panes({"frames": 8, "script": [idle, idle, idle, idle, key("return", false), key("s", true)]}), true)
})
)VL";
    // The child process inherits PATH and the log's name from SetUp, so it finds the same python3
    // server and the test can read its log.
    const auto r = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " test " +
                                         velth_test::sh_quote(script));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(file);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first item has replaced "pri", and the file still ends in one line end.
    EXPECT_EQ(saved, "printf\n");
    const auto all = log();
    ASSERT_FALSE(all.empty());
    // The server was started by the program and not by this test, so it cannot be waited for here;
    // its pid comes from the log and its state from /proc.
    const auto pid = static_cast<pid_t>(all[0].pid);
    // Gone, or a zombie left to whoever adopted it.
    const auto ended = [pid] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
        // Without a status file there is no line to read: the process is gone.
        return true;
    };
    bool gone = false;
    // 100 turns of 10 ms make the one second allowed.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ended();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone)
        << "server " << pid << " still runs a second after the program ended: "
        << velth_test::slurp("/proc/" + std::to_string(pid) + "/status").substr(0, 200);
}

// A server that reads its input to the end and then stays: when a `velth
// run` program that opened it ends, the server is ended with it, not left
// to whoever adopts it.
TEST_F(ServerFixture, ARunProgramEndsAServerThatOutlivesItsInput) {
    const fs::path server = dir / "bin/pylsp";
    // Takes the place of the copied server. The pid is written to another name and then renamed,
    // so whoever waits for the file never finds it without its number. After the end of its input
    // the server sleeps for 600 seconds, so closing the pipe is not enough to end it.
    std::ofstream(server, std::ios::trunc) << "#!/usr/bin/env python3\n"
                                              "import os, sys, time\n"
                                              "open(os.environ['FAKE_LSP_PID'] + '.tmp', 'w').write(str(os.getpid()))\n"
                                              "os.rename(os.environ['FAKE_LSP_PID'] + '.tmp', os.environ['FAKE_LSP_PID'])\n"
                                              "sys.stdin.buffer.read()\n"
                                              "time.sleep(600)\n";
    fs::permissions(server, fs::perms::owner_all);
    const std::string pid_file = (dir / "server.pid").string();
    ::setenv("FAKE_LSP_PID", pid_file.c_str(), 1);
    const std::string file = put("stays.py", "x = 1\n");
    const std::string script = (dir / "stays.vl").string();
    // Runs empty frames until the pid file exists, 600 at most, so that the program does not end
    // before its server is up. The printed value tells the test whether that happened.
    std::ofstream(script) << "let p = code_editor(\"" << file << "\")\n"
                          << "let waited = 0\n"
                          << "while !file_exists(\"" << pid_file << "\") && waited < 600 {\n"
                          << "  run_panes({\"frames\": 1, \"script\": []})\n"
                          << "  waited = waited + 1\n"
                          << "}\n"
                          << "print(file_exists(\"" << pid_file << "\"))\n";
    const auto r = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " run " + velth_test::sh_quote(script));
    ::unsetenv("FAKE_LSP_PID");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Without this a server that never started would pass for one that was ended.
    EXPECT_EQ(r.out, "true\n") << r.err;
    const auto pid = static_cast<pid_t>(std::atoi(velth_test::slurp(pid_file).c_str()));
    // atoi gives 0 for an empty file, and kill with pid 0 would signal the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // The program waits for its server before it ends: nothing of it is
    // left by the time the run returns (a zombie would be its own child).
    // The pid is the server's only while it runs the server's file: an
    // ended server's pid may since name another process, not to be killed.
    const bool alive = velth_test::process_command_line(pid).find(server.string()) != std::string::npos;
    // Keeps a failed run from leaving the server asleep for the rest of its ten minutes.
    if (alive) ::kill(pid, SIGKILL);
    EXPECT_FALSE(alive) << "server " << pid << " outlived the program: "
                        << velth_test::slurp("/proc/" + std::to_string(pid) + "/status").substr(0, 200);
}

}  // namespace
