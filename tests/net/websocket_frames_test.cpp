// The websocket frame writer and reader over an in-memory connection, the
// accept key, and lent connections with ws_accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/lent.h"
#include "peer.h"

using namespace ovex;
using namespace velth_test;

namespace {

// Bytes in are served to reads (all at once or a few at a time), bytes out
// are kept where the test can read them after the websocket dropped the
// connection; the peer "ends" once `in` runs dry when `ends` is set.
class MemConn final : public hal::Connection {
public:
    std::string in;
    std::shared_ptr<std::string> out = std::make_shared<std::string>();
    std::size_t at = 0;
    std::size_t piece = 1 << 30;
    bool ends = false;
    bool open = true;
    bool write_all(hal::ByteSpan b) override {
        if (!open) return false;
        out->append(reinterpret_cast<const char*>(b.data), b.size);
        return true;
    }
    bool read_exact(hal::MutableByteSpan o, int) override {
        if (in.size() - at < o.size) return false;
        std::memcpy(o.data, in.data() + at, o.size);
        at += o.size;
        return true;
    }
    std::string description() const override { return "mem"; }
    void close() override { open = false; }
    bool is_open() const override { return open && !(ends && at == in.size()); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan o, int) override {
        if (!open) return -1;
        const std::size_t n = std::min({o.size, in.size() - at, piece});
        std::memcpy(o.data, in.data() + at, n);
        at += n;
        return static_cast<int>(n);
    }
};

std::string frame(int b0, const std::string& payload, const char* mask = nullptr) {
    std::string f;
    f += static_cast<char>(b0);
    const char mbit = mask ? static_cast<char>(0x80) : 0;
    const std::size_t n = payload.size();
    if (n <= 125) {
        f += static_cast<char>(mbit | static_cast<char>(n));
    } else if (n <= 65535) {
        f += static_cast<char>(mbit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(mbit | 127);
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF);
    }
    std::string p = payload;
    if (mask) {
        f.append(mask, 4);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ mask[i % 4]);
    }
    return f + p;
}

struct Ends {
    std::shared_ptr<net::WsHandle> ws = std::make_shared<net::WsHandle>();
    MemConn* conn;  // valid while the websocket holds it
    std::shared_ptr<std::string> sent;
    explicit Ends(bool client, std::string in = {}) {
        auto c = std::make_unique<MemConn>();
        c->in = std::move(in);
        conn = c.get();
        sent = c->out;
        ws->connection = std::move(c);
        ws->client = client;
    }
    net::WsRead read(int timeout_ms = 0) {
        return net::ws_read_message(*ws, hal::platform_host().monotonic_ns() + timeout_ms * 1000000ull);
    }
};

std::uint64_t soon() { return hal::platform_host().monotonic_ns(); }

TEST(WebsocketFrames, AcceptKeyOfTheSampleHandshake) {
    EXPECT_EQ(net::websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebsocketFrames, LengthFormsAndMaskingRoundTrip) {
    struct Case {
        std::size_t size;
        std::size_t header;  // server frames: unmasked
        int length_byte;
    };
    for (const Case& k : {Case{0, 2, 0}, Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126},
                          Case{65536, 10, 127}, Case{16777216, 10, 127}}) {
        std::string payload(k.size, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
        Ends server(false);
        ASSERT_TRUE(server.ws->send_frame(2, payload));
        const std::string& f = *server.sent;
        ASSERT_EQ(f.size(), k.header + k.size) << k.size;
        EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0x82);
        EXPECT_EQ(static_cast<std::uint8_t>(f[1]), k.length_byte);
        // A client's frame of the same payload is masked and reads back whole on a server.
        Ends client(true);
        ASSERT_TRUE(client.ws->send_frame(2, payload));
        ASSERT_EQ(client.sent->size(), k.header + 4 + k.size);
        EXPECT_EQ(static_cast<std::uint8_t>((*client.sent)[1]) & 0x80, 0x80);
        Ends back(false, *client.sent);
        back.conn->piece = 7000;  // frames arrive in pieces
        net::WsRead r = back.read(5000);
        ASSERT_EQ(r.kind, net::WsRead::Message) << k.size;
        EXPECT_TRUE(r.binary);
        EXPECT_TRUE(r.data == payload) << k.size;
    }
}

