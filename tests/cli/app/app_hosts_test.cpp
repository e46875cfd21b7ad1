// `velth host` and `velth app` asking it, as a new user meets them: the
// host's words and status line, every request from another process, wrong
// keys and unreachable hosts; and the client's resolving and printing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "apphost/no_plain_writes.h"
#include "cli/app_command.h"
#include "hal/connection.h"
#include "hal/json.h"
#include "support/run_process.h"

using velth_test::run_shell;
using velth_test::sh_quote;
namespace fs = std::filesystem;

namespace {

class AppHostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("velth-host-" + std::to_string(rd()));
        fs::create_directories(root);
        home = (root / "home").string();
    }
    void TearDown() override {
        if (!pid.empty()) run_shell("kill " + pid);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << content;
    }
    std::string env() const { return "VELTH_HOME=" + sh_quote(home) + " HOSTNAME=boxa "; }
    velth_test::ProcessResult velth(const std::string& args, const std::string& input = {}) {
        return run_shell(env() + sh_quote(VELTH_EXE) + " " + args, input, root.string());
    }
    // Starts `velth host --port 0` and waits for the port it wrote.
    bool start_host() {
        auto r = run_shell(env() + sh_quote(VELTH_EXE) + " host --port 0 >host.out 2>host.err & echo $!", {},
                           root.string());
        pid = r.out.substr(0, r.out.find('\n'));
        for (int i = 0; i < 1000; ++i) {
            if (velth_test::slurp((root / "host.out").string()).find('\n') != std::string::npos) {
                port = velth_test::slurp(home + "/host.port");
                while (!port.empty() && port.back() == '\n') port.pop_back();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    fs::path root;
    std::string home, pid, port;
};

const std::string kHeader =
    "HOST         APP                STATE      VERSION           PORT   UP     RESTARTS REQUESTS  ERRORS\n";

}  // namespace

TEST_F(AppHostProcess, HostWords) {
    struct Row {
        const char* args;
        int status;
        const char* out_start;
        const char* err_start;
    } rows[] = {
        {"host help", 0, "velth host [--home DIR] [--port N] [--all-ips]   run", ""},
        {"host --help", 0, "velth host [--home DIR]", ""},
        {"host install", 1,
         "velth host install: not available on this system yet - run `velth host` as a service by hand\n", ""},
        {"host --port", 64, "", "velth host [--home DIR]"},
        {"host start", 64, "", "velth host [--home DIR]"},
    };
    for (const Row& row : rows) {
        auto r = velth(row.args);
        EXPECT_EQ(r.status, row.status) << row.args;
        EXPECT_EQ(r.out.rfind(row.out_start, 0), 0u) << row.args << ": " << r.out;
        EXPECT_EQ(r.err.rfind(row.err_start, 0), 0u) << row.args << ": " << r.err;
    }
    auto key = velth("host key");
    ASSERT_EQ(key.status, 0) << key.err;
    EXPECT_EQ(key.out.size(), 49u);
    EXPECT_EQ(velth("host key").out, key.out);
    EXPECT_EQ(velth_test::slurp(home + "/host.key"), key.out);

    // Without a host here, requests name the home folder.
    auto none = velth("app status --home " + sh_quote((root / "elsewhere").string()));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "velth app: no app host on this machine yet (" + (root / "elsewhere").string() +
                            "): start one (`velth host`; in ovex, `serve`)\n");
}

