// Writes against loopback peers that stop reading: every write path a script
// has gives up within a few times its time-out, with words that say the peer
// stopped reading, and a websocket server's other clients are still served.
// Against peers that read slowly but never stop, the same paths send
// everything. A row that would hang is ended by closing its peer, and fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/channel/url.h"
#include "net/db/db_builtins.h"
#include "net/http_builtins.h"
#include "net/mail/mail_builtins.h"
#include "net/mail/posix/smtp_peers.h"
#include "net/tls/tls_oracle.h"
#include "peer.h"
#include "ui/web/widget_pane_served.h"

using namespace velth_test;
using ovex::userland::velth::make_string;

namespace {

// A peer of stalled_peers.py; it ends when the pipe to its standard input
// closes, and with it every connection it holds.
class StalledPeer : public Peer {
public:
    explicit StalledPeer(const std::string& mode, const std::string& arg = "")
        : Peer(mode, arg, "tests/net/stalled_peers.py") {}
};

class WriteVm : public NetVm {
public:
    WriteVm() {
        ovex::net::register_http_builtins(*vm);
        ovex::userland::velth::register_db_builtins(*vm);
        ovex::net::register_mail_builtins(*vm);
        // 32 MiB: more than every window and buffer between the two ends.
        set("big", make_string(std::string(32u << 20, 'x')));
        set("mb", make_string(std::string(1u << 20, 'm')));
    }
};

struct Bounded {
    bool finished = false;
    double seconds = 0;
    ScriptRun run;
};

// Runs the script on a thread of its own; past `bound_s` the peer is ended,
// which breaks the write that holds the script, and the run counts as hung.
Bounded run_bounded(WriteVm& vm, const std::string& source, double bound_s, StalledPeer& peer) {
    Bounded b;
    const auto start = std::chrono::steady_clock::now();
    auto job = std::async(std::launch::async, [&vm, source] { return vm.run(source); });
    b.finished = job.wait_for(std::chrono::duration<double>(bound_s)) == std::future_status::ready;
    b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!b.finished) peer.finish();
    b.run = job.get();
    return b;
}

constexpr int kTimeoutMs = 2000;
// The bound a websocket server's script gives a send to one of its clients.
constexpr int kServerStallMs = 1000;
constexpr const char* kStopped = "the peer stopped reading";

// Sends the 1 MiB message over and over, until a send fails.
const std::string kSends = "let sends = fn(w) {\n  for i in 0..64 { ws_send(w, mb) }\n  return 0\n}\n";

// mail_send of one attachment, whose data is script text; prints the error.
std::string send_script(const std::string& port, const std::string& t, const char* security, const char* data) {
    return "print(try_call(mail_send, {host: \"127.0.0.1\", port: " + port + ", security: \"" + security +
           "\", from: \"a@b.example\", to: \"c@d.example\", subject: \"s\", text: \"t\", "
           "attachments: [{filename: \"a.bin\", data: " + data + "}], timeout_ms: " + t + "}).error)\n";
}

// A connect, then db_query of `statement`, to the MySQL peer at `port`.
std::string query_script(const std::string& port, const std::string& t, const char* statement) {
    return "let c = db_connect({host: \"127.0.0.1\", port: " + port + ", user: \"u\", password: \"pw\", "
           "read_timeout_ms: " + t + "})\nprint(c.error)\nprint(try_call(db_query, c, " + statement + ").error)\n";
}