TEST(WebsocketFrames, OversizedMessagesCloseWith1009) {
    // One frame over the limit, and fragments that pass it together.
    std::string head = "\x82\x7f";
    for (int s = 56; s >= 0; s -= 8) head += static_cast<char>((16777217ull >> s) & 0xFF);
    Ends one(false, head);  // the size is judged before the mask
    net::WsRead r = one.read();
    EXPECT_EQ(r.kind, net::WsRead::Closed);
    EXPECT_EQ(r.code, 1009);
    EXPECT_EQ(r.data, "a message over 16 MB");
    EXPECT_EQ(*one.sent, frame(0x88, "\x03\xf1"));
    EXPECT_FALSE(one.ws->connection);

    Ends parts(true, frame(0x01, std::string(16777000, 'a')) + frame(0x00, std::string(300, 'b')));
    r = parts.read(5000);
    EXPECT_EQ(r.code, 1009);
}

TEST(WebsocketFrames, ProtocolFaultsGiveTheirCloseMaps) {
    struct Case {
        bool client;
        std::string in;
        int code;
        const char* reason;
        std::string sent;
    };
    const char key[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {true, frame(0x81, "hidden", key), 1002, "a masked frame from the server", frame(0x88, "\x03\xea", key)},
        {false, frame(0x81, "plain"), 1002, "an unmasked frame from the client", frame(0x88, "\x03\xea")},
        {true, frame(0x83, "?"), 1002, "an unknown frame", ""},
        {true, frame(0x80, "x"), 1002, "an unknown frame", ""},
        {true, frame(0x01, "a") + frame(0x81, "b"), 1002, "a new message inside a fragmented one", ""},
        {true, frame(0x88, ""), 1005, "", ""},
        {true, frame(0x88, "\x0f\xa0" "bye"), 4000, "bye", ""},
        {true, "\x81\x05" "ab", 1006, "the connection ended", ""},
        {false, frame(0x89, std::string(126, 'p'), key), 1002, "a control frame over 125 bytes", frame(0x88, "\x03\xea")},
        {false, frame(0x09, "p", key), 1002, "a fragmented control frame", frame(0x88, "\x03\xea")},
        {false, frame(0x8a, "", key) + frame(0x0a, "", key), 1002, "a fragmented control frame", frame(0x88, "\x03\xea")},
        {false, frame(0x91, "x", key), 1002, "reserved bits set with no extension agreed", frame(0x88, "\x03\xea")},
        {false, frame(0xc1, "x", key), 1002, "reserved bits set with no extension agreed", frame(0x88, "\x03\xea")},
        {false, frame(0x01, "caf\xc3", key) + frame(0x80, "\xff", key), 1007, "a text message that is not UTF-8",
         frame(0x88, "\x03\xef")},
        {false, frame(0x81, "\xed\xa0\x80", key), 1007, "a text message that is not UTF-8", frame(0x88, "\x03\xef")},
        {false, frame(0x88, "\x03\xe7", key), 1002, "a close code not allowed on the wire (999)", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x03\xee", key), 1002, "a close code not allowed on the wire (1006)", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x03\xf7", key), 1002, "a close code not allowed on the wire (1015)", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x0b\xb7", key), 1002, "a close code not allowed on the wire (2999)", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x13\x88", key), 1002, "a close code not allowed on the wire (5000)", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x03", key), 1002, "a close frame with a one-byte body", frame(0x88, "\x03\xea")},
        {false, frame(0x88, "\x03\xe8\xc0\xaf", key), 1007, "a close reason that is not UTF-8", frame(0x88, "\x03\xef")},
        // Codes a peer may send: echoed, with the reason kept.
        {false, frame(0x88, "\x03\xf6" "caf\xc3\xa9", key), 1014, "caf\xc3\xa9", frame(0x88, "\x03\xf6")},
        {false, frame(0x88, "\x0b\xb8", key), 3000, "", frame(0x88, "\x0b\xb8")},
        {false, frame(0x88, "\x13\x87", key), 4999, "", frame(0x88, "\x13\x87")},
    };
    for (const Case& k : cases) {
        Ends e(k.client, k.in);
        e.conn->ends = true;
        net::WsRead r = e.read(2000);
        EXPECT_EQ(r.kind, net::WsRead::Closed) << k.reason;
        EXPECT_EQ(r.code, k.code) << k.reason;
        EXPECT_EQ(r.data, k.reason);
        EXPECT_FALSE(e.ws->connection);
        EXPECT_TRUE(e.ws->closing);
        if (!k.client) {
            EXPECT_EQ(*e.sent, k.sent);
        }
    }
}

