// The control port: key-proved sealed connections, their endings, the host
// key file, and every request's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "apphost/control.h"
#include "crypto/base64.h"
#include "hal/json.h"
#include "host_fixture.h"
#include "no_plain_writes.h"
#include "net/link/node_hello.h"
#include "net/link/node_link.h"
#include "sys/status_board.h"
#include "support/oracle.h"
#include "support/run_process.h"

namespace {

using apphost_test::HostTest;
using apphost_test::TempFolder;
using apphost_test::wait_until;
using ovex::apps::ControlServer;
using ovex::hal::JsonValue;

// Runs a real ControlServer on a loopback port and talks to it in two ways: with
// send_control_request, which makes a connection for one request, and with raw connections on
// which a test does the hello itself or misbehaves. The server tests mostly use a handler that
// counts and echoes, so the count tells which requests got through. The host key tests work on
// files alone, and the request tests hand JSON straight to the app host with no port between. The
// last tests fill the server with idle connections and check who is still answered, and how soon.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Null when the connection cannot be made. The result is shared because a test goes on using the
// connection while a link holds it too.
std::shared_ptr<ovex::hal::Connection> connect_to(std::uint16_t port) {
    auto c = ovex::hal::tcp_connect("127.0.0.1", port, 5000);
    if (!c.ok) return nullptr;
    return std::shared_ptr<ovex::hal::Connection>(std::move(c.value()));
}

// A client that keeps its sealed link, for more than one request.
std::unique_ptr<ovex::Link> sealed_client(ovex::hal::PlatformHost& host, const std::shared_ptr<ovex::hal::Connection>& c) {
    // The hello runs over a plain link. The session it yields then keys a secure link over the
    // same connection, so nothing else may read from the connection in between.
    auto plain = ovex::make_plain_link(c);
    std::uint64_t own[2] = {1, 2}, peer[2];
    std::vector<std::uint8_t> extra;
    auto session = ovex::node_hello_initiate(*plain, kKey, host, own, peer, extra, {});
    if (!session.ok) return nullptr;
    return ovex::make_secure_link(c, *session, true);
}

// A view, not a copy: the string must outlive the span. A temporary lasts until the end of the
// call it is passed to, which is enough for send.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The connection ended: a read gives no bytes but the end of the stream.
bool ended(ovex::hal::Connection& c) {
    std::uint8_t b[64];
    for (;;) {
        // Bytes that arrive before the end are read and dropped; only how the stream ends counts.
        const int n = c.read_some(ovex::hal::MutableByteSpan(b, sizeof b), 5000);
        if (n <= 0) return n == 0 || n == -1;
    }
}

class ControlServerTest : public TempFolder {
protected:
    std::uint16_t start(ovex::apps::ControlHandler handler = nullptr) {
        // The default handler runs on the server's threads, hence the atomic counter. A test that
        // passes its own handler leaves handled at 0 unless it counts for itself.
        if (!handler) handler = [this](const std::string& r) {
            ++handled;
            return "echo:" + r;
        };
        server = std::make_unique<ControlServer>(host, std::move(handler), kKey);
        // Port 0 lets the system choose a free port, and listen gives back the real one, so tests
        // running side by side do not collide.
        auto port = server->listen(0, true);
        EXPECT_TRUE(port.ok) << port.error.message;
        return port.ok ? *port : 0;
    }
    std::atomic<int> handled{0};
    // Declared after handled, so it is destroyed first: a request still in the handler can count
    // to the end.
    std::unique_ptr<ControlServer> server;
};

}  // namespace