// A host key that is there but cannot be read (here a folder) is kept, and
// the host still starts its apps, with the control port shut and the reason
// said.
TEST_F(AppHostProcess, AnUnreadableHostKeyIsKeptAndTheHostStillStarts) {
    fs::create_directories(home + "/host.key");
    ASSERT_TRUE(start_host()) << velth_test::slurp((root / "host.err").string());
    EXPECT_EQ(velth_test::slurp((root / "host.out").string()),
              "velth host: 0 app(s) in " + home + "; no control port (the host key cannot be read)\n");
    const std::string err = velth_test::slurp((root / "host.err").string());
    EXPECT_EQ(err.rfind("velth host: the host key " + home + "/host.key cannot be read: ", 0), 0u) << err;
    EXPECT_NE(err.find("; the apps are served without a control port until the key is mended\n"), std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_directory(home + "/host.key"));
    EXPECT_FALSE(fs::exists(home + "/host.port"));
    // Requests say that the host runs and why it takes none.
    auto status = velth("app status");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.err.rfind("velth app: the app host on this machine runs (" + home +
                                   "), but its control port is shut: the host key " + home + "/host.key cannot be read: ",
                               0),
              0u)
        << status.err;
    // Once it has ended (killed: nothing is cleaned up) there is no host.
    run_shell("kill -9 " + pid + "; for i in $(seq 600); do kill -0 " + pid + " 2>/dev/null || break; sleep 0.05; done");
    pid.clear();
    EXPECT_EQ(velth("app status").err.rfind("velth app: no app host on this machine yet (" + home + ")", 0), 0u);
}

TEST_F(AppHostProcess, RequestsFromAnotherProcess) {
    ASSERT_TRUE(start_host()) << velth_test::slurp((root / "host.err").string());
    EXPECT_EQ(velth_test::slurp((root / "host.out").string()),
              "velth host: 0 app(s) in " + home + "; control on 127.0.0.1 port " + port + " (key: " + home +
                  "/host.key)\n");
    EXPECT_NE(port, "0");
    auto empty = velth("app status");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, kHeader + "boxa         (no apps)\n");

    put("job/app.vl", "let app = {\"name\": \"job\", \"kind\": \"worker\"}\n");
    put("job/main.vl", "print(\"hello\")\nwhile !is_stopping() {\n  sleep(20)\n}\n");
    auto deploy = velth("app deploy job");
    ASSERT_EQ(deploy.status, 0) << deploy.err;
    EXPECT_EQ(deploy.out.rfind("job: version ", 0), 0u) << deploy.out;
    const std::string version = deploy.out.substr(13, 16);

    auto status = velth("app status job");
    EXPECT_EQ(status.out.rfind(kHeader + "boxa         job                running    " + version + "  -      ", 0), 0u)
        << status.out;
    EXPECT_EQ(velth("app status shop").out, kHeader + "boxa         (no apps)\n");
    auto versions = velth("app versions job");
    EXPECT_EQ(versions.out.rfind("current " + version + "\n  ", 0), 0u) << versions.out;
    EXPECT_NE(versions.out.find("  " + version + "\n"), std::string::npos);

    struct Row {
        std::string args, input, out;
    } rows[] = {
        {"app restart job", "", "local: restart job: done\n"},
        {"app set job A=1 B=2", "", "local: set job: done\n"},
        {"app unset job B", "", "local: unset job: done\n"},
        {"app secret job TOKEN", "hush\r\n", "local: secret job: done\n"},
        {"app settings job", "", "A=1\n"},
        {"app secrets job", "", "TOKEN\n"},
        {"app stop job", "", "local: stop job: done\n"},
        {"app start job", "", "local: start job: done\n"},
    };
    for (const Row& row : rows) {
        auto r = velth(row.args, row.input);
        EXPECT_EQ(r.status, 0) << row.args << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.args;
    }
    auto logs = velth("app logs job -n 1");
    EXPECT_EQ(std::count(logs.out.begin(), logs.out.end(), '\n'), 1) << logs.out;

    auto unknown = velth("app frob job");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("velth app: local: unknown request \"frob\" (status, deploy,", 0), 0u) << unknown.err;

    auto wrong = velth("app status at 127.0.0.1:" + port + " key=not-the-key");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err.rfind("velth app: 127.0.0.1:" + port + ": the app host at 127.0.0.1:" + port +
                                  " refused the key: ",
                              0),
              0u)
        << wrong.err;

    // --all: this machine's table, then the unreachable host's error.
    const int closed = [] {
        auto l = ovex::hal::tcp_listen(0, true);
        const int p = (*l)->port();
        (*l)->close();
        return p;
    }();
    auto added = velth("app add-host gone 127.0.0.1:" + std::to_string(closed) + " key=abc");
    EXPECT_EQ(added.out, "host gone is 127.0.0.1:" + std::to_string(closed) + "\n");
    EXPECT_EQ(velth("app hosts").out,
              "local  127.0.0.1:" + port + "\ngone  127.0.0.1:" + std::to_string(closed) + "\n");
    auto all = velth("app status --all");
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out.rfind(kHeader + "boxa         job ", 0), 0u) << all.out;
    EXPECT_EQ(all.err.rfind("velth app: gone: cannot reach the app host at 127.0.0.1:" + std::to_string(closed), 0),
              0u)
        << all.err;

    EXPECT_EQ(velth("app remove job").out, "local: remove job: done\n");
    EXPECT_EQ(velth("app status").out, kHeader + "boxa         (no apps)\n");
}

