// Running versions with a real store: workers, their environment and kv
// journal, stopping, the restart watcher on a stepped clock, and deploys.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "apphost/folder_bundle.h"
#include "apphost/things.h"
#include "host_fixture.h"

using namespace ovex::apps;
using apphost_test::HostTest;
using apphost_test::wait_until;

namespace {

// Searching backwards from position 0 leaves index 0 as the one place where a match can start, so
// the rest of the string is not scanned. An empty prefix matches any string, which lets a table
// row use "" for "any message will do".
bool has_prefix(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Checks which source wins when a name is given more than once: a stored setting beats the
// manifest's default, a secret beats a setting, and the host's own VELTH_ names beat them all. So
// A goes from default to stored, B from default through stored to sealed, and the forged VELTH_APP
// and VELTH_APP_VERSION still read as job and the real version.
TEST_F(HostTest, WorkerGetsItsSettingsSecretsAndKvJournal) {
    // The import stands last in main.vl because the expected program text below is cut at the last
    // "import". The two file names are relative, and the worker's own data folder is where
    // prog.txt turns up.
    const Bundle b = worker(
        "kv_set(\"count\", 5)\n"
        "write_file(\"prog.txt\", app_program(\"main.vl\"))\n"
        "print(\"env \" + getenv(\"VELTH_APP\") + \" \" + getenv(\"VELTH_APP_VERSION\") + \" \" + getenv(\"A\") + \" \" + "
        "getenv(\"B\") + \" \" + getenv(\"S\"))\n"
        "import \"lib/one.vl\"\n",
        ", \"restart\": \"never\", \"settings\": {\"A\": \"default\", \"B\": \"default\", \"VELTH_APP\": \"x\"}, "
        "\"secrets\": [\"S\", \"MISSING\", \"B\"]",
        {{"lib/one.vl", "let one = 1"}});
    // Values are stored before the first deploy, so an app can be given them before it has any
    // version. The false here writes settings and the true in the next call writes secrets; B is
    // in both so that the two can be seen to compete.
    ASSERT_EQ(apps->set_values("job", {{"A", "stored"}, {"B", "stored"}, {"VELTH_APP", "forged"}}, false, {}).kind, 0);
    ASSERT_EQ(apps->set_values("job", {{"B", "sealed"}, {"S", "s"}, {"VELTH_APP_VERSION", "forged"}}, true, {}).kind, 0);
    std::vector<std::string> report;
    auto r = apps->deploy(b, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_TRUE(wait_until([&] { return state_of("job") == kExited; }));
    EXPECT_TRUE(logged("job", "env job " + b.version + " stored sealed s"));
    EXPECT_TRUE(logged("job", "[host] main.vl finished"));
    EXPECT_TRUE(logged("job", "[host] warning: secret MISSING is not set on this machine (`velth app secret job "
                              "MISSING`, with `--dir <app folder>` for an app started by `velth app run`)"));
    // S is declared and set, so the missing-secret warning must not name it; MISSING is the one
    // name that earns the line above.
    for (const std::string& m : messages("job")) EXPECT_EQ(m.find("secret S "), std::string::npos) << m;
    EXPECT_EQ(slurp("store/apps/job/data/kv.journal"), "S 5 1 0\ncount5\n");
    // app_program gives the source with the import line replaced by the imported file between two
    // marker lines. lib/one.vl is stored without a newline at its end, so the one before the end
    // marker comes from the expansion.
    EXPECT_EQ(slurp("store/apps/job/data/prog.txt"),
              b.files.at("main.vl").substr(0, b.files.at("main.vl").rfind("import")) +
                  "# ---- lib/one.vl (imported)\nlet one = 1\n# ---- end of lib/one.vl\n");
}

// The rows store the bundle and the record by hand and call start, because a failed deploy drops
// its instance, as the last part shows, and the note could then not be read.
TEST_F(HostTest, WorkerCrashAndCompileNotes) {
    const struct {
        const char* main;
        const char* note_start;
        const char* also;
    } rows[] = {
        {"let x = 1\nnot_a_function_here()\n", "main.vl:2: ", ""},
        {"let = 1\nlet = 2\n", "main.vl does not compile; line 1: ", "; line 2: "},
    };
    // Both rows use the app name job in one host, so the second start has to replace the crashed
    // instance that the first row left.
    for (const auto& r : rows) {
        const Bundle b = worker(r.main, ", \"restart\": \"never\"");
        ASSERT_EQ(store->put_bundle(b).kind, 0);
        AppRecord rec;
        rec.current = b.version;
        ASSERT_EQ(store->write_record("job", rec).kind, 0);
        ASSERT_EQ(apps->start("job").kind, 0);
        ASSERT_TRUE(wait_until([&] { return state_of("job") == kCrashed; })) << r.main;
        const std::string note = apps->instance("job")->note_text();
        EXPECT_TRUE(has_prefix(note, r.note_start)) << note;
        // Searching for an empty string gives position 0, so the row with no second part passes
        // here without a special case.
        EXPECT_NE(note.find(r.also), std::string::npos) << note;
        // A compile failure is logged straight after "[host] ", a failure at run time after
        // "[host] crashed: ". The comparison stops at the first newline because a note can span
        // several lines while a logged message is a single one.
        const std::string line = (note.find("compile") != std::string::npos ? "[host] " : "[host] crashed: ") + note;
        EXPECT_TRUE(logged("job", line.substr(0, line.find('\n')))) << line;
        EXPECT_EQ(apps->status()[0].state, "crashed");
    }
    // A deploy of a worker that crashes at once has nothing to go back to.
    std::vector<std::string> report;
    auto got = apps->deploy(worker("fail_now()\n", ", \"restart\": \"never\"", {}, "other"), report);
    ASSERT_FALSE(got.ok);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "  nothing to roll back to: the app is stopped");
    // After a failed first deploy the record must not say running, or the next start_all or
    // restart pass would launch the version that has just failed.
    EXPECT_FALSE(store->read_record("other").running);
    EXPECT_FALSE(apps->instance("other"));
    EXPECT_TRUE(has_prefix(got.error.message, "other version ")) << got.error.message;
}

// Times stop() against workers that do not cooperate. Each row gives a lower bound, which proves
// that the worker really had to be forced, and an upper bound with slack for a slow machine: 3 s
// is checked as 2.8 to 5.5, and 3 + 3 s as 5.8 to 9.0.
TEST_F(HostTest, StopsAreBoundedWhateverTheWorkerDoes) {
    // The test never accepts on this listener. The system still completes the connection, so the
    // worker's tcp_connect succeeds and its tcp_recv then waits for bytes that nobody sends.
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    const std::string port = std::to_string((*listener)->port());
    const struct {
        std::string main;
        double least_s, most_s;
        bool left_alone;
    } rows[] = {
        // Ignores the stop flag: the step limit ends it after 3 s.
        {"let n = 0\nwhile true { n = n + 1 }\n", 2.8, 5.5, false},
        // Blocked in a socket read the step limit cannot interrupt: given up
        // after 3 s more, and left to end on its own.
        {"let s = tcp_connect(\"127.0.0.1\", " + port + ")\ntcp_recv(s, 10, 60000)\n", 5.8, 9.0, true},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(store->put_bundle(worker(r.main)).kind, 0);
        AppRecord rec;
        // The worker is built a second time just for its version, which relies on equal files
        // giving an equal version.
        rec.current = worker(r.main).version;
        ASSERT_EQ(store->write_record("job", rec).kind, 0);
        ASSERT_TRUE(apps->start("job").kind == 0);
        // Holding the instance here keeps its state and note readable after stop() has returned.
        auto inst = apps->instance("job");
        ASSERT_TRUE(inst);
        // A stop that came before the script was under way would end it early and miss the lower
        // bound. The wait sees the Vm in place, and the extra 200 ms let the script get into its
        // loop or its socket read.
        ASSERT_TRUE(wait_until([&] { return inst->running_vm.load() != nullptr; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(apps->stop("job").kind, 0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, r.least_s) << r.main;
        EXPECT_LE(took, r.most_s) << r.main;
        EXPECT_EQ(inst->state.load(), kStopped);
        // The note stays empty when the worker was brought to an end, and says something when its
        // thread was given up on, so its presence has to match left_alone.
        EXPECT_EQ(!inst->note_text().empty(), r.left_alone) << inst->note_text();
        EXPECT_FALSE(store->read_record("job").running);
        EXPECT_TRUE(logged("job", "[host] stopped version " + rec.current));
    }
    (*listener)->close();  // the blocked read ends and its thread with it
}

namespace {

// The watcher's passes on a clock the test moves.
struct SteppedClock {
    // The value is in nanoseconds: 1000 times 1000000000 is 1000 s. The tests look at differences
    // from a starting point, not at the absolute value.
    std::uint64_t now = 1000ull * 1000000000ull;
    void advance_s(std::uint64_t s) { now += s * 1000000000ull; }
};

}  // namespace

// Drives the back-off one second at a time. The gaps 2, 4, 8, 16 and then 30 s add up to restarts
// at 0, 2, 6, 14, 30, 60 and so on to 180, which is the tenth. The loop goes on to second 289,
// still inside five minutes, so an eleventh restart would show up in the list.
TEST_F(HostTest, RestartPolicyBacksOffAndGivesUp) {
    SteppedClock clock;
    // The lambda holds the clock by reference, so each advance_s() is seen by the next pass, while
    // the real time spent waiting for a crash does not count.
    apps->monotonic_clock = [&] { return clock.now; };
    const Bundle crash = worker("fail_now()\n");
    ASSERT_EQ(store->put_bundle(crash).kind, 0);
    AppRecord rec;
    rec.current = crash.version;
    ASSERT_EQ(store->write_record("job", rec).kind, 0);
    ASSERT_EQ(apps->start("job").kind, 0);
    std::vector<std::uint64_t> restarted_at;
    const std::uint64_t t0 = clock.now;
    for (int second = 0; second < 290; ++second) {
        // The worker crashes on its own thread in real time. Without this wait a pass could find
        // it still running, and the restart would be recorded a second or more late.
        ASSERT_TRUE(wait_until([&] {
            const int s = state_of("job");
            return s == kCrashed || s == kFailed;
        }));
        // A restart puts a new instance in place, so a changed pointer means that one happened.
        // Holding the old pointer keeps its memory from being reused, which could otherwise make
        // the new instance compare equal.
        auto before = apps->instance("job");
        ASSERT_TRUE(apps->restart_pass());
        if (apps->instance("job") != before) restarted_at.push_back((clock.now - t0) / 1000000000ull);
        clock.advance_s(1);
    }
    // The first at once, then 2, 4, 8, 16 and 30 s apart, ten in all.
    EXPECT_EQ(restarted_at, (std::vector<std::uint64_t>{0, 2, 6, 14, 30, 60, 90, 120, 150, 180}));
    EXPECT_EQ(state_of("job"), kFailed);
    auto inst = apps->instance("job");
    EXPECT_TRUE(has_prefix(inst->note_text(), "restarted 10 times in 5 minutes: main.vl:1: ")) << inst->note_text();
    // The count is carried from one instance to the next across automatic restarts; the start by
    // hand at the end is what sets it back to 0.
    EXPECT_EQ(inst->restarts, 10u);
    const auto msgs = messages("job");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "[host] restarting (crashed)"), 10);
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(),
                         "[host] gave up restarting: `velth app start` or a deploy tries again"),
              1);
    // A start tries again at once, with a fresh count.
    ASSERT_EQ(apps->start("job").kind, 0);
    EXPECT_EQ(apps->instance("job")->restarts, 0u);
}

// Each row lets a worker settle, runs one pass and looks for a new instance. One pass is enough,
// with no clock to step, because the first restart has no delay.
TEST_F(HostTest, RestartPolicyRows) {
    const struct {
        const char* policy;
        const char* main;
        int settled;
        bool relaunched;
        const char* line;
    } rows[] = {
        {"always", "let done = 1\n", kExited, true, "[host] restarting (exited)"},
        {"on-failure", "let done = 1\n", kExited, false, nullptr},
        {"on-failure", "fail_now()\n", kCrashed, true, "[host] restarting (crashed)"},
        {"never", "fail_now()\n", kCrashed, false, nullptr},
    };
    for (const auto& r : rows) {
        // The old host goes before its folder is deleted, so the row begins with no instance, no
        // restart count and an empty log; a line logged by an earlier row cannot satisfy this one.
        make_host();
        std::filesystem::remove_all(path("store/apps/job"));
        const Bundle b = worker(r.main, std::string(", \"restart\": \"") + r.policy + "\"");
        ASSERT_EQ(store->put_bundle(b).kind, 0);
        AppRecord rec;
        rec.current = b.version;
        ASSERT_EQ(store->write_record("job", rec).kind, 0);
        ASSERT_EQ(apps->start("job").kind, 0);
        ASSERT_TRUE(wait_until([&] { return state_of("job") == r.settled; })) << r.policy << " " << r.main;
        auto before = apps->instance("job");
        ASSERT_TRUE(apps->restart_pass());
        EXPECT_EQ(apps->instance("job") != before, r.relaunched) << r.policy << " " << r.main;
        // A null line marks the rows where nothing is relaunched, so there is no message to look
        // for.
        if (r.line) {
            EXPECT_TRUE(logged("job", r.line)) << r.policy;
        }
    }
    // Meant to run with no instance at all: relaunched as stopped, "always".
    make_host();
    // The store still holds the last row's version, whose policy is "never". The new host has no
    // instance of it, and one pass launches it all the same, because its record says that it is
    // meant to run.
    ASSERT_TRUE(apps->restart_pass());
    EXPECT_TRUE(logged("job", "[host] restarting (stopped)"));
    EXPECT_TRUE(apps->instance("job"));
}

namespace {

// Builds a web app that answers "GET /" with the given text. The text is pasted into a quoted
// string of the source, so it must hold no quotes or backslashes. A new text changes main.vl,
// which is how the deploy test gets distinct versions on one port.
Bundle site(int port, const std::string& text, const std::string& extra = "",
            std::map<std::string, std::string> more = {}) {
    more["app.vl"] = "let app = {\"name\": \"site\", \"kind\": \"web\", \"port\": " + std::to_string(port) + extra + "}\n";
    more["main.vl"] = "ui.pane({\"routes\": {\"GET /\": fn(req) { return \"" + text + "\" }}})\n";
    return apphost_test::bundle_of(std::move(more), "site");
}

// Sends one raw request and returns the body of the answer, or "" when the connection fails. The
// target goes out exactly as written, with no clean-up of ".." or percent escapes, and the path
// tests depend on that.
std::string fetch(int port, const std::string& target = "/") {
    auto c = ovex::hal::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000);
    if (!c.ok) return "";
    (*c)->write_all(ovex::hal::ByteSpan("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    std::uint8_t buf[4096];
    int n;
    // Reads until the server closes the connection or a read gives nothing more; the answer's own
    // length header is not consulted.
    while ((n = (*c)->read_some(ovex::hal::MutableByteSpan(buf, sizeof buf), 5000)) > 0)
        got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    // The body starts four bytes after the start of the blank line. An answer without one is
    // returned whole, so that a failed comparison shows what came back.
    const std::size_t body = got.find("\r\n\r\n");
    return body == std::string::npos ? got : got.substr(body + 4);
}

}  // namespace

// One long story in which each deploy needs the state left by the one before: v1 serves, v2 takes
// over, v3 fails before the switch, v4 fails after it, v2 is deployed again, and the rollback then
// chooses from that history.
TEST_F(HostTest, DeployOutcomes) {
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    // The check passes when the app has a url. The deployed hook prints the port it was given
    // before it fails, so the report shows which port the app was on when that hook ran.
    const std::string hooks = "let check = fn(app) { return app.url != \"\" }\nlet deployed = fn(app) { \n  print(\"at \" + str(app.port))\n  return false\n}\n";

    // First deploy.
    const Bundle v1 = site(port, "one");
    std::vector<std::string> report;
    auto r = apps->deploy(v1, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(report, (std::vector<std::string>{"site: version " + v1.version + " (first deploy)", "  started; healthy",
                                                "  running"}));
    AppRecord rec = store->read_record("site");
    EXPECT_EQ(rec.current, v1.version);
    EXPECT_TRUE(rec.running);
    EXPECT_EQ(rec.history.size(), 1u);
    EXPECT_EQ(fetch(port), "one");

    // Side by side: tried on another port, then takes this one over; every
    // request meanwhile is answered, by one version or the other.
    const Bundle v2 = site(port, "two");
    report.clear();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, missed{0};
    // Requests go on from a second thread for the whole deploy. Anything but "one" or "two",
    // including the "" of a refused connection, counts as missed, so even a short gap in the
    // takeover is caught.
    std::thread poller([&] {
        while (!done.load()) {
            const std::string got = fetch(port);
            if (got == "one" || got == "two") ++answered;
            else ++missed;
        }
    });
    r = apps->deploy(v2, report);
    // The thread is stopped and joined before the next ASSERT. A failing ASSERT returns from the
    // test, and destroying a std::thread that is still joinable ends the whole program.
    done.store(true);
    poller.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_GT(answered.load(), 0);
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "site: version " + v2.version + " (was " + v1.version + ")");
    EXPECT_TRUE(has_prefix(report[1], "  started beside " + v1.version + " (port ")) << report[1];
    // While v2 is being tried, v1 still holds the real port, so the port reported for the trial
    // must be a different one.
    EXPECT_EQ(report[1].find("(port " + std::to_string(port) + ")"), std::string::npos);
    EXPECT_EQ(report[2], "  serving on port " + std::to_string(port));
    EXPECT_EQ(fetch(port), "two");
    EXPECT_EQ(apps->status()[0].port, port);

    // Failed beside: the check hook says no; v2 never stopped serving.
    const Bundle v3 = site(port, "three", ", \"check\": \"hooks.vl\"", {{"hooks.vl", "let check = fn(app) { return [\"no\"] }\n"}});
    report.clear();
    r = apps->deploy(v3, report);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ovex::error_kind::invalid);
    EXPECT_EQ(r.error.message, "site version " + v3.version + " failed: check(): [\"no\"]");
    EXPECT_EQ(report[2], "  FAILED: check(): [\"no\"]");
    EXPECT_TRUE(has_prefix(report[3], "    | "));
    EXPECT_EQ(report.back(), "  " + v2.version + " kept: it never stopped serving");
    EXPECT_EQ(fetch(port), "two");
    EXPECT_EQ(store->read_record("site").current, v2.version);