TEST(WebsocketFrames, TextSplitInsideACharacterIsWhole) {
    const char key[4] = {9, 8, 7, 6};
    Ends e(false, frame(0x01, "caf\xc3", key) + frame(0x80, "\xa9", key));
    net::WsRead r = e.read(1000);
    ASSERT_EQ(r.kind, net::WsRead::Message);
    EXPECT_EQ(r.data, "caf\xc3\xa9");
}

// A peer that sends the same frames without end, as fast as they are read.
class EndlessFrames final : public hal::Connection {
public:
    std::string first, block;
    std::size_t at = 0;
    bool started = false;
    std::uint64_t reads = 0;
    std::shared_ptr<std::string> out = std::make_shared<std::string>();
    bool write_all(hal::ByteSpan b) override {
        if (out->size() < 4096) out->append(reinterpret_cast<const char*>(b.data), b.size);
        return true;
    }
    bool read_exact(hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "endless"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan o, int) override {
        ++reads;
        const std::string& from = started ? block : first;
        const std::size_t n = std::min(o.size, from.size() - at);
        std::memcpy(o.data, from.data() + at, n);
        at += n;
        if (at == from.size()) {
            at = 0;
            started = true;
        }
        return static_cast<int>(n);
    }
};

TEST(WebsocketFrames, EndlessFramesWithoutAMessageEndAtTheDeadline) {
    const char key[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        bool client;
        std::string first, block;
    };
    const Case cases[] = {
        {"pings to a client", true, "", frame(0x89, "")},
        {"pongs to a client", true, "", frame(0x8a, "pong")},
        {"empty fragments to a client", true, frame(0x01, "a"), frame(0x00, "")},
        {"pings to a server", false, "", frame(0x89, "", key)},
        {"empty fragments to a server", false, frame(0x02, "a", key), frame(0x00, "", key)},
    };
    for (const Case& k : cases) {
        net::WsHandle ws;
        ws.client = k.client;
        auto c = std::make_unique<EndlessFrames>();
        c->first = k.first;
        c->block = k.block;
        EndlessFrames* conn = c.get();
        ws.connection = std::move(c);
        const auto start = std::chrono::steady_clock::now();
        net::WsRead r = net::ws_read_message(ws, hal::platform_host().monotonic_ns() + 300 * 1000000ull);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.kind, net::WsRead::TimedOut) << k.what;
        EXPECT_LT(took, 3.0) << k.what;
        EXPECT_GT(conn->reads, 1u) << k.what;
        EXPECT_TRUE(ws.connection) << k.what;
    }
}