TEST_F(ControlServerTest, AnswersRequestsInTurnOnOneConnection) {
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);
    ASSERT_NE(port, 0u);
    EXPECT_EQ(ovex::hal::StatusBoard::snapshot().ports[port], "control");

    // A connection, hello, request and answer of its own, apart from the kept link below.
    auto answer = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "{\"op\":\"status\"}", 5000);
    ASSERT_TRUE(answer.ok) << answer.error.message;
    EXPECT_EQ(*answer, "echo:{\"op\":\"status\"}");

    auto c = connect_to(port);
    auto link = sealed_client(host, c);
    ASSERT_TRUE(link);
    // Both requests go over one link after a single hello, and each answer is read before the next
    // request is sent.
    for (const char* text : {"one", "two"}) {
        ASSERT_TRUE(link->send(1, bytes_of(text)));
        std::uint8_t type = 0;
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(link->receive(type, got, 5000));
        EXPECT_EQ(type, 1);
        EXPECT_EQ(std::string(got.begin(), got.end()), std::string("echo:") + text);
    }
    // Another type ends the connection without an answer.
    ASSERT_TRUE(link->send(2, bytes_of("three")));
    // The send itself succeeds, since it only hands bytes to the connection; the refusal shows as
    // the stream's end.
    EXPECT_TRUE(ended(*c));
    // One from send_control_request and two from the kept link. The message of type 2 never
    // reached the handler.
    EXPECT_EQ(handled.load(), 3);
}

TEST_F(ControlServerTest, WrongKeysGarbageAndIdleConnectionsGetNoAnswer) {
    const std::uint16_t port = start();
    auto refused = ovex::apps::send_control_request(host, "127.0.0.1", port, "another key of enough length......",
                                                    "{}", 5000);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.kind, ovex::error_kind::denied);
    // rfind with position 0 is a test for the beginning of the text; the cause that follows is
    // left open.
    EXPECT_EQ(refused.error.message.rfind("the app host at 127.0.0.1:" + std::to_string(port) + " refused the key: ", 0),
              0u)
        << refused.error.message;

    auto garbage = connect_to(port);
    // Plain text where a hello frame is expected.
    ASSERT_TRUE(garbage->write_all(ovex::hal::ByteSpan(std::string("GET / HTTP/1.1\r\n\r\n"))));
    EXPECT_TRUE(ended(*garbage));

    // A frame header claiming a huge payload, then nothing: refused by its size.
    auto huge = connect_to(port);
    // Four tag bytes, one byte of 112, then the payload length with the low byte first, here
    // 4294967295.
    const std::uint8_t header[9] = {'O', 'V', 'X', 'N', 112, 0xff, 0xff, 0xff, 0xff};
    ASSERT_TRUE(huge->write_all(ovex::hal::ByteSpan(header, sizeof header)));
    EXPECT_TRUE(ended(*huge));

    // A hello frame claiming 200 MiB: refused at its header, not read.
    auto flood = connect_to(port);
    // The length bytes read 0x0c800000, which is 209715200, or 200 MiB.
    const std::uint8_t big[9] = {'O', 'V', 'X', 'N', 112, 0x00, 0x00, 0x80, 0x0c};
    ASSERT_TRUE(flood->write_all(ovex::hal::ByteSpan(big, sizeof big)));
    const std::string piece(1 << 20, 'x');
    int sent = 0;
    while (sent < 64 && flood->write_all(ovex::hal::ByteSpan(piece))) ++sent;
    // All 64 pieces together are 64 MiB, less than the claimed 200. A server that read the payload
    // would take every one of them; a write fails only because the server has closed.
    EXPECT_LT(sent, 64);

    // Idle connections within their address's share do not keep it from
    // being served (a flood from other addresses: below).
    std::vector<std::shared_ptr<ovex::hal::Connection>> idle;
    // Two fewer than one address may hold, and kept in the vector so that they stay open during
    // the request.
    for (int i = 0; i < ovex::apps::kControlMaxPerAddress - 2; ++i) idle.push_back(connect_to(port));
    auto answer = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "x", 5000);
    EXPECT_TRUE(answer.ok) << answer.error.message;
    // Only the last request counts: the wrong key, the garbage and the oversized frames were all
    // stopped before the handler.
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(ControlServerTest, ClientErrors) {
    {
        // The handler holds these locals by reference, so the server has to be gone before this
        // block ends.
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        const std::uint16_t port = start([&](const std::string&) {
            std::unique_lock<std::mutex> hold(m);
            cv.wait(hold, [&] { return release; });
            return std::string("late");
        });
        // The client gives up after 300 ms while the handler is still waiting for release.
        auto silent = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "{}", 300);
        ASSERT_FALSE(silent.ok);
        EXPECT_EQ(silent.error.message, "no answer from the app host");
        EXPECT_EQ(silent.error.kind, ovex::error_kind::io_error);
        // The server's destruction waits for the request still in the handler.
        std::thread releaser([&] {
            // The delay gives the destructor below time to start waiting before the handler is let
            // go.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> hold(m);
            // Set under the mutex, so the handler cannot miss it between testing release and going
            // to sleep.
            release = true;
            cv.notify_all();
        });
        server.reset();
        // This shows that reset() waited: had it come back early, release would still be false.
        EXPECT_TRUE(release);
        releaser.join();
    }
    // A port with no listener, so it is the connect that fails and not the hello.
    const int closed = apphost_test::free_port();
    auto unreachable = ovex::apps::send_control_request(host, "127.0.0.1", static_cast<std::uint16_t>(closed), kKey,
                                                        "{}", 1000);
    ASSERT_FALSE(unreachable.ok);
    EXPECT_EQ(unreachable.error.message.rfind("cannot reach the app host at 127.0.0.1:" + std::to_string(closed) + ": ", 0),
              0u);
}