TEST(StalledWrites, EveryWritePathGivesUpOnAPeerThatStopsReading) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_PYTHON();
    const tls_oracle::Pki& pki = tls_oracle::pki();
    const std::string t = std::to_string(kTimeoutMs);
    struct Row {
        const char* name;
        const char* mode;
        std::string arg;
        int timeout_ms;
        // The script, given the peer's port; it prints the call's error.
        std::string (*script)(const std::string& port, const std::string& t);
    };
    const Row rows[] = {
        {"http", "deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) {
             return "print(try_call(http_post, \"http://127.0.0.1:" + p + "/\", big, {timeout_ms: " + t + "}).error)\n";
         }},
        {"https", "tls_deaf", pki.dir, kTimeoutMs,
         [](const std::string& p, const std::string& t) {
             return "print(try_call(http_post, \"https://127.0.0.1:" + p + "/\", big, {timeout_ms: " + t + "}).error)\n";
         }},
        {"websocket client", "ws_deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) {
             return kSends + "let w = ws_connect(\"ws://127.0.0.1:" + p + "/\", {timeout_ms: " + t +
                    "})\nprint(try_call(sends, w).error)\n";
         }},
        {"mysql", "mysql_deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) { return query_script(p, t, "big"); }},
        {"smtp", "smtp_deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) { return send_script(p, t, "none", "big"); }},
        {"smtp over TLS", "tls_smtp_deaf", pki.dir, kTimeoutMs,
         [](const std::string& p, const std::string& t) { return send_script(p, t, "tls", "big"); }},
        // Requests the system takes from the writer whole: the wait for
        // them to be taken by the peer gives up, and says so.
        {"https, all queued", "tls_deaf", pki.dir, kTimeoutMs,
         [](const std::string& p, const std::string& t) {
             return "print(try_call(http_post, \"https://127.0.0.1:" + p + "/\", repeat(\"x\", 32768), {timeout_ms: " +
                    t + "}).error)\n";
         }},
        {"mysql, all queued", "mysql_deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) { return query_script(p, t, "repeat(\"x\", 32768)"); }},
        {"smtp, all queued", "smtp_deaf", "", kTimeoutMs,
         [](const std::string& p, const std::string& t) { return send_script(p, t, "none", "repeat(\"m\", 24576)"); }},
        {"smtp over TLS, all queued", "tls_smtp_deaf", pki.dir, kTimeoutMs,
         [](const std::string& p, const std::string& t) { return send_script(p, t, "tls", "repeat(\"m\", 24576)"); }},
    };
    ovex::channel::set_tls_home_dir(pki.home("none"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StalledPeer peer(row.mode, row.arg);
        ASSERT_TRUE(peer.ready());
        WriteVm vm;
        const double bound = 5.0 * row.timeout_ms / 1000;
        const Bounded b = run_bounded(vm, row.script(peer.port_text(), t), bound, peer);
        EXPECT_TRUE(b.finished) << "still writing after " << bound << " s";
        // Not before: the peer took nothing for the whole time-out.
        EXPECT_GE(b.seconds, 0.9 * row.timeout_ms / 1000);
        EXPECT_TRUE(b.run.ok) << b.run.error;
        EXPECT_NE(b.run.out().find(kStopped), std::string::npos) << b.run.out();
        EXPECT_TRUE(peer.wait_log("stopped reading", 1)) << "the peer never got as far as the writes";
    }
    ovex::channel::set_tls_home_dir("");

    {
        // A websocket server: a send to the client that stopped reading
        // fails after the server's bound, that client is dropped, and the
        // other client's message is answered.
        SCOPED_TRACE("websocket server");
        WriteVm vm;
        const std::string port = vm.run("let l = tcp_listen(0)\nprint(tcp_port(l))\n").out();
        StalledPeer clients("ws_clients", port.substr(0, port.size() - 1));
        ASSERT_TRUE(clients.ready());
        const double bound = 5.0 * kServerStallMs / 1000;
        const Bounded b = run_bounded(vm,
                                      kSends +
                                          "let a = ws_upgrade(tcp_accept(l, 20000), {timeout_ms: " +
                                          std::to_string(kServerStallMs) +
                                          "})\n"
                                          "let b = ws_upgrade(tcp_accept(l, 20000))\n"
                                          "let m = ws_recv(b, 5000)\n"
                                          "print(try_call(sends, a).error)\n"
                                          "print(try_call(ws_send, a, \"more\").error)\n"
                                          "ws_send(b, m.data)\n"
                                          "print(ws_recv(a, 0).code)\n",
                                      bound + 5, clients);
        EXPECT_TRUE(b.finished) << "still writing after " << bound + 5 << " s";
        EXPECT_LT(b.seconds, bound + 5);
        EXPECT_TRUE(b.run.ok) << b.run.error;
        // Later sends fail at once, and the next read ends the websocket.
        EXPECT_EQ(b.run.lines.size(), 3u) << b.run.out();
        if (b.run.lines.size() == 3) {
            EXPECT_NE(b.run.lines[0].find(kStopped), std::string::npos) << b.run.out();
            EXPECT_EQ(b.run.lines[1], b.run.lines[0]);
            EXPECT_EQ(b.run.lines[2], "1006");
        }
        EXPECT_TRUE(clients.wait_log("served", 10)) << clients.log();
    }

    {
        // Pongs to a peer that floods pings and reads nothing: the read
        // still ends by its time-out, a quiet nil or the close of a peer
        // that stopped reading.
        SCOPED_TRACE("pongs under a ping flood");
        StalledPeer peer("ws_ping_flood");
        ASSERT_TRUE(peer.ready());
        WriteVm vm;
        const double bound = 3.0 * kTimeoutMs / 1000;
        const Bounded b = run_bounded(vm,
                                      "let w = ws_connect(\"ws://127.0.0.1:" + peer.port_text() + "/\", {timeout_ms: " + t +
                                          "})\nlet r = ws_recv(w, " + t +
                                          ")\nprint(r == nil || (r.type == \"close\" && r.code == 1006))\nprint(r)\n",
                                      bound, peer);
        EXPECT_TRUE(b.finished) << "ws_recv still answering pings after " << bound << " s";
        EXPECT_TRUE(b.run.ok) << b.run.error;
        EXPECT_EQ(b.run.lines.empty() ? "" : b.run.lines[0], "true") << b.run.out();
        if (b.run.lines.size() == 2 && b.run.lines[1] != "nil") {
            EXPECT_NE(b.run.lines[1].find(kStopped), std::string::npos) << b.run.out();
        }
    }
}