// Deploys run at once on this machine, each holding its connection while
// the host brings the deploys before it up (a worker's two seconds each): 40
// of them all succeed, none turned away by the share one address has of the
// control port (16).
TEST_F(AppHostProcess, ParallelLocalDeploysAllSucceed) {
    ASSERT_TRUE(start_host()) << velth_test::slurp((root / "host.err").string());
    for (int i = 0; i < 40; ++i) {
        const std::string name = "job" + std::to_string(i);
        put(name + "/app.vl", "let app = {\"name\": \"" + name + "\", \"kind\": \"worker\"}\n");
        put(name + "/main.vl", "while !is_stopping() {\n  sleep(20)\n}\n");
    }
    const int count = 40;
    auto r = run_shell("for i in $(seq 0 " + std::to_string(count - 1) + "); do (" + env() + sh_quote(VELTH_EXE) +
                           " app deploy job$i >deploy.$i 2>&1; echo $? >rc.$i) & done; wait; "
                           "for i in $(seq 0 " + std::to_string(count - 1) +
                           "); do [ \"$(cat rc.$i)\" = 0 ] || { echo \"job$i: $(cat deploy.$i)\"; }; done",
                       {}, root.string());
    EXPECT_EQ(r.out, "") << count << " at once";
}

namespace {

std::string printed(const std::function<void(std::FILE*)>& print) {
    std::FILE* f = std::tmpfile();
    print(f);
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

}  // namespace

TEST(AppClient, UptimeAndStatusRows) {
    struct Row {
        std::int64_t s;
        const char* text;
    } rows[] = {{-3, "-"}, {0, "-"}, {1, "1s"}, {119, "119s"}, {120, "2m"}, {7199, "119m"},
                {7200, "2h"}, {172799, "47h"}, {172800, "2d"}};
    for (const Row& row : rows) EXPECT_EQ(velth_cli::format_uptime(row.s), row.text) << row.s;
    EXPECT_EQ(velth_cli::pad_cell("abc", 5), "abc   ");
    EXPECT_EQ(velth_cli::pad_cell("toolong", 3), "toolong ");

    auto answer = ovex::hal::parse_json(
        "{\"ok\":true,\"machine\":\"\",\"apps\":[{\"name\":\"a\",\"state\":\"crashed\",\"version\":\"v1\",\"port\":0,"
        "\"uptime_s\":0,\"restarts\":3,\"requests\":4,\"failures\":5,\"error\":\"boom\"},{\"name\":\"b\",\"state\":"
        "\"running\",\"version\":\"v2\",\"port\":8080,\"uptime_s\":7200,\"error\":\"old\"}]}");
    ASSERT_TRUE(answer.ok);
    velth_cli::AppTarget target;
    target.name = "local";
    EXPECT_EQ(printed([&](std::FILE* f) { velth_cli::print_status_table(f, target, *answer, false); }),
              "local        a                  crashed    v1                -      -      3        4         5\n"
              "    boom\n"
              "local        b                  running    v2                8080   2h     0        0         0\n");
}

TEST(AppClient, ResolvingTargetsAndHostsFile) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("velth-client-" + std::to_string(rd()));
    fs::create_directories(dir);
    const std::string home = (dir / "home").generic_string();
    auto& host = ovex::hal::platform_host();
    std::ofstream(dir / "k.txt") << "filekey \r\n";
    fs::create_directories(home);
    std::ofstream(home + "/host.key") << "localkey\n";