namespace {

// Exactly 48 lower-case hex digits; capitals do not pass.
bool is_hex_key(const std::string& k) {
    return k.size() == 48 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST_F(TempFolder, HostKeyFile) {
    apphost_test::NoPlainWrites careful;
    // Neither folder exists yet, so the call has to make them as well as the key.
    const std::string home = path("a/b");
    auto made = ovex::apps::load_or_make_host_key(careful, home);
    ASSERT_TRUE(made.ok) << made.error.message;
    EXPECT_TRUE(is_hex_key(*made)) << *made;
    EXPECT_EQ(slurp("a/b/host.key"), *made + "\n");
    auto info = host.stat(home + "/host.key");
    ASSERT_TRUE(info.ok);
    if (info->mode) {
        // None of the group and other bits may be set: 0600 passes, 0644 leaves 044 and fails. A
        // host that reports no mode skips the check.
        EXPECT_EQ(info->mode & 077, 0u);
    }
    // A second call, through the ordinary host, has to find the key made above and not replace it.
    EXPECT_EQ(*ovex::apps::load_or_make_host_key(host, home), *made);

    // Line ends and blanks after the key are dropped, while blanks inside it stay. A key need not
    // be hex, but 31 bytes are too few, and so is a key cut to 24 digits.
    struct Row {
        const char* what;
        std::string content;
        std::string key;  // empty: a new key is made, and the old file kept
    } rows[] = {
        {"48 digits and CRLF", kKey + "\r\n", kKey},
        {"48 digits and two line ends", kKey + "\n\n", kKey},
        {"40 bytes of any text, trailing blanks", "an operator's own key, written by hand! \n \r", "an operator's own key, written by hand!"},
        {"31 bytes", std::string(31, 'k'), ""},
        {"20 bytes", "short key of twenty\n", ""},
        {"cut", kKey.substr(0, 24), ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with an empty folder, or the search below could find the file an earlier
        // row set aside.
        std::filesystem::remove_all(path("c"));
        put("c/host.key", row.content);
        std::string note;
        auto key = ovex::apps::load_or_make_host_key(host, path("c"), &note);
        ASSERT_TRUE(key.ok) << key.error.message;
        if (row.key.empty()) {
            EXPECT_TRUE(is_hex_key(*key)) << *key;
            EXPECT_EQ(slurp("c/host.key"), *key + "\n");
            // The short file is kept beside the new key, and the words say
            // where and what the other machines now need.
            std::string aside;
            // The end of the name is not fixed, so the file is looked for by its beginning.
            for (const auto& e : std::filesystem::directory_iterator(path("c")))
                if (e.path().filename().string().rfind("host.key.damaged-", 0) == 0) aside = e.path().generic_string();
            ASSERT_FALSE(aside.empty());
            // slurp takes a path relative to dir, so dir and the slash after it are cut off.
            EXPECT_EQ(slurp(aside.substr(dir.size() + 1)), row.content);
            // The note counts the bytes of the file as found, line end included: 20 for the row
            // whose text has 19 and a line end.
            EXPECT_EQ(note, "the host key " + path("c/host.key") + " held " + std::to_string(row.content.size()) +
                                " bytes, too few for a key: it is kept as " + aside +
                                ", and a new key is made; give the new one (`velth host key`) to the machines that "
                                "reach this host");
        } else {
            EXPECT_EQ(*key, row.key);
            EXPECT_EQ(note, "");
            // An accepted file is not tidied: its extra line ends are still there.
            EXPECT_EQ(slurp("c/host.key"), row.content);
        }
    }
    // One that is there but cannot be read (a folder in its place here) is
    // refused, and left as it is.
    std::filesystem::remove_all(path("d"));
    // A folder under the key's name is there but cannot be read as a file, which is a different
    // case from one that is missing or too short.
    std::filesystem::create_directories(path("d/host.key"));
    auto refused = ovex::apps::load_or_make_host_key(host, path("d"));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.message.rfind("the host key " + path("d/host.key") + " cannot be read: ", 0), 0u)
        << refused.error.message;
    EXPECT_NE(refused.error.message.find("it is kept as it is"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(path("d/host.key")));
    // The folder is still the only entry, so neither a new key nor a copy set aside was made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("d")), std::filesystem::directory_iterator()), 1);
}

namespace {

// Calls handle_control directly and parses its answer, so these tests need no port, key or hello.
// ask takes any answer, error_of also insists on a refusal, and deploy_request packs a bundle as
// base64 into the JSON a client would send.
class ControlRequestTest : public HostTest {
protected:
    JsonValue ask(const std::string& request) {
        const std::string text = apps->handle_control(request);
        auto parsed = ovex::hal::parse_json(text);
        EXPECT_TRUE(parsed.ok) << text;
        // An answer that is not JSON is recorded as a failure and read as an empty value, so the
        // test can go on.
        return parsed.ok ? *parsed : JsonValue();
    }
    std::string error_of(const std::string& request) {
        JsonValue a = ask(request);
        EXPECT_FALSE(a.get("ok").bool_value) << request;
        return a.get("error").as_string();
    }
    static std::string deploy_request(const ovex::apps::Bundle& b) {
        const std::string bytes = ovex::apps::write_bundle(b);
        return "{\"op\":\"deploy\",\"bundle\":\"" + ovex::crypto::base64_encode(bytes_of(bytes)) + "\"}";
    }
};

}  // namespace

TEST_F(ControlRequestTest, Refusals) {
    JsonValue not_json = ask("{\"op\":");
    // Text that cannot be parsed gets these two members alone; the refusals further down also name
    // the machine.
    ASSERT_EQ(not_json.members.size(), 2u);
    EXPECT_EQ(not_json.members[0].first, "ok");
    EXPECT_EQ(not_json.members[1].first, "error");
    EXPECT_EQ(not_json.get("error").as_string().rfind("not JSON: ", 0), 0u);

    // The refusal lists the operations in this order, so a new operation changes this text too.
    const std::string ops = " (status, deploy, start, stop, restart, rollback, remove, logs, versions, set, secret, "
                            "settings, secrets)";
    // A missing bundle decodes to no bytes, so it fails as a bundle and not as base64. An app
    // given as the number 7 reads as an empty name. An empty error here means that only the
    // answer's shape is checked.
    struct Row {
        std::string request, error;
    } rows[] = {
        {"{}", "unknown request \"\"" + ops},
        {"{\"op\":\"frob\",\"app\":\"x\"}", "unknown request \"frob\"" + ops},
        {"{\"op\":\"deploy\",\"bundle\":\"ab*cd\"}", "the bundle is not base64"},
        {"{\"op\":\"deploy\"}", "not a velth app bundle"},
        {"{\"op\":\"start\",\"app\":\"../etc\"}", "not an app name: ../etc"},
        {"{\"op\":\"start\",\"app\":\"a/b\"}", "not an app name: a/b"},
        {"{\"op\":\"secrets\",\"app\":7}", "not an app name: "},
        {"{\"op\":\"start\",\"app\":\"ghost\"}", ""},  // the operation's own error, whatever it says
    };
    for (const Row& row : rows) {
        JsonValue a = ask(row.request);
        // The position counts as well as the value: ok comes first and error last.
        EXPECT_EQ(a.members.front().first, "ok");
        EXPECT_FALSE(a.get("ok").bool_value) << row.request;
        EXPECT_EQ(a.get("machine").as_string(), "test") << row.request;
        EXPECT_EQ(a.members.back().first, "error") << row.request;
        if (!row.error.empty()) {
            EXPECT_EQ(a.get("error").as_string(), row.error) << row.request;
        }
    }
    // The refused name "a/b" must not have made even its first folder in the store.
    EXPECT_FALSE(host.exists(dir + "/store/apps/a"));
}

TEST_F(ControlRequestTest, LargeDeployRequestsAreRead) {
    // Past the 64 MiB of ordinary JSON texts, still read as a request.
    std::string big = "{\"op\":\"deploy\",\"bundle\":\"" + std::string(70u << 20, 'A') + "\"}";
    // 70 MiB of the letter A is valid base64 for zero bytes, so this error means that the text was
    // parsed and decoded, and failed only at the magic.
    EXPECT_EQ(error_of(big), "not a velth app bundle");
    big.assign("{\"op\":\"status\",\"pad\":\"" + std::string(97u << 20, ' ') + "\"}");
    // This text is well-formed, so it is its size that gets it refused.
    EXPECT_EQ(error_of(big).rfind("not JSON: ", 0), 0u);
}

TEST_F(ControlRequestTest, StatusVersionsLogsAndValues) {
    JsonValue empty = ask("{\"op\":\"status\"}");
    EXPECT_TRUE(empty.get("ok").bool_value);
    // The kind is checked by itself, because a missing member would have no elements either.
    EXPECT_EQ(empty.get("apps").kind, JsonValue::kArray);
    EXPECT_TRUE(empty.get("apps").elements.empty());
    ASSERT_EQ(empty.get("capabilities").elements.size(), 2u);
    EXPECT_EQ(empty.get("capabilities").at(1).as_string(), "http");

    // An app that was never deployed is not an error here: the answer is ok with nothing current.
    JsonValue never = ask("{\"op\":\"versions\",\"app\":\"job\"}");
    EXPECT_TRUE(never.get("ok").bool_value);
    EXPECT_EQ(never.get("current").as_string(), "");
    EXPECT_EQ(never.get("history").kind, JsonValue::kArray);

    // Two lines to find in the log, then a loop that keeps the worker running until it is told to
    // stop.
    const ovex::apps::Bundle job = worker("print(\"one\")\nprint(\"two\")\nwhile !is_stopping() {\n  sleep(20)\n}\n");
    JsonValue deployed = ask(deploy_request(job));
    ASSERT_TRUE(deployed.get("ok").bool_value) << deployed.write();
    EXPECT_EQ(deployed.get("version").as_string(), job.version);
    EXPECT_FALSE(deployed.get("report").elements.empty());

    JsonValue status = ask("{\"op\":\"status\"}");
    ASSERT_EQ(status.get("apps").elements.size(), 1u);
    const JsonValue& row = status.get("apps").at(0);
    std::vector<std::string> names;
    for (const auto& m : row.members) names.push_back(m.first);
    // The names are gathered in the order they were written, so this fixes the order of the row's
    // members too.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "state", "version", "kind", "port", "since", "uptime_s",
                                               "restarts", "requests", "failures", "error"}));
    EXPECT_EQ(row.get("state").as_string(), "running");
    EXPECT_EQ(row.get("kind").as_string(), "worker");
    EXPECT_EQ(row.get("since").as_string().size(), 19u);