    // The check passes, the deployed hook fails after the switch: back to v2.
    const Bundle v4 = site(port, "four", ", \"check\": \"hooks.vl\", \"deployed\": \"hooks.vl\"", {{"hooks.vl", hooks}});
    report.clear();
    r = apps->deploy(v4, report);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "site version " + v4.version + " failed: deployed(): false");
    EXPECT_NE(std::find(report.begin(), report.end(), "  hooks.vl: passed"), report.end());
    // The printed port is the real one and not a trial port, which shows that the deployed hook
    // runs after the switch.
    EXPECT_NE(std::find(report.begin(), report.end(), "    at " + std::to_string(port)), report.end());
    EXPECT_EQ(report.back(), "  rolled back to " + v2.version + ": running");
    EXPECT_EQ(fetch(port), "two");
    rec = store->read_record("site");
    EXPECT_EQ(rec.current, v2.version);
    ASSERT_GE(rec.history.size(), 2u);
    // The failed version stays in the history, with the return to v2 as a further entry after it,
    // so v4 is second from the end.
    EXPECT_EQ(rec.history[rec.history.size() - 2].version, v4.version);

    // The running version deployed again.
    report.clear();
    r = apps->deploy(v2, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(report[0], "site: version " + v2.version + " (the version already running, deployed again)");

    // Rollback picks the newest other version of the history.
    report.clear();
    // The running version is v2, so the newest entry that differs is v4, even though its deploy
    // failed. What is checked is this choice, in the first report line, and not how the rollback
    // ends.
    r = apps->rollback("site", report);
    EXPECT_EQ(report[0], "site: back to " + v4.version);
    EXPECT_EQ(apps->rollback("nosuch", report).error.message, "no app nosuch on this machine");
}

// Workers have no port to be tried on, so a new version replaces the old one outright, and a
// failure has to start the earlier one again.
TEST_F(HostTest, DeployOfWorkersStopsAndReplaces) {
    // A worker that fails when a file is in its data folder, so one version
    // can pass and then fail.
    const std::string flaky = "if file_exists(\"fail\") { fail_now() }\nlet n = 1\n";
    const Bundle w1 = worker(flaky, ", \"restart\": \"never\", \"health\": {\"timeout\": 3}");
    std::vector<std::string> report;
    auto r = apps->deploy(w1, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(report, (std::vector<std::string>{"job: version " + w1.version + " (first deploy)", "  started; healthy",
                                                "  running"}));

    // Redeployed while running, now failing: started again, not healthy.
    put("store/apps/job/data/fail", "x");
    report.clear();
    r = apps->deploy(w1, report);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(has_prefix(report.back(), "  " + w1.version + " started again, and is not healthy: main.vl:1: "))
        << report.back();
    // The file has to go before the next deploy. With it in place w2 would crash before its hook
    // ran, and w1 would crash again when rolled back to.
    std::filesystem::remove(path("store/apps/job/data/fail"));

    // A deployed hook that fails rolls back to the earlier version.
    const Bundle w2 = worker(flaky + "# two\n", ", \"restart\": \"never\", \"deployed\": \"d.vl\"",
                             {{"d.vl", "let deployed = fn(app) { return \"no\" }\n"}});
    report.clear();
    r = apps->deploy(w2, report);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "job version " + w2.version + " failed: deployed(): no");
    EXPECT_EQ(report.back(), "  rolled back to " + w1.version + ": running");
    EXPECT_EQ(store->read_record("job").current, w1.version);
    EXPECT_EQ(apps->instance("job")->version, w1.version);

    // A capability this host lacks is refused before anything is stored.
    const Bundle needs = worker("let x = 1\n", ", \"requires\": [\"gpu\"]", {}, "gpuapp");
    report.clear();
    r = apps->deploy(needs, report);
    EXPECT_EQ(r.error.kind, ovex::error_kind::unsupported);
    EXPECT_EQ(r.error.message, "gpuapp requires \"gpu\", which this host does not have (it has: velth, http)");
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(store->versions("gpuapp").empty());
}

// The guide's web app as it is in the tree, on a free port: its hooks pass,
// its routes answer, its Thing feeds them and the kv store counts.
TEST_F(HostTest, TheGuidesWebAppServes) {
    auto folder = bundle_app_folder(host, std::string(velth_test::source_dir()) + "/examples/app/greeter");
    ASSERT_TRUE(folder.ok) << folder.error.message;
    ASSERT_EQ(check_things(*folder).kind, 0);
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    Bundle b = *folder;
    // A reference into the bundle's own file map, so the replacement below edits the copy that is
    // deployed.
    std::string& manifest = b.files.at("app.vl");
    const std::string fixed = "\"port\": 18480";
    const std::size_t at = manifest.find(fixed);
    // If the example's port is ever written differently, the test stops here and does not deploy
    // on the fixed port, where it could clash with another program.
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, fixed.size(), "\"port\": " + std::to_string(port));
    // The manifest was edited after the bundle was made, so the version must be worked out again
    // to match the files that are stored.
    bundle_version(b);
    std::vector<std::string> report;
    auto r = apps->deploy(b, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(report, (std::vector<std::string>{"greeter: version " + b.version + " (first deploy)", "  started; healthy",
                                                "  hooks.vl: passed", "    greeter serves " + url, "  hooks.vl: done",
                                                "  running"}));
    EXPECT_EQ(fetch(port, "/hello/ann"), "hello, ann (visit 1)");
    EXPECT_EQ(fetch(port, "/hello/ann"), "hello, ann (visit 2)");
    EXPECT_EQ(fetch(port, "/token"), "TOKEN is not set");
    // Values stored while the app runs are taken up at its next launch, hence the restart. The
    // visit count then goes on to 3 and not back to 1, so the kv data outlives the instance.
    ASSERT_EQ(apps->set_values("greeter", {{"GREETING", "hi"}}, false, {}).kind, 0);
    ASSERT_EQ(apps->set_values("greeter", {{"TOKEN", "s3cret"}}, true, {}).kind, 0);
    ASSERT_EQ(apps->restart("greeter").kind, 0);
    EXPECT_EQ(fetch(port, "/hello/ann"), "hi, ann (visit 3)");
    EXPECT_EQ(fetch(port, "/token"), "TOKEN is set");
}

// Routes that list, stat and delete the file a request names: a NUL byte
// (the system would end the name at it, leaving "..") and a last part that
// Windows reads as ".." are refused as ".." is, and the host folder beside
// the data folder is neither listed nor touched.
TEST_F(HostTest, FileRoutesRefuseNulBytesAndTrailingBlanks) {
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    // Each route passes the decoded name from the request to one file builtin through try_call, so
    // a refusal comes back as the answer's text and does not fail the request. The body then says
    // either "list_dir ok" or why it was refused.
    auto route = [](const char* verb, const char* builtin) {
        return std::string("  \"GET /") + verb + "/:name\": fn(req) {\n    let r = try_call(" + builtin +
               ", req.params.name)\n    return r.ok ? \"" + builtin + " ok\" : r.error\n  },\n";
    };
    Bundle b = apphost_test::bundle_of(
        {{"app.vl", "let app = {\"name\": \"site\", \"kind\": \"web\", \"port\": " + std::to_string(port) + "}\n"},
         {"main.vl", "ui.pane({\"routes\": {\n" + route("l", "list_dir") + route("s", "file_stat") +
                         route("d", "delete_file") + "}})\n"}},
        "site");
    std::vector<std::string> report;
    auto r = apps->deploy(b, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    const std::string nul = "the path holds a NUL byte, where the system would end the name";
    // In the first three targets %00 decodes to a NUL byte, so the name is "..", NUL, "x", and the
    // message prints that byte as \0. The others decode to dots and blanks. The last row is the
    // counterpart: "." is the data folder itself and is allowed, so the routes do work.
    const struct {
        const char* target;
        std::string want;
    } rows[] = {
        {"/l/..%00x", "list_dir(\"..\\0x\"): " + nul},
        {"/s/..%00x", "file_stat(\"..\\0x\"): " + nul},
        {"/d/..%00x", "delete_file(\"..\\0x\"): " + nul},
        {"/l/..", "list_dir(\"..\"): outside this app's data folder"},
        {"/s/..%20", "file_stat(\".. \"): outside this app's data folder"},
        {"/d/..%20.", "delete_file(\".. .\"): outside this app's data folder"},
        {"/l/...", "list_dir(\"...\"): outside this app's data folder"},
        {"/l/.", "list_dir ok"},
    };
    for (const auto& row : rows) EXPECT_EQ(fetch(port, row.target), row.want) << row.target;
    // Looked at after the delete rows have run: the app's data folder must still be there.
    EXPECT_TRUE(std::filesystem::is_directory(store->data_dir("site"))) << store->data_dir("site");
}

// The hook would sleep for 30 s, but the app's own health timeout of 1 s bounds it as well. The
// limit of 6 s leaves room for starting and stopping around the hook while staying far from 30.
TEST_F(HostTest, HooksThatNeverReturnAreBounded) {
    const Bundle b = worker("let x = 1\n", ", \"restart\": \"never\", \"check\": \"c.vl\", \"health\": {\"timeout\": 1}",
                            {{"c.vl", "let check = fn(app) { sleep(30000) }\n"}});
    std::vector<std::string> report;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = apps->deploy(b, report);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "job version " + b.version + " failed: c.vl: check() did not finish in 1 s");
    EXPECT_LT(took, 6.0);
}

TEST_F(HostTest, WebAppWhosePortIsTakenFails) {
    // The test holds the port itself for the whole first start, so the bind has to fail.
    auto taken = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(taken.ok);
    const int port = (*taken)->port();
    const Bundle b = site(port, "x");
    ASSERT_EQ(store->put_bundle(b).kind, 0);
    AppRecord rec;
    rec.current = b.version;
    ASSERT_EQ(store->write_record("site", rec).kind, 0);
    ovex::Result<void> r = apps->start("site");
    EXPECT_EQ(r.kind, ovex::error_kind::busy);
    EXPECT_TRUE(has_prefix(r.message, "cannot listen on port " + std::to_string(port) + ": ")) << r.message;
    // A launch that fails still leaves an instance, in the failed state. That is what lets
    // status() show the port and the watcher find something to try again.
    EXPECT_EQ(state_of("site"), kFailed);
    auto s = apps->status();
    EXPECT_EQ(s[0].state, "failed");
    EXPECT_EQ(s[0].port, port);
    EXPECT_TRUE(logged("site", "[host] " + r.message));
    // The watcher tries again; with the port free it serves.
    (*taken)->close();
    // This is the first automatic restart, so it has no delay, and the web app is already serving
    // when the pass returns.
    ASSERT_TRUE(apps->restart_pass());
    EXPECT_TRUE(logged("site", "[host] restarting (failed)"));
    EXPECT_EQ(state_of("site"), kRunning);
    EXPECT_EQ(fetch(port), "x");
    EXPECT_EQ(apps->instance("site")->restarts, 1u);
}

namespace {

// Answers every connection on a loopback port with fixed bytes.
class FixedServer {
public:
    // If listening fails, port stays 0 and no thread is started, which is why the destructor asks
    // whether the thread can be joined. The listener is in place before the thread that uses it
    // begins.
    explicit FixedServer(std::string answer) : answer_(std::move(answer)) {
        auto l = ovex::hal::tcp_listen(0, true);
        if (!l.ok) return;
        listener_ = std::move(l.value());
        port = listener_->port();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                // The short wait lets the loop look at stop_ again soon, so the destructor is not
                // held up when nobody connects.
                auto c = listener_->accept(50);
                if (!c.ok) continue;
                // The request is read before the answer is sent, because closing a socket with
                // unread bytes can reset the connection and lose the answer.
                std::uint8_t buf[1024];
                (void)(*c)->read_some(ovex::hal::MutableByteSpan(buf, sizeof buf), 1000);
                (*c)->write_all(ovex::hal::ByteSpan(answer_));
                (*c)->close();
            }
        });
    }
    ~FixedServer() {
        stop_.store(true);
        // The thread uses the members through this, so it must have ended before they are
        // destroyed.
        if (thread_.joinable()) thread_.join();
    }
    int port = 0;