TEST(WebsocketFrames, PingsThatComeTogetherGetOnePongForTheLast) {
    Ends e(false, frame(0x89, "a", "abcd") + frame(0x89, "b", "abcd") + frame(0x89, "c", "abcd") +
                      frame(0x81, "msg", "abcd") + frame(0x89, "d", "abcd"));
    net::WsRead r = e.read(1000);
    ASSERT_EQ(r.kind, net::WsRead::Message);
    EXPECT_EQ(*e.sent, frame(0x8a, "c"));
    // A ping that ends a read is answered before the read returns.
    EXPECT_EQ(e.read(0).kind, net::WsRead::TimedOut);
    EXPECT_EQ(*e.sent, frame(0x8a, "c") + frame(0x8a, "d"));
}

TEST(WebsocketFrames, APollStillTakesEveryFrameAlreadyRead) {
    // Past the deadline, frames already read go on being handled: a ping
    // and a message behind it both come out of one poll.
    Ends e(false, frame(0x89, "p", "abcd") + frame(0x8a, "", "abcd") + frame(0x81, "after", "abcd"));
    net::WsRead r = e.read(0);
    ASSERT_EQ(r.kind, net::WsRead::Message);
    EXPECT_EQ(r.data, "after");
    EXPECT_EQ(*e.sent, frame(0x8a, "p"));
}

TEST(WebsocketFrames, CloseRepliesCarryTheCodeOnly) {
    // Unmasked server frames seen by a client; the client's replies are masked, so
    // compare them unmasked through a server-side reader.
    for (const auto& [payload, echoed] : {std::pair<std::string, std::string>{"", ""}, {"\x03\xe8" "done", "\x03\xe8"}}) {
        auto c = std::make_unique<MemConn>();
        c->in = frame(0x88, payload);
        std::shared_ptr<std::string> raw_sent = c->out;
        net::WsHandle ws;
        ws.connection = std::move(c);
        ws.client = true;
        (void)net::ws_read_message(ws, soon());
        Ends reader(false, *raw_sent);
        net::WsRead r = reader.read();
        EXPECT_EQ(r.kind, net::WsRead::Closed);
        EXPECT_EQ(r.code, echoed.empty() ? 1005 : 1000);
        EXPECT_EQ(r.data, "");
    }
}

TEST(WebsocketFrames, FragmentsWithAPingBetween) {
    Ends e(false, frame(0x01, "Hel", "abcd") + frame(0x89, "p!", "abcd") + frame(0x00, "lo ", "wxyz") +
                      frame(0x80, "world", "mnop"));
    net::WsRead r = e.read(1000);
    ASSERT_EQ(r.kind, net::WsRead::Message);
    EXPECT_FALSE(r.binary);
    EXPECT_EQ(r.data, "Hello world");
    EXPECT_EQ(*e.sent, frame(0x8a, "p!"));  // the pong, before the message ended
}

TEST(WebsocketFrames, TimeOutKeepsAFragmentedMessage) {
    Ends e(false, frame(0x01, "first ", "abcd") + frame(0x80, "sec", "abcd").substr(0, 5));
    EXPECT_EQ(e.read(0).kind, net::WsRead::TimedOut);
    EXPECT_EQ(e.ws->message, "first ");
    // The rest of the frame arrives later; the message comes whole.
    e.conn->in = e.conn->in + frame(0x80, "sec", "abcd").substr(5) + frame(0x81, "next", "abcd");
    net::WsRead r = e.read(0);
    ASSERT_EQ(r.kind, net::WsRead::Message);
    EXPECT_EQ(r.data, "first sec");
    EXPECT_EQ(e.read(0).data, "next");
    EXPECT_EQ(e.read(0).kind, net::WsRead::TimedOut);
}

TEST(WebsocketFrames, HeaderLines) {
    auto pairs = net::parse_header_lines("GET / HTTP/1.1\r\nUpgrade:  websocket \t\r\nno colon\r\nX-A: 1: 2\r\n\r\n");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"upgrade", "websocket"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"x-a", "1: 2"}));
    EXPECT_EQ(net::find_header(pairs, "x-a"), "1: 2");
    EXPECT_EQ(net::find_header(pairs, "X-A"), "");
}

// ---- lent connections ----