    JsonValue versions = ask("{\"op\":\"versions\",\"app\":\"job\"}");
    EXPECT_EQ(versions.get("current").as_string(), job.version);
    ASSERT_EQ(versions.get("history").elements.size(), 1u);
    EXPECT_EQ(versions.get("history").at(0).get("version").as_string(), job.version);
    EXPECT_EQ(versions.get("history").at(0).get("at").as_string().size(), 19u);

    // The worker's lines may come after the deploy has answered. At least three are needed, or
    // asking for 2 below would cut nothing off.
    ASSERT_TRUE(wait_until([&] { return log_of("job").size() >= 3; }));
    // A count below 1 is raised to 1, so 0 and -5 each give one line.
    for (const char* n : {"0", "1", "-5"})
        EXPECT_EQ(ask(std::string("{\"op\":\"logs\",\"app\":\"job\",\"n\":") + n + "}").get("lines").elements.size(), 1u)
            << n;
    EXPECT_EQ(ask("{\"op\":\"logs\",\"app\":\"job\",\"n\":2}").get("lines").elements.size(), 2u);
    EXPECT_EQ(ask("{\"op\":\"logs\",\"app\":\"job\"}").get("lines").elements.size(), log_of("job").size());

    EXPECT_TRUE(ask("{\"op\":\"set\",\"app\":\"job\",\"values\":{\"A\":\"1\",\"B\":\"2\",\"A\":\"3\",\"C\":4},"
                    "\"unset\":[\"B\"]}")
                    .get("ok")
                    .bool_value);
    EXPECT_TRUE(ask("{\"op\":\"secret\",\"app\":\"job\",\"values\":{\"TOKEN\":\"hush\"}}").get("ok").bool_value);
    // A was given twice and the later value holds, B was set and unset in the same request, and
    // C's number was kept as an empty text.
    EXPECT_EQ(ask("{\"op\":\"settings\",\"app\":\"job\"}").get("names").write(), "[\"A=3\",\"C=\"]");
    // Settings are listed with their values, secrets by name alone: "hush" is not in the answer.
    EXPECT_EQ(ask("{\"op\":\"secrets\",\"app\":\"job\"}").get("names").write(), "[\"TOKEN\"]");