private:
    std::string answer_;
    std::unique_ptr<ovex::hal::Listener> listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Makes an instance that was never launched and holds just what the health check looks at: state,
// port, kind and accepted statuses. An empty list of statuses accepts any below 500.
std::shared_ptr<AppHost::Instance> probe_target(int port, const std::string& kind, std::vector<std::int32_t> ok = {}) {
    auto inst = std::make_shared<AppHost::Instance>();
    inst->port = port;
    inst->manifest.kind = kind;
    inst->manifest.health_ok = std::move(ok);
    inst->state.store(kRunning);
    return inst;
}

}  // namespace

TEST_F(HostTest, HealthWaits) {
    FixedServer ok200("HTTP/1.1 200 OK\r\n\r\n"), nf404("HTTP/1.0 404 Not Found\r\n\r\n"), nospace("garbage");
    // Nothing listens there, and it is below the ports the system hands out,
    // so no other test's server can come to answer on it meanwhile.
    const int closed = 1;
    const std::string p404 = std::to_string(nf404.port), pclosed = std::to_string(closed);
    // The probe returns the HTTP status, or 0 both when nothing answers and when the answer is not
    // HTTP.
    EXPECT_EQ(probe_health(ok200.port, "/", 2000), 200);
    EXPECT_EQ(probe_health(nospace.port, "/", 2000), 0);
    EXPECT_EQ(probe_health(closed, "/", 2000), 0);
    // Its port answers 200, yet the crash decides: the instance's note is the reason, and the wait
    // does not go on to the probe's good answer.
    auto crashed = probe_target(ok200.port, "web");
    crashed->set_state(kCrashed, "main.vl:3: boom");
    // A worker that has run to its end counts as healthy, unlike one that crashed, so a job that
    // finishes at once can still be deployed.
    auto exited = probe_target(0, "worker");
    exited->state.store(kExited);
    const struct {
        std::shared_ptr<AppHost::Instance> inst;
        int seconds;
        std::string reason;  // empty: healthy
    } rows[] = {
        {probe_target(ok200.port, "web"), 5, ""},
        {probe_target(nf404.port, "web"), 5, ""},  // any status below 500
        {probe_target(nf404.port, "web", {200}), 1, "GET / on port " + p404 + " answered 404 for 5 s"},
        {probe_target(closed, "web"), 1, "GET / on port " + pclosed + " answered nothing for 1 s"},
        {probe_target(ok200.port, "web"), 0, "GET / on port " + std::to_string(ok200.port) + " answered nothing for 0 s"},
        {crashed, 5, "main.vl:3: boom"},
        {exited, 5, ""},
        {probe_target(0, "worker"), 1, "did not stay up"},
        {probe_target(0, "worker"), 3, ""},  // up after 2 s
    };
    // With 0 seconds allowed even the server that answers 200 is reported as having answered
    // nothing, so the time limit comes before the first good probe. A running worker has no port
    // to probe and passes by staying up for 2 s: a limit of 1 s is too short, 3 s is enough.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string reason;
        ovex::Error e = apps->wait_until_healthy(rows[i].inst, rows[i].seconds, reason);
        EXPECT_EQ(e.message, rows[i].reason) << i;
        EXPECT_EQ(e.kind != 0, !rows[i].reason.empty()) << i;
    }
}