struct Pair {
    std::shared_ptr<hal::Connection> server;
    std::unique_ptr<hal::Connection> client;
    std::unique_ptr<hal::Listener> listener;
    bool make() {
        auto l = hal::tcp_listen(0, true);
        if (!l.ok) return false;
        listener = std::move(l.value());
        auto c = hal::tcp_connect("127.0.0.1", listener->port(), 5000);
        if (!c.ok) return false;
        client = std::move(c.value());
        auto s = listener->accept(5000);
        if (!s.ok) return false;
        server = std::move(s.value());
        return true;
    }
};

// Remembers the write bound it was last given.
class BoundSeen final : public hal::ForwardingConnection {
  public:
    using ForwardingConnection::ForwardingConnection;
    void set_write_timeout(int timeout_ms) override {
        bound = timeout_ms;
        ForwardingConnection::set_write_timeout(timeout_ms);
    }
    int bound = -2;
};

bool lower_hex32(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(LentConnections, LendReclaimAndTheBorrowedConnection) {
    Pair p;
    ASSERT_TRUE(p.make());
    const std::string a = net::lend_connection(p.server);
    const std::string b = net::lend_connection(p.server);
    EXPECT_TRUE(lower_hex32(a) && lower_hex32(b)) << a << " " << b;
    EXPECT_NE(a, b);
    EXPECT_FALSE(net::reclaim_lent("never lent"));
    EXPECT_FALSE(net::reclaim_lent(b));  // lent, never taken
    EXPECT_FALSE(net::reclaim_lent(b));  // already reclaimed

    net::LentConn borrowed(net::find_lent(a));
    borrowed.close();  // does nothing to the lent connection
    EXPECT_TRUE(borrowed.is_open());
    EXPECT_TRUE(p.server->is_open());
    EXPECT_TRUE(borrowed.write_all(hal::ByteSpan(std::string_view("hi"))));
    char got[2];
    ASSERT_TRUE(p.client->read_exact(hal::MutableByteSpan(got, 2), 5000));
    EXPECT_EQ(std::string(got, 2), "hi");
    EXPECT_EQ(borrowed.description(), p.server->description());
    EXPECT_EQ(borrowed.native_handle(), -1);
    EXPECT_EQ(borrowed.buffered_bytes(), -1);

    EXPECT_FALSE(net::reclaim_lent(a));  // not taken: the front door answers itself
    EXPECT_FALSE(borrowed.write_all(hal::ByteSpan(std::string_view("x"))));
    EXPECT_FALSE(borrowed.is_open());
    char one;
    EXPECT_EQ(borrowed.read_some(hal::MutableByteSpan(&one, 1), 0), -1);
    EXPECT_FALSE(borrowed.read_exact(hal::MutableByteSpan(&one, 1), 0));
    EXPECT_EQ(borrowed.description(), "");
    EXPECT_TRUE(p.server->is_open());  // the front door still holds its own
}

TEST(LentConnections, WsAcceptTakesTheConnectionOnce) {
    Pair p;
    ASSERT_TRUE(p.make());
    const std::string id = net::lend_connection(p.server);
    NetVm vm;
    vm.set("id", userland::velth::make_string(id));
    ScriptRun r = vm.run(
        "let req = {path: \"/live\", headers: {upgrade: \"WebSocket\", \"sec-websocket-key\": \"dGhlIHNhbXBsZSBub25jZQ==\", "
        "\"x-velth-upgrade\": id, cookie: \"a=1\"}}\n"
        "print(try_call(ws_accept, 5).error)\n"
        "print(try_call(ws_accept, {headers: {upgrade: \"websocket\"}}).error)\n"
        "print(try_call(ws_accept, {headers: {upgrade: \"websocket\", \"sec-websocket-key\": \"k\"}}).error)\n"
        "print(try_call(ws_accept, req, {headers: {\"X-Bad\": \"a\\nb\"}}).error)\n"
        "print(try_call(ws_accept, req).error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    // The refused header line took the connection already: the front door writes nothing more.
    EXPECT_EQ(r.out(),
              "ws_accept() wants the route's request\n"
              "ws_accept(): the request is not a websocket upgrade\n"
              "ws_accept(): this server does not hand its connections to routes\n"
              "ws_accept(): a header name or value holds a line break\n"
              "ws_accept(): the request was already answered\n");
    EXPECT_TRUE(net::reclaim_lent(id));

    // A fresh lending answers with 101 and talks through the borrowed connection.
    Pair q;
    ASSERT_TRUE(q.make());
    const std::string id2 = net::lend_connection(q.server);
    vm.set("id2", userland::velth::make_string(id2));
    r = vm.run(
        "let req2 = {path: \"/live\", headers: {upgrade: \"websocket\", \"sec-websocket-key\": \"dGhlIHNhbXBsZSBub25jZQ==\", "
        "\"x-velth-upgrade\": id2, cookie: \"a=1\"}}\n"
        "let ws = ws_accept(req2, {protocol: \"chat\", headers: {\"X-Seen\": 1}})\n"
        "print(ws_info(ws))\n"
        "print(try_call(ws_accept, req2).error)\n"
        "print(ws_send(ws, \"hello\"))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "{path: \"/live\", headers: {upgrade: \"websocket\", sec-websocket-key: \"dGhlIHNhbXBsZSBub25jZQ==\", cookie: \"a=1\"}}\n"
                       "ws_accept(): the request was already answered\ntrue\n");
    std::string reply(200, '\0');
    const int n = q.client->read_some(hal::MutableByteSpan(reply.data(), reply.size()), 5000);
    ASSERT_GT(n, 0);
    reply.resize(static_cast<std::size_t>(n));
    const std::string want_head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: chat\r\nX-Seen: 1\r\n\r\n";
    while (reply.size() < want_head.size() + 7) {
        char more[64];
        const int m = q.client->read_some(hal::MutableByteSpan(more, sizeof more), 5000);
        ASSERT_GT(m, 0);
        reply.append(more, static_cast<std::size_t>(m));
    }
    EXPECT_EQ(reply, want_head + frame(0x81, "hello"));

    // Once the route returned and the door reclaimed, the websocket is a broken one.
    EXPECT_TRUE(net::reclaim_lent(id2));
    r = vm.run("print(try_call(ws_send, ws, \"x\").error)\nprint(ws_recv(ws, 100))\nprint(try_call(ws_accept, req2).error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "ws_send(): the connection failed\n{type: \"close\", code: 1006, reason: \"the connection ended\"}\n"
                       "ws_accept(): this server does not hand its connections to routes\n");
    EXPECT_TRUE(q.server->is_open());
}

// A server's sends wait a minute for a client that takes nothing, or as
// long as the script says.
TEST(LentConnections, WsAcceptsWriteBoundIsAMinuteOrTheScripts) {
    struct Row {
        const char* options;
        int bound;
    } rows[] = {{"", 60000}, {", {timeout_ms: 1500}", 1500}, {", {timeout_ms: 2500.7}", 2500}, {", {timeout_ms: \"x\"}", 60000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        Pair p;
        ASSERT_TRUE(p.make());
        auto seen = std::make_shared<BoundSeen>(p.server);
        const std::string id = net::lend_connection(seen);
        NetVm vm;
        vm.set("id", userland::velth::make_string(id));
        const ScriptRun r = vm.run(
            "let ws = ws_accept({headers: {upgrade: \"websocket\", \"sec-websocket-key\": \"dGhlIHNhbXBsZSBub25jZQ==\", "
            "\"x-velth-upgrade\": id}}" + std::string(row.options) + ")\nprint(ws_send(ws, \"hi\"))\n");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.out(), "true\n");
        EXPECT_EQ(seen->bound, row.bound);
        EXPECT_TRUE(net::reclaim_lent(id));
    }
}

}  // namespace