    EXPECT_TRUE(ask("{\"op\":\"stop\",\"app\":\"job\"}").get("ok").bool_value);
    // A stopped app is still listed; only remove takes it out of the status.
    EXPECT_EQ(ask("{\"op\":\"status\"}").get("apps").at(0).get("state").as_string(), "stopped");
    EXPECT_TRUE(ask("{\"op\":\"remove\",\"app\":\"job\"}").get("ok").bool_value);
    EXPECT_TRUE(ask("{\"op\":\"status\"}").get("apps").elements.empty());
}

TEST_F(HostTest, ControlServerOverAnAppHost) {
    // Built on the app host itself in place of a handler. It is a local, so it is gone before the
    // fixture's app host.
    ControlServer server(host, *apps, kKey);
    auto port = server.listen(0, true);
    ASSERT_TRUE(port.ok);
    auto answer = ovex::apps::send_control_request(host, "127.0.0.1", *port, kKey, "{\"op\":\"status\"}", 5000);
    ASSERT_TRUE(answer.ok) << answer.error.message;
    // The whole text is compared, so the members' order is fixed along with their values.
    EXPECT_EQ(*answer, "{\"ok\":true,\"machine\":\"test\",\"apps\":[],\"capabilities\":[\"velth\",\"http\"]}");
}