// What one slow row saw: whether its script ended in time, the script's
// output, and the slow peer's log.
struct SlowOutcome {
    bool finished = false;
    std::string out, error, log;
};

// The script of a row run against `peer`, which is ended past `bound_s`.
SlowOutcome run_beside(StalledPeer& peer, const char* what, double bound_s,
                       const std::function<std::string(const std::string& port)>& script) {
    SlowOutcome o;
    if (!peer.ready()) {
        o.error = std::string("the ") + what + " did not start";
        return o;
    }
    WriteVm vm;
    const Bounded b = run_bounded(vm, script(peer.port_text()), bound_s, peer);
    o.finished = b.finished;
    o.out = b.run.out();
    o.error = b.run.error;
    return o;
}

// The script of a row, with its slow peer of stalled_peers.py and that
// peer's log.
SlowOutcome run_slow(const std::string& mode, const std::string& arg, double bound_s,
                     std::string (*script)(const std::string& port)) {
    StalledPeer peer(mode, arg);
    SlowOutcome o = run_beside(peer, "peer", bound_s, script);
    o.log = peer.log();
    return o;
}

// The script of a row sent through a steady_proxy reading `rate` bytes a
// second in front of the server at `server_port`.
SlowOutcome run_steady(int server_port, int rate, double bound_s,
                       const std::function<std::string(const std::string& port)>& script) {
    StalledPeer proxy("steady_proxy", std::to_string(rate) + ":" + std::to_string(server_port));
    return run_beside(proxy, "proxy", bound_s, script);
}

// mail_send of an attachment of `n` bytes through a steady proxy to an
// aiosmtpd of its own; the log says whether it stored all of the message.
SlowOutcome send_steadily(const std::string& mode, int rate, std::size_t n, double bound_s) {
    const std::string keys = mode == "none" ? "" : ", " + mail_test::cert_keys();
    mail_test::SmtpPeer server("smtp_peer.py", "{\"mode\": \"" + mode + "\", \"store\": false" + keys + "}");
    if (server.port() == 0) {
        SlowOutcome o;
        o.error = "aiosmtpd did not start";
        return o;
    }
    SlowOutcome o = run_steady(server.port(), rate, bound_s, [&](const std::string& p) {
        return "let r = mail_send({host: \"127.0.0.1\", port: " + p + ", security: \"" + mode +
               "\", from: \"a@b.example\", to: \"c@d.example\", subject: \"s\", text: \"t\", "
               "attachments: [{filename: \"a.bin\", data: repeat(\"m\", " + std::to_string(n) +
               ")}], timeout_ms: 4000})\nprint(r.recipients)\n";
    });
    const std::string record = velth_test::slurp(server.out() + "/0001.json");
    const std::size_t at = record.find("\"size\": ");
    // base64 makes the attachment a third larger.
    const bool whole = at != std::string::npos && std::stoull(record.substr(at + 8)) >= n / 3 * 4;
    o.log = whole ? "stored whole\n" : "stored: " + record.substr(0, 200) + "\n";
    return o;
}