// The two hooks read a nil result differently: check must say true or give an empty list, while
// deployed may return nothing. A 0 is a failure that is reported as it stands. In the last row a
// worker has an empty url, so name, blank and url give "job " with the blank at the end.
TEST_F(HostTest, HookVerdicts) {
    const struct {
        const char* source;
        const char* function;
        const char* reason;  // empty: passed
    } rows[] = {
        {"let check = fn(app) { return true }\n", "check", ""},
        {"let check = fn(app) { return [] }\n", "check", ""},
        {"let check = fn(app) { return [\"slow\"] }\n", "check", "check(): [\"slow\"]"},
        {"let check = fn(app) { return nil }\n", "check", "check(): returned nothing (true means it passed)"},
        {"let deployed = fn(app) { return nil }\n", "deployed", ""},
        {"let deployed = fn(app) { return 0 }\n", "deployed", "deployed(): 0"},
        {"let other = 1\n", "check", "h.vl must define check(app)"},
        {"let x = 1\nlet y = [1][5]\n", "check", "h.vl:2: index 5 is outside a list of 1"},
        {"let = 1\n", "check", "h.vl does not compile"},
        {"let check = fn(app) { return app.name + \" \" + app.url }\n", "check", "check(): job "},
    };
    for (const auto& r : rows) {
        make_host();
        const Bundle b = worker("let x = 1\n", ", \"restart\": \"never\"", {{"h.vl", "let placeholder = 1\n"}});
        Bundle hooked = b;
        hooked.files["h.vl"] = r.source;
        // The hook's source was swapped after the bundle was made, so a new version is needed;
        // otherwise the rows would share the placeholder's version in the store.
        ovex::apps::bundle_version(hooked);
        ASSERT_EQ(store->put_bundle(hooked).kind, 0);
        AppRecord rec;
        rec.current = hooked.version;
        ASSERT_EQ(store->write_record("job", rec).kind, 0);
        ASSERT_EQ(apps->start("job").kind, 0);
        auto inst = apps->instance("job");
        std::string reason;
        // The reason comes back twice, in the error and in the out parameter, and the two must
        // agree. The null argument means that printed lines are not collected.
        ovex::Error e = apps->run_hook(inst, "h.vl", r.function, reason, nullptr);
        EXPECT_EQ(e.message, r.reason) << r.source;
        EXPECT_EQ(reason, r.reason) << r.source;
    }
    // Printed lines reach the output list and the app's log.
    std::vector<std::string> lines;
    std::string reason;
    const Bundle b = worker("let x = 1\n", "", {{"d.vl", "let deployed = fn(app) {\n  print(\"hello \" + app.version)\n}\n"}});
    ASSERT_EQ(store->put_bundle(b).kind, 0);
    AppRecord rec;
    rec.current = b.version;
    ASSERT_EQ(store->write_record("job", rec).kind, 0);
    // The host is still the last row's and has its instance. Stopping that one first lets the
    // start below launch the version just written to the record.
    ASSERT_EQ(apps->stop("job").kind, 0);
    ASSERT_EQ(apps->start("job").kind, 0);
    EXPECT_EQ(apps->run_hook(apps->instance("job"), "d.vl", "deployed", reason, &lines).kind, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"hello " + b.version}));
    EXPECT_TRUE(logged("job", "hello " + b.version));
}