namespace {

// Idle connections from other loopback addresses (from_address.py idle),
// each made again when the server ends it, until the object goes.
// The server ended the connection (not a read's time-out) within `ms`.
bool ended_by_server(ovex::hal::Connection& c, int ms) {
    std::uint8_t b[64];
    const int n = c.read_some(ovex::hal::MutableByteSpan(b, sizeof b), ms);
    // A read that timed out gives 0 with the connection still open, so 0 counts only once it is
    // closed. Received bytes count as not ended.
    return n < 0 || (n == 0 && !c.is_open());
}

// Holds the other program through a pipe to its input, for as long as the object lives. Each
// address is written as address:count.
class IdleElsewhere {
  public:
    // `gap`: seconds before one the server ended is made again.
    IdleElsewhere(int port, const std::string& addresses, const std::string& gap = "0.2") {
        const std::string cmd = "python3 '" + std::string(VELTH_SOURCE_DIR) + "/tests/apphost/front_door/from_address.py' idle " +
                                std::to_string(port) + " " + gap + " " + addresses;
        pipe_ = popen(cmd.c_str(), "w");
    }
    ~IdleElsewhere() {
        // pclose closes the pipe and then waits for the program, which therefore has to stop when
        // its input ends.
        if (pipe_) pclose(pipe_);
    }
    // True once the shell was started, which does not show that python3 runs or has connected; the
    // tests wait for the server's own count to learn that.
    bool started() const { return pipe_ != nullptr; }