// A websocket server whose script sends 32 MiB to its one client, a peer
// of the mode given the server's port and `arg`, and then closes; the
// client counts the messages that came before the close.
SlowOutcome run_ws_server(const std::string& mode, const std::string& arg, double bound_s) {
    SlowOutcome o;
    WriteVm vm;
    const std::string port = vm.run("let l = tcp_listen(0)\nprint(tcp_port(l))\n").out();
    StalledPeer client(mode, port.substr(0, port.size() - 1) + arg);
    if (!client.ready()) {
        o.error = "the client did not start";
        return o;
    }
    const Bounded b = run_bounded(vm,
                                  "let a = ws_upgrade(tcp_accept(l, 20000))\n"
                                  "for i in 0..32 { ws_send(a, mb) }\n"
                                  "ws_close(a)\n"
                                  "print(ws_recv(a, 30000).type)\n",
                                  bound_s, client);
    o.finished = b.finished;
    o.out = b.run.out();
    o.error = b.run.error;
    o.log = client.log();
    return o;
}

// The peers read 16 KB every 0.1 s (a serve answer's reader 4 KB, 40 KB/s)
// for more than twice each time-out, then at full speed. The system
// says a socket has room only once much of its send buffer (megabytes on
// loopback) is free, which takes such a reader longer than the time-out, so
// a bound on that wait alone would cut each of them.
TEST(StalledWrites, ReadersThatAreSlowButSteadyGetEverything) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_PYTHON();
    const tls_oracle::Pki& pki = tls_oracle::pki();
    if (!pki.ok) VELTH_PEER_MISSING("openssl") << "needs openssl to make the certificates";
    REQUIRE_SMTP_PEER();
    // Past this a row counts as hung and its peer is ended.
    constexpr double kHungAfterS = 40;
    ovex::channel::set_tls_home_dir(pki.home("none"));

    std::vector<std::pair<std::string, std::future<SlowOutcome>>> rows;
    // http_post's body arrives whole: the peer answers with what it took.
    // Its last megabyte is read slowly again: the answer is not due while
    // the peer still takes what is queued for it.
    rows.emplace_back("http", std::async(std::launch::async, [] {
                          return run_slow("slow_tail", "", kHungAfterS, [](const std::string& p) {
                              return "let r = http_post(\"http://127.0.0.1:" + p + "/\", big, {timeout_ms: 2000})\n"
                                     "print(r.status, r.body)\n";
                          });
                      }));
    rows.emplace_back("https", std::async(std::launch::async, [&pki] {
                          return run_slow("tls_slow", pki.dir, kHungAfterS, [](const std::string& p) {
                              return "let r = http_post(\"https://127.0.0.1:" + p + "/\", big, {timeout_ms: 2000})\n"
                                     "print(r.status, r.body)\n";
                          });
                      }));
    // The peer counts the messages before the close, and then ends.
    rows.emplace_back("websocket client", std::async(std::launch::async, [] {
                          return run_slow("ws_slow", "", kHungAfterS, [](const std::string& p) {
                              return "let w = ws_connect(\"ws://127.0.0.1:" + p + "/\", {timeout_ms: 2000})\n"
                                     "for i in 0..32 { ws_send(w, mb) }\n"
                                     "ws_close(w)\n"
                                     "print(ws_recv(w, 30000).type)\n";
                          });
                      }));
    // The server's own bound, a minute; the client counts the messages
    // that came before the close.
    rows.emplace_back("websocket server", std::async(std::launch::async, [] {
                          return run_ws_server("ws_slow_client", "", kHungAfterS);
                      }));
    // `velth serve`, with a head time shorter than the reader is slow: the
    // answer's own bound is apart from it.
    rows.emplace_back("serve answer", std::async(std::launch::async, [] {
                          SlowOutcome o;
                          widget_pane::Served served(
                              "slow-answer",
                              "serve_routes({\"/big\": fn(r) { return {\"content_type\": \"text/plain\", "
                              "\"body\": repeat(\"x\", 8000000)} }})\n",
                              "--local", "VELTH_REQUEST_MS=4000");
                          if (served.port.empty()) {
                              o.error = "velth serve did not start: " + served.announced;
                              return o;
                          }
                          StalledPeer client("slow_get", served.port + "/big");
                          o.finished = client.wait_log("took", static_cast<int>(kHungAfterS));
                          o.out = "served\n";
                          o.log = client.log();
                          return o;
                      }));

    std::map<std::string, std::pair<std::string, std::string>> want = {
        {"http", {"200 33554432\n", "took 33554432\n"}},
        {"https", {"200 33554432\n", "took 33554432\n"}},
        {"websocket client", {"close\n", "took 32 messages\n"}},
        {"websocket server", {"close\n", "upgraded\ntook 32 messages\n"}},
        {"serve answer", {"served\n", "took 8000000 of 8000000\n"}},
    };

    // Readers that never speed up, each taking its request for about three
    // times the time-out, through windows that open several times a
    // second: the wait for the answer starts once the server has taken all
    // of it. (Statements to a database: in the database's tests, beside its
    // server.)
    constexpr int kTakingS = 12;
    StalledPeer counter("tls_count", pki.dir);
    ASSERT_TRUE(counter.ready());
    // A row of `rate` bytes a second, whose job sends about n of them.
    const auto steady = [&](const std::string& what, int rate, std::function<SlowOutcome(std::size_t)> job,
                            std::function<std::string(std::size_t)> out, const std::string& log) {
        const std::size_t n = static_cast<std::size_t>(rate) * kTakingS;
        const std::string name = what + " at " + std::to_string(rate / 1000) + " KB/s";
        rows.emplace_back(name, std::async(std::launch::async, [job, n] { return job(n); }));
        want[name] = {out(n), log};
    };
    const auto count = [](std::size_t n) { return "200 " + std::to_string(n) + "\n"; };
    const auto sent = [](std::size_t) { return std::string("1\n"); };
    for (const int rate : {8000, 16000, 40000}) {
        steady("https upload", rate, [&counter, rate](std::size_t n) {
            return run_steady(counter.port(), rate, kHungAfterS, [n](const std::string& p) {
                return "let r = http_post(\"https://127.0.0.1:" + p + "/\", repeat(\"x\", " + std::to_string(n) +
                       "), {timeout_ms: 4000})\nprint(r.status, r.body)\n";
            });
        }, count, "");
        steady("mail", rate, [rate](std::size_t n) { return send_steadily("none", rate, n * 3 / 4, kHungAfterS); },
               sent, "stored whole\n");
    }
    steady("mail over TLS", 16000, [](std::size_t n) { return send_steadily("tls", 16000, n * 3 / 4, kHungAfterS); },
           sent, "stored whole\n");
    steady("mail over STARTTLS", 16000,
           [](std::size_t n) { return send_steadily("starttls", 16000, n * 3 / 4, kHungAfterS); }, sent,
           "stored whole\n");

    for (auto& [name, job] : rows) {
        SCOPED_TRACE(name);
        const SlowOutcome o = job.get();
        EXPECT_TRUE(o.finished) << "still writing after " << kHungAfterS << " s";
        EXPECT_TRUE(o.error.empty()) << o.error;
        EXPECT_EQ(o.out, want.at(name).first);
        EXPECT_EQ(o.log, want.at(name).second);
    }
    ovex::channel::set_tls_home_dir("");
}