// A stop by hand clears the record's running mark; shutdown() ends the same workers but leaves the
// mark set, so the next host's start_all() brings them back.
TEST_F(HostTest, StartAllAndShutdownKeepTheRecords) {
    const Bundle b = worker("while !is_stopping() {\n  sleep(20)\n}\n");
    ASSERT_EQ(store->put_bundle(b).kind, 0);
    AppRecord rec;
    rec.current = b.version;
    rec.running = true;
    ASSERT_EQ(store->write_record("job", rec).kind, 0);
    rec.running = false;
    // This record names a version that was never stored for idle. That does no harm, because a
    // record not marked as running is passed over before its version is needed.
    ASSERT_EQ(store->write_record("idle", rec).kind, 0);
    apps->start_all();
    EXPECT_EQ(state_of("job"), kRunning);
    EXPECT_FALSE(apps->instance("idle"));
    EXPECT_TRUE(logged("job", "[host] starting version " + b.version + " (worker)"));
    const auto t0 = std::chrono::steady_clock::now();
    apps->shutdown();
    // It ended by itself on seeing the stop flag, without the forced wait.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5);
    EXPECT_FALSE(apps->instance("job"));
    EXPECT_TRUE(logged("job", "[host] stopped version " + b.version));
    EXPECT_TRUE(store->read_record("job").running);
    // A failed launch at start is logged; the record stays meant to run.
    rec.current = "0000000000000000";
    rec.running = true;
    ASSERT_EQ(store->write_record("gone", rec).kind, 0);
    // A new host takes the place of the one that was shut down. Its start_all() meets job as well
    // as gone, and the failure of gone is logged under its own name.
    make_host();
    apps->start_all();
    EXPECT_TRUE(logged("gone", "[host] did not start: gone has no version 0000000000000000"));
}