  private:
    FILE* pipe_ = nullptr;
};

}  // namespace

TEST_F(ControlServerTest, AFloodOfIdleConnectionsIsHeldToTheCapAndOthersAreAnswered) {
    // The flood comes from a python3 program of the Linux side.
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    using ovex::apps::kControlMaxConnections;
    using ovex::apps::kControlMaxPerAddress;
    const std::uint16_t port = start();
    // Four addresses with 500 connections each, 2000 in all.
    IdleElsewhere flood(port, "127.0.3.1:500 127.0.3.2:500 127.0.3.3:500 127.0.3.4:500");
    ASSERT_TRUE(flood.started());
    // Twice one address's share cannot come from a single address, so by now the flood is arriving
    // from several.
    ASSERT_TRUE(wait_until([&] { return server->connections() >= kControlMaxPerAddress * 2; }))
        << "the flood never arrived: " << server->connections();
    // Through the flood (its ended connections made again at once), a client
    // of another address is answered at once, and no more workers run than
    // the cap allows.
    int answered = 0;
    for (int round = 0; round < 15; ++round) {
        const auto began = std::chrono::steady_clock::now();
        auto answer = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "status", 5000);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        EXPECT_TRUE(answer.ok) << "round " << round << ": " << answer.error.message;
        // Far below the 5 s the client would wait, so an answer that came only after queuing
        // behind the flood fails here.
        EXPECT_LT(took.count(), 1000) << "round " << round;
        answered += answer.ok;
        // The flood's cap, and this machine's own one at a time.
        EXPECT_LE(server->threads(), kControlMaxConnections + 1) << "round " << round;
        ovex::hal::pause_ms(200);
    }
    EXPECT_EQ(answered, 15);
    // Each request was handled once, and no idle connection got as far as the handler.
    EXPECT_EQ(handled.load(), 15);
}

// This machine's own clients have room of their own, outside any share:
// through a flood from 16 addresses x 16 idle connections, each made again
// a second after the host ends it, 12 of 12 requests from 127.0.0.1 are
// answered, and so is one beside 40 idle ones of its own (parallel local
// runs).
TEST_F(ControlServerTest, TheMachinesOwnClientsHaveRoomThroughAFlood) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    using ovex::apps::kControlMaxConnections;
    const std::uint16_t port = start();
    std::string addresses;
    // 16 addresses with 16 connections each make 256.
    for (int a = 1; a <= 16; ++a) addresses += " 127.0.4." + std::to_string(a) + ":16";
    IdleElsewhere flood(port, addresses, "1");
    ASSERT_TRUE(flood.started());
    // The rounds count only once the server is full, or the first ones would meet no crowd.
    ASSERT_TRUE(wait_until([&] { return server->connections() >= kControlMaxConnections; }))
        << "the flood never arrived: " << server->connections();
    int answered = 0;
    std::string last;
    for (int round = 0; round < 12; ++round) {
        auto answer = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "status", 5000);
        // A failed round does not stop the loop; the latest error is kept and printed if the total
        // falls short.
        if (answer.ok) ++answered;
        else last = answer.error.message;
        ovex::hal::pause_ms(250);
    }
    EXPECT_EQ(answered, 12) << last;

    std::vector<std::shared_ptr<ovex::hal::Connection>> mine;
    // The vector keeps all 40 open while the request below is made.
    for (int i = 0; i < 40; ++i) mine.push_back(connect_to(port));
    auto beside = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "status", 5000);
    EXPECT_TRUE(beside.ok) << beside.error.message;
}