    struct Row {
        std::string name, key_option;
        std::string address, key;
        std::uint16_t port;
    } rows[] = {
        {"", "ignored", "127.0.0.1", "localkey", 7480},
        {"local", "", "127.0.0.1", "localkey", 7480},
        {"10.0.0.5:9000", "@" + (dir / "k.txt").generic_string(), "10.0.0.5", "filekey", 9000},
        {"10.0.0.5", "abc", "10.0.0.5", "abc", 7480},
        {"10.0.0.5", "@", "10.0.0.5", "@", 7480},
    };
    for (const Row& row : rows) {
        velth_cli::AppTarget t;
        std::string error;
        ASSERT_TRUE(velth_cli::resolve_target(host, home, row.name, row.key_option, t, error)) << row.name << error;
        EXPECT_EQ(t.address, row.address) << row.name;
        EXPECT_EQ(t.key, row.key) << row.name;
        EXPECT_EQ(t.port, row.port) << row.name;
    }

    // hosts.json goes only through an owner-only temporary file.
    apphost_test::NoPlainWrites careful;
    auto run = [&](const std::string& words) {
        std::vector<std::string> w{"--home", home};
        std::string word;
        for (char c : words + " ") {
            if (c != ' ') word += c;
            else if (!word.empty()) w.push_back(std::move(word)), word.clear();
        }
        std::string out;
        int status = 0;
        out = printed([&](std::FILE* f) { status = velth_cli::run_app_client(careful, w, f, f); });
        return std::make_pair(status, out);
    };
    EXPECT_EQ(run("add-host box 10.0.0.5 key=abc").first, 0);
    EXPECT_EQ(run("add-host other 10.0.0.7 key=@" + (dir / "missing").generic_string()).first, 0);
    auto replaced = run("add-host box 10.0.0.6:7000 key=@/keys/box");
    EXPECT_EQ(replaced, std::make_pair(0, std::string("host box is 10.0.0.6:7000\n")));
    EXPECT_EQ(velth_test::slurp(home + "/hosts.json"),
              "{\"box\":{\"address\":\"10.0.0.6\",\"port\":7000,\"key_file\":\"/keys/box\"},\"other\":{\"address\":"
              "\"10.0.0.7\",\"port\":7480,\"key_file\":\"" + (dir / "missing").generic_string() + "\"}}");
    auto info = host.stat(home + "/hosts.json");
    ASSERT_TRUE(info.ok);
    if (info->mode) {
        EXPECT_EQ(info->mode & 077, 0u);
    }
    EXPECT_EQ(run("add-host box 10.0.0.5").first, 64);

    velth_cli::AppTarget t;
    std::string error;
    EXPECT_FALSE(velth_cli::resolve_target(host, home, "other", "", t, error));
    EXPECT_EQ(error, "hosts.json has no key for other");
    EXPECT_FALSE(velth_cli::resolve_target(host, home, "nobody", "", t, error));
    EXPECT_EQ(error, "no host called nobody in " + home + "/hosts.json, and no key=<key|@file> for it");

    auto usage = run("set shop A=1 B");
    EXPECT_EQ(usage, std::make_pair(64, std::string("velth app set APP KEY=VALUE...\n")));
    auto bad = run("deploy @bundle:!!!");
    EXPECT_EQ(bad, std::make_pair(1, std::string("velth app: the bundle is not base64\n")));
    std::error_code ec;
    fs::remove_all(dir, ec);
}