TEST_F(HostTest, RunHereSaysWhyADeployFailed) {
    put("gpuapp/app.vl", "let app = {\"name\": \"gpuapp\", \"kind\": \"worker\", \"requires\": [\"gpu\"]}\n");
    put("gpuapp/main.vl", "let x = 1\n");
    velth_cli::AppArgs a;
    a.words = {"run", path("gpuapp")};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // Uses the tool's own options and not the fixture's, so the list of capabilities in the
    // message is longer than in the other tests.
    EXPECT_EQ(velth_cli::run_app_here(host, a, velth_cli::default_app_run_options(), out, err), 1);
    // Reads a stream from its start and closes it, so it can be called once for each file.
    auto text = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        int c;
        while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(text(out), "");
    EXPECT_EQ(text(err), "velth app: gpuapp requires \"gpu\", which this host does not have (it has: velth, http, db, "
                         "files, process)\n");
}

TEST_F(HostTest, AFailedDeployOntoAStoppedAppStartsNothing) {
    // A worker that comes up and then fails its check hook.
    const auto refused = [](const std::string& tag) {
        return worker("let x = 1\n# " + tag + "\n", ", \"check\": \"c.vl\"",
                      {{"c.vl", "let check = fn(app) { return false }\n"}});
    };
    const struct {
        const char* how;
        bool earlier_fails;
    } rows[] = {
        {"the earlier version failed its own deploy", true},
        {"the earlier version was stopped by hand", false},
    };
    // The rows reach the same point in two ways, by a refused first deploy and by a good deploy
    // followed by a stop. In both, v1 is the record's version and is not marked as running when v2
    // arrives.
    for (const auto& r : rows) {
        make_host();
        std::filesystem::remove_all(path("store/apps/job"));
        const Bundle v1 = r.earlier_fails ? refused("one") : worker("let x = 1\n");
        std::vector<std::string> report;
        auto got = apps->deploy(v1, report);
        ASSERT_EQ(got.ok, !r.earlier_fails) << r.how;
        if (got.ok) {
            ASSERT_EQ(apps->stop("job").kind, 0);
        }
        ASSERT_FALSE(store->read_record("job").running) << r.how;

        // v2 is refused by its own check in either row. Going back then restores v1 as the current
        // version but must keep the app stopped, since starting it would undo the earlier stop or
        // run a version that was refused.
        const Bundle v2 = refused("two");
        report.clear();
        got = apps->deploy(v2, report);
        ASSERT_FALSE(got.ok) << r.how;
        EXPECT_EQ(got.error.message, "job version " + v2.version + " failed: check(): false");
        EXPECT_EQ(report.back(), "  back to " + v1.version + ", not started: the app was stopped before this deploy");
        const AppRecord rec = store->read_record("job");
        EXPECT_EQ(rec.current, v1.version) << r.how;
        EXPECT_FALSE(rec.running) << r.how;
        EXPECT_FALSE(apps->instance("job")) << r.how;
        EXPECT_EQ(apps->status()[0].state, "stopped");
        // Nor does the watcher bring it back: v1 ran once, in its own deploy.
        ASSERT_TRUE(apps->restart_pass());
        EXPECT_FALSE(apps->instance("job")) << r.how;
        const auto msgs = messages("job");
        // The log was deleted at the top of the row, so the one start counted here is v1's own
        // deploy. A second would mean that the failed deploy or the restart pass had launched it.
        EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "[host] starting version " + v1.version + " (worker)"), 1)
            << r.how;
    }
}