// Once its own room is full too, a client is told the host is busy and how
// many it serves, at once, never that its key was refused.
TEST_F(ControlServerTest, ARefusalForRoomSaysSoAtOnce) {
    using ovex::apps::kControlMaxConnections;
    // Idle connections keep their workers for the whole of a long hello wait.
    server = std::make_unique<ControlServer>(
        host, [this](const std::string& r) { return ++handled, "echo:" + r; }, kKey, 120000);
    auto listened = server->listen(0, true);
    ASSERT_TRUE(listened.ok);
    const std::uint16_t port = *listened;
    std::vector<std::shared_ptr<ovex::hal::Connection>> mine;
    // All from this one address and all silent, so they use up the general room and then this
    // machine's own.
    for (int i = 0; i < kControlMaxConnections; ++i) mine.push_back(connect_to(port));
    ASSERT_TRUE(wait_until([&] { return server->connections() >= kControlMaxConnections; }))
        << server->connections();
    const auto began = std::chrono::steady_clock::now();
    auto refused = ovex::apps::send_control_request(host, "127.0.0.1", port, kKey, "status", 5000);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(refused.ok);
    // busy and not denied: a caller can tell that trying again may help, while a refused key would
    // stay refused.
    EXPECT_EQ(refused.error.kind, ovex::error_kind::busy);
    EXPECT_EQ(refused.error.message, "the app host at 127.0.0.1:" + std::to_string(port) + " is busy: " +
                                         std::to_string(kControlMaxConnections) + " connections at once");
    EXPECT_LT(took, std::chrono::seconds(5)) << "told at once, not after the hello's wait";
}

TEST_F(ControlServerTest, AHelloHasItsWaitAndASlowHonestOneIsServed) {
    server = std::make_unique<ControlServer>(
        host, [this](const std::string& r) { return ++handled, "echo:" + r; }, kKey, 3000);
    auto listened = server->listen(0, true);
    ASSERT_TRUE(listened.ok);
    const std::uint16_t port = *listened;
    // Nothing sent: ended at the wait, well before the old 15 s.
    auto idle = connect_to(port);
    const auto began = std::chrono::steady_clock::now();
    // The read may take 12 s, four times the hello's wait of 3 s, so it is the server that ends
    // this and not the read.
    EXPECT_TRUE(ended_by_server(*idle, 12000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // Half a second of slack under the 3 s, as the clock here starts only after the connection is
    // made.
    EXPECT_GE(took.count(), 2500);
    // A hello that starts a second late, and then a request: answered.
    auto slow = connect_to(port);
    // One second of the three is used up before the first byte of the hello.
    ovex::hal::pause_ms(1000);
    auto link = sealed_client(host, slow);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(1, bytes_of("late")));
    std::uint8_t type = 0;
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(link->receive(type, got, 5000));
    EXPECT_EQ(std::string(got.begin(), got.end()), "echo:late");
    // Past the hello, the link's own idle wait holds, not the hello's.
    ovex::hal::pause_ms(3500);
    // The pause of 3.5 s outlasts the 3 s for the hello, so an answer now shows that this limit no
    // longer applies to the link.
    ASSERT_TRUE(link->send(1, bytes_of("again")));
    ASSERT_TRUE(link->receive(type, got, 5000));
    EXPECT_EQ(std::string(got.begin(), got.end()), "echo:again");
}