// The two servers' own bounds, each a minute between two writes: readers at
// a few KB a second see their windows open only every 10 to 30 s, and must
// get everything; a reader that takes nothing is cut near the bound. All
// rows run at once, so the test lasts about as long as its slowest row.
TEST(StalledWrites, ServersWaitAMinuteForAReaderToTakeSomething) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_PYTHON();
    constexpr double kBoundS = 60;
    // The steady readers keep their pace for longer than the bound, then
    // read the rest at full speed.
    constexpr int kSteadyForS = 65;
    constexpr double kHungAfterS = 200;
    const std::string steady_for = std::to_string(kSteadyForS);
    constexpr std::size_t kAnswerBytes = 9000000;
    widget_pane::Served served("steady-answers",
                               "serve_routes({\"/big\": fn(r) { return {\"content_type\": \"text/plain\", "
                               "\"body\": repeat(\"x\", " + std::to_string(kAnswerBytes) + ")} }})\n",
                               "--local");
    ASSERT_FALSE(served.port.empty()) << "velth serve did not start: " << served.announced;

    auto serve_answer = [&served](const std::string& mode, const std::string& arg) {
        SlowOutcome o;
        StalledPeer client(mode, served.port + "/big" + arg);
        if (!client.ready()) {
            o.error = "the client did not start";
            return o;
        }
        o.finished = client.wait_log("took", static_cast<int>(kHungAfterS));
        o.log = client.log();
        return o;
    };
    struct Row {
        std::string name, want_out, want_log;
        std::future<SlowOutcome> job;
    };
    std::vector<Row> rows;
    const std::string ws_whole = "upgraded\ntook 32 messages\n";
    const std::string answer_whole = "took " + std::to_string(kAnswerBytes) + " of " + std::to_string(kAnswerBytes) + "\n";
    for (const char* kb : {"8", "16", "40"})
        rows.push_back({std::string("websocket server at ") + kb + " KB/s", "close\n", ws_whole,
                        std::async(std::launch::async, run_ws_server, std::string("ws_steady_client"),
                                   " " + std::to_string(std::stoi(kb) * 1000) + " " + steady_for, kHungAfterS)});
    for (const char* kb : {"4", "8", "16", "40"})
        rows.push_back({std::string("serve answer at ") + kb + " KB/s", "", answer_whole,
                        std::async(std::launch::async, serve_answer, std::string("steady_get"),
                                   " " + std::to_string(std::stoi(kb) * 1000) + " " + steady_for)});

    // Readers that take nothing. The first websocket client stops reading;
    // the second is served once the send to the first has given up.
    std::future<SlowOutcome> ws_stalled = std::async(std::launch::async, [] {
        SlowOutcome o;
        WriteVm vm;
        const std::string port = vm.run("let l = tcp_listen(0)\nprint(tcp_port(l))\n").out();
        StalledPeer clients("ws_clients", port.substr(0, port.size() - 1));
        if (!clients.ready()) {
            o.error = "the clients did not start";
            return o;
        }
        const Bounded b = run_bounded(vm,
                                      kSends +
                                          "let a = ws_upgrade(tcp_accept(l, 20000))\n"
                                          "let b = ws_upgrade(tcp_accept(l, 20000))\n"
                                          "let m = ws_recv(b, 5000)\n"
                                          "let started = clock()\n"
                                          "let e = try_call(sends, a).error\n"
                                          "print((clock() - started) / 1000)\n"
                                          "print(e)\n"
                                          "ws_send(b, m.data)\n",
                                      kHungAfterS, clients);
        o.finished = b.finished;
        o.out = b.run.out();
        o.error = b.run.error;
        o.log = clients.wait_log("served", 10) ? "served" : clients.log();
        return o;
    });
    std::future<SlowOutcome> answer_stalled = std::async(std::launch::async, serve_answer, std::string("still_get"), "");

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SlowOutcome o = row.job.get();
        EXPECT_TRUE(o.finished) << "still writing after " << kHungAfterS << " s";
        EXPECT_TRUE(o.error.empty()) << o.error;
        EXPECT_EQ(o.out, row.want_out);
        EXPECT_EQ(o.log, row.want_log);
    }
    {
        SCOPED_TRACE("websocket server, a client that takes nothing");
        const SlowOutcome o = ws_stalled.get();
        EXPECT_TRUE(o.finished) << "still writing after " << kHungAfterS << " s";
        EXPECT_TRUE(o.error.empty()) << o.error;
        EXPECT_NE(o.out.find("the peer stopped reading: nothing was taken for 60000 ms"), std::string::npos) << o.out;
        const double seconds = std::atof(o.out.c_str());
        EXPECT_GE(seconds, 0.9 * kBoundS) << o.out;
        EXPECT_LT(seconds, 2 * kBoundS) << o.out;
        EXPECT_EQ(o.log, "served");
    }
    {
        SCOPED_TRACE("serve answer, a reader that takes nothing");
        const SlowOutcome o = answer_stalled.get();
        EXPECT_TRUE(o.finished) << "not cut after " << kHungAfterS << " s";
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.log, m, std::regex("cut after ([0-9.]+) s\ntook ([0-9]+) of ([0-9]+)\n")))
            << o.log;
        EXPECT_GE(std::stod(m[1]), 0.9 * kBoundS) << o.log;
        EXPECT_LT(std::stod(m[1]), 2 * kBoundS) << o.log;
        EXPECT_LT(std::stoul(m[2]), kAnswerBytes) << "the answer was cut short";
    }
}

TEST(StalledWrites, SmtpSignInHasOneDeadline) {
    // A greeting of 220- lines at one byte every 0.2 s: every read brings a
    // byte, so only a deadline over the whole sign-in ends it.
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_PYTHON();
    StalledPeer peer("smtp_trickle");
    ASSERT_TRUE(peer.ready());
    WriteVm vm;
    const Bounded b = run_bounded(vm,
                                  "print(try_call(mail_send, {host: \"127.0.0.1\", port: " + peer.port_text() +
                                      ", security: \"none\", from: \"a@b.example\", to: \"c@d.example\", subject: "
                                      "\"s\", text: \"t\", timeout_ms: 4000}).error)\n",
                                  12, peer);
    EXPECT_TRUE(b.finished) << "still signing in after 12 s";
    EXPECT_GE(b.seconds, 3.5);
    EXPECT_TRUE(b.run.ok) << b.run.error;
    EXPECT_NE(b.run.out().find("did not finish answering within 4000 ms"), std::string::npos) << b.run.out();
}

}  // namespace