TEST_F(HostTest, AVersionThatCannotBeReadFailsWithItsReason) {
    SteppedClock clock;
    apps->monotonic_clock = [&] { return clock.now; };
    const Bundle good = worker("let x = 1\n");
    const Bundle bad_manifest = apphost_test::bundle_of({{"app.vl", "let app = 5\n"}, {"main.vl", "let x = 1\n"}}, "job");
    // The second bundle is stored intact and its version is right, but its app is a number and not
    // a map, so it fails later than the first. Its empty reason_start accepts any message.
    const struct {
        const char* how;
        Bundle bundle;
        bool truncate;
        std::string reason_start;
    } rows[] = {
        {"stored bytes cut short", good, true, "job version " + good.version + " is damaged in this host's store ("},
        {"a manifest that does not read", bad_manifest, false, ""},
    };
    for (const auto& r : rows) {
        make_host();
        // The clock belongs to the host object, so the one set before the loop was lost when
        // make_host() built a new host.
        apps->monotonic_clock = [&] { return clock.now; };
        std::filesystem::remove_all(path("store/apps/job"));
        ASSERT_EQ(store->put_bundle(r.bundle).kind, 0);
        const std::string file = "store/apps/job/versions/" + r.bundle.version + ".app";
        if (r.truncate) {
            const std::string bytes = slurp(file);
            // Keeps size() - 7 from wrapping round to a huge unsigned value, which would leave the
            // file whole.
            ASSERT_GT(bytes.size(), 10u);
            put(file, bytes.substr(0, bytes.size() - 7));
        }
        AppRecord rec;
        rec.current = r.bundle.version;
        rec.running = true;
        ASSERT_EQ(store->write_record("job", rec).kind, 0);

        // Nothing can be launched, yet an instance in the failed state must remain. The status,
        // the note and the retries checked below come from it.
        ovex::Result<void> got = apps->restart("job");
        ASSERT_NE(got.kind, 0) << r.how;
        EXPECT_TRUE(has_prefix(got.message, r.reason_start)) << got.message;
        auto s = apps->status();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].state, "failed") << r.how;
        EXPECT_EQ(s[0].version, r.bundle.version);
        EXPECT_EQ(s[0].note, got.message);
        EXPECT_TRUE(logged("job", "[host] did not start: " + got.message)) << r.how;

        // The watcher retries it under the back-off, as any failed instance.
        ASSERT_TRUE(apps->restart_pass());
        EXPECT_TRUE(logged("job", "[host] restarting (failed)")) << r.how;
        EXPECT_EQ(state_of("job"), kFailed);
        EXPECT_EQ(apps->instance("job")->restarts, 1u);
        // The first retry was immediate and the next is due 2 s later. After 1 s a pass must leave
        // the count at 1.
        clock.advance_s(1);
        ASSERT_TRUE(apps->restart_pass());
        EXPECT_EQ(apps->instance("job")->restarts, 1u) << "waits 2 s before the next try";
        // It never ran, so nothing was stopped.
        for (const std::string& m : messages("job")) EXPECT_FALSE(has_prefix(m, "[host] stopped version")) << m;
        if (r.truncate) {
            // What the message says to do brings it back.
            std::filesystem::remove(path(file));
            std::vector<std::string> report;
            auto again = apps->deploy(r.bundle, report);
            ASSERT_TRUE(again.ok) << again.error.message;
            EXPECT_NE(got.message.find("remove apps/job/versions/" + r.bundle.version + ".app in the host's folder"),
                      std::string::npos)
                << got.message;
        }
    }
}

// A record that is there but damaged: the start names it in the log, start,
// stop and versions say so and how to go on, and a deploy keeps the damaged
// file aside before it begins a new record. Damaged settings are left as
// they are, and the launch says it goes on without them.
TEST_F(HostTest, ADamagedRecordIsNamedAndADeployKeepsItAside) {
    const Bundle b = worker("while !is_stopping() {\n  sleep(20)\n}\n");
    std::vector<std::string> report;
    ASSERT_TRUE(apps->deploy(b, report).ok);
    const std::string record = dir + "/store/apps/job/record.json";
    // An intact copy, taken once from the first good deploy, from which the "cut" row makes its
    // half.
    const std::string whole = slurp("store/apps/job/record.json");
    // The random bytes include a zero, so that string is built with its length of 8; made from a
    // plain literal it would end after three bytes.
    const struct {
        const char* what;
        std::string content;
    } rows[] = {
        {"cut", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"random", std::string("\x13\xfe\x8a\x00\x7f{[\x01", 8)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The old host is gone before the files are overwritten, so its shutdown cannot write over
        // the damaged content and the new host reads the files afresh.
        apps.reset();
        put("store/apps/job/record.json", row.content);
        put("store/apps/job/settings.json", "{\"WHO\":\"me\",");
        make_host();
        apps->start_all();
        const std::string damaged = "the record of job (" + record + ") is damaged (";
        // Matches by prefix because the messages go on with details of the damage, which differ
        // from row to row.
        const auto said = [&](const std::string& start) {
            const auto m = messages("job");
            return std::any_of(m.begin(), m.end(), [&](const std::string& l) { return has_prefix(l, start); });
        };
        EXPECT_TRUE(said("[host] not started: " + damaged));
        EXPECT_FALSE(apps->instance("job"));
        const auto status = apps->status();
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].state, "stopped");
        EXPECT_TRUE(has_prefix(status[0].note, damaged)) << status[0].note;
        // Both calls are made before either error is looked at. They must fail in the same way and
        // leave the record alone, which is checked below by comparing its bytes.
        for (const ovex::Error& e : {ovex::Error(apps->start("job")), ovex::Error(apps->stop("job"))}) {
            EXPECT_EQ(e.kind, ovex::error_kind::corrupt);
            EXPECT_TRUE(has_prefix(e.message, damaged)) << e.message;
            EXPECT_NE(e.message.find("deploy job again to begin a new record"), std::string::npos) << e.message;
        }
        const std::string versions = apps->handle_control(R"({"op":"versions","app":"job"})");
        EXPECT_NE(versions.find("is damaged"), std::string::npos) << versions;
        EXPECT_EQ(slurp("store/apps/job/record.json"), row.content);

        report.clear();
        ASSERT_TRUE(apps->deploy(b, report).ok) << (report.empty() ? "" : report.back());
        ASSERT_GE(report.size(), 2u);
        EXPECT_EQ(report[0], "job: version " + b.version + " (a new record: the old one was damaged)");
        const std::size_t at = report[1].find("it is kept as ");
        ASSERT_NE(at, std::string::npos) << report[1];
        // Cuts the file's path out of the report line: it starts 14 characters on, the length of
        // "it is kept as ", and runs up to ", and this deploy".
        const std::string aside = report[1].substr(at + 14, report[1].find(", and this deploy") - at - 14);
        EXPECT_TRUE(has_prefix(aside, record + ".damaged-")) << aside;
        // slurp takes names relative to the test folder, so the folder and the slash after it are
        // cut off.
        EXPECT_EQ(slurp(aside.substr(dir.size() + 1)), row.content);
        EXPECT_TRUE(said("[host] " + damaged));
        auto fresh = store->open_record("job");
        ASSERT_TRUE(fresh.ok) << fresh.error.message;
        EXPECT_EQ(fresh->current, b.version);
        EXPECT_TRUE(fresh->running);
        EXPECT_TRUE(said("[host] starting without its settings: the settings of job (" + dir +
                         "/store/apps/job/settings.json) are damaged (it is not JSON"));
        EXPECT_EQ(slurp("store/apps/job/settings.json"), "{\"WHO\":\"me\",");
        // Storing a value would mean writing a new settings file over the damaged one, so it is
        // refused, and the bytes are compared again below.
        EXPECT_NE(apps->set_values("job", {{"COLOR", "red"}}, false, {}).kind, 0);
        EXPECT_NE(apps->handle_control(R"({"op":"settings","app":"job"})").find("are damaged"), std::string::npos);
        EXPECT_EQ(slurp("store/apps/job/settings.json"), "{\"WHO\":\"me\",");
        // The next row damages the record again and expects its own copy, so this one is cleared
        // away.
        std::filesystem::remove(aside);
    }
}
