// Streams, listeners and datagrams, on loopback addresses only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/net/tcp_pair.h"
#include "hal/process.h"
#include "hal/udp.h"
#include "support/oracle.h"

using namespace ovex::hal;
using velth_test::TcpPair;
using velth_test::connected_pair;
namespace ek = ovex::error_kind;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Tcp, ConnectAcceptAndDescribeBothEnds) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    EXPECT_NE(p.listener->port(), 0);
    EXPECT_EQ(p.client->description(), "127.0.0.1:" + std::to_string(p.listener->port()));
    EXPECT_EQ(p.server->description().rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(p.server->description(), p.client->description());
    EXPECT_TRUE(p.client->is_open());
    EXPECT_GE(p.client->native_handle(), 0);
    EXPECT_EQ(p.client->buffered_bytes(), -1);

    // By name too; the description carries the resolved address. This needs
    // the name localhost to resolve, which a bare root without /etc/hosts lacks.
    if (!resolve_ipv4("localhost").ok) GTEST_SKIP() << "the name localhost does not resolve here (no /etc/hosts entry)";
    auto named = tcp_connect("localhost", p.listener->port(), 5000);
    ASSERT_TRUE(named.ok) << named.error.to_text();
    EXPECT_EQ(named.value()->description(), "127.0.0.1:" + std::to_string(p.listener->port()));
}

TEST(Tcp, BytesTravelBothWays) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    auto hello = bytes("hello, server");
    ASSERT_TRUE(p.client->write_all(hello));
    std::vector<std::uint8_t> got(hello.size());
    ASSERT_TRUE(p.server->read_exact(got, 5000));
    EXPECT_EQ(got, hello);
    ASSERT_TRUE(p.server->write_all(bytes("back")));
    std::vector<std::uint8_t> some(64);
    const int n = p.client->read_some(some, 5000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(some.begin(), some.begin() + n), std::string("back").substr(0, n));

    // Empty spans touch nothing.
    EXPECT_TRUE(p.client->write_all(ByteSpan()));
    EXPECT_TRUE(p.client->read_exact(MutableByteSpan(), 0));
    EXPECT_EQ(p.client->read_some(MutableByteSpan(), 0), 0);
}

TEST(Tcp, TimeOutsLeaveTheConnectionOpen) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    std::vector<std::uint8_t> buf(8);
    EXPECT_EQ(p.client->read_some(buf, 30), 0);
    EXPECT_TRUE(p.client->is_open());
    // Half of what was asked arrives: the read fails on time, still open.
    ASSERT_TRUE(p.server->write_all(bytes("four")));
    EXPECT_FALSE(p.client->read_exact(buf, 200));
    EXPECT_TRUE(p.client->is_open());
}

// A peer that takes nothing holds a write only for the write time-out, and
// the failure says so; a peer that reads slowly but steadily is not cut off.
TEST(Tcp, WriteTimeOutEndsAWriteThePeerDoesNotRead) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    p.client->set_write_timeout(300);
    const std::vector<std::uint8_t> big(64u << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.client->write_all(big));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_EQ(p.client->failure_text(), "the peer stopped reading: nothing was taken for 300 ms");
    EXPECT_FALSE(p.client->is_open());

    // 16 KB every 0.1 s for three time-outs, then at full speed. The
    // socket says it has room only once much of its buffer is free, which
    // this reader takes longer than the time-out to make. The sender sees
    // the reader only as the window opens, some 95 KB every 0.6-0.9 s: the
    // time-out is a few of those steps, so a reader held off the processor
    // a while on a busy machine is still no stalled one.
    TcpPair q = connected_pair();
    ASSERT_TRUE(q.server);
    q.client->set_write_timeout(2500);
    const std::vector<std::uint8_t> some(8u << 20, 'y');
    std::size_t got = 0;
    std::thread reader([&] {
        std::vector<std::uint8_t> piece(1 << 20);
        const auto slow_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(7500);
        while (got < some.size()) {
            const bool slow = std::chrono::steady_clock::now() < slow_until;
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int n = q.server->read_some(MutableByteSpan(piece.data(), slow ? 16384 : piece.size()), 5000);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    });
    EXPECT_TRUE(q.client->write_all(some)) << q.client->failure_text();
    reader.join();
    EXPECT_EQ(got, some.size());
    EXPECT_TRUE(q.client->failure_text().empty());
}

TEST(Tcp, PeerEndingTheStreamClosesTheConnection) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    p.server->close();
    EXPECT_FALSE(p.server->is_open());
    EXPECT_EQ(p.server->native_handle(), -1);
    p.server->close();  // closing twice is harmless
    std::vector<std::uint8_t> buf(8);
    EXPECT_EQ(p.client->read_some(buf, 5000), 0);
    EXPECT_FALSE(p.client->is_open());
    EXPECT_FALSE(p.client->read_exact(buf, 100));
}

TEST(Tcp, AcceptTimesOutAsBusyWithNoMessage) {
    auto l = tcp_listen(0, true);
    ASSERT_TRUE(l.ok);
    auto a = l.value()->accept(50);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error.kind, ek::busy);
    EXPECT_EQ(a.error.message, "");
    EXPECT_EQ(a.error.to_text(), "busy");
}

TEST(Tcp, RefusedConnectionIsAnIoErrorNotATimeOut) {
    std::uint16_t port;
    {
        auto l = tcp_listen(0, true);
        ASSERT_TRUE(l.ok);
        port = l.value()->port();
    }  // closed again: nobody listens there now
    auto c = tcp_connect("127.0.0.1", port, 5000);
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error.kind, ek::io_error);
    EXPECT_FALSE(c.error.message.empty());
    EXPECT_NE(c.error.message, "connect timed out");
}

TEST(Tcp, ConnectTimesOutWhenTheListenerQueueIsFull) {
    auto l = tcp_listen(0, true);
    ASSERT_TRUE(l.ok);
    std::vector<std::unique_ptr<Connection>> waiting;
    // Nobody accepts: once the queue is full the next attempt gets no answer.
    for (int i = 0; i < 5000; ++i) {
        auto c = tcp_connect("127.0.0.1", l.value()->port(), 300);
        if (!c.ok) {
            EXPECT_EQ(c.error.kind, ek::busy) << c.error.to_text();
            EXPECT_EQ(c.error.message, "connect timed out");
            return;
        }
        waiting.push_back(std::move(c.value()));
    }
    ADD_FAILURE() << "the listener queue never filled";
}

TEST(Tcp, ListenConflictsAndResolution) {
    auto l = tcp_listen(0, true);
    ASSERT_TRUE(l.ok);
    const std::uint16_t port = l.value()->port();
    auto again = tcp_listen(port, true);
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.error.kind, ek::io_error);
    EXPECT_EQ(again.error.message.rfind("listen on " + std::to_string(port) + ": ", 0), 0u) << again.error.message;

    auto v6 = tcp_connect("::1", port, 1000);
    ASSERT_FALSE(v6.ok);
    EXPECT_EQ(v6.error.kind, ek::not_found);
    EXPECT_EQ(v6.error.message, "cannot resolve ::1");
    auto r6 = resolve_ipv4("::1");
    ASSERT_FALSE(r6.ok);
    EXPECT_EQ(r6.error.message, "cannot resolve ::1");
    auto local = resolve_ipv4("127.0.0.1");
    ASSERT_TRUE(local.ok);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&local.value());
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{127, 0, 0, 1}));
}

TEST(Tcp, PauseWaitsOnlyForPositiveCounts) {
    const auto start = std::chrono::steady_clock::now();
    pause_ms(-5);
    pause_ms(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    pause_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(28));
    EXPECT_EQ(socket_error_text(987654), "winsock error 987654");
}

TEST(Pipe, NoServerIsNotFound) {
    std::random_device rd;
    const std::string path = "\\\\.\\pipe\\velth-absent-" + std::to_string(rd());
    auto c = pipe_connect(path, 100);
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error.kind, ek::not_found);
    EXPECT_EQ(c.error.message.rfind(path + ": no agent is listening on this pipe (", 0), 0u) << c.error.message;
    EXPECT_EQ(c.error.message.back(), ')');
}

// --- against python3 ---------------------------------------------------------

// Starts a python3 server script that prints one line (its address) first.
struct PythonServer {
    std::int64_t handle = 0;
    std::string out_path;
    std::string first_line;

    bool start(const std::string& script) {
        auto temp = make_temp_file(".txt");
        if (!temp.ok) return false;
        out_path = temp.value();
        ProcessSpec spec;
        spec.argv = {"/usr/bin/python3", "-c", script};
        spec.output_path = out_path;
        auto h = process_spawn(spec);
        if (!h.ok) return false;
        handle = h.value();
        for (int i = 0; i < 500; ++i) {
            std::ifstream f(out_path);
            if (std::getline(f, first_line) && !f.eof()) return true;
            pause_ms(10);
        }
        return false;
    }
    ~PythonServer() {
        if (handle) {
            process_wait(handle, 10000);
            process_kill(handle);
        }
        if (!out_path.empty()) process_os::remove_file(out_path);
    }
};

std::uint64_t next(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}
void fill(std::vector<std::uint8_t>& buf, std::uint64_t& state) {
    for (std::size_t i = 0; i < buf.size(); i += 8) {
        const std::uint64_t v = next(state);
        std::memcpy(buf.data() + i, &v, std::min<std::size_t>(8, buf.size() - i));
    }
}

TEST(TcpOracle, HundredMegabytesEachWayThroughAnEchoServer) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    PythonServer server;
    ASSERT_TRUE(server.start(
        "import socket\n"
        "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "c, _ = s.accept()\n"
        "while True:\n"
        "    d = c.recv(1 << 20)\n"
        "    if not d: break\n"
        "    c.sendall(d)\n"));
    auto c = tcp_connect("127.0.0.1", static_cast<std::uint16_t>(std::stoi(server.first_line)), 5000);
    ASSERT_TRUE(c.ok) << c.error.to_text();
    Connection& conn = *c.value();
    constexpr std::size_t kTotal = 100u << 20, kChunk = 1u << 20;
    bool wrote = true;
    std::thread writer([&] {
        std::uint64_t state = 88172645463325252ull;
        std::vector<std::uint8_t> chunk(kChunk);
        for (std::size_t sent = 0; sent < kTotal && wrote; sent += kChunk) {
            fill(chunk, state);
            wrote = conn.write_all(chunk);
        }
    });
    std::uint64_t state = 88172645463325252ull;
    std::vector<std::uint8_t> want(kChunk), got(kChunk);
    std::size_t received = 0;
    bool same = true;
    while (received < kTotal) {
        if (!conn.read_exact(got, 30000)) break;
        fill(want, state);
        if (got != want) same = false;
        received += kChunk;
    }
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(same);
    conn.close();
}

TEST(PipeOracle, LocalStreamRoundTrip) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import socket; socket.AF_UNIX'");
    const std::string path = velth_test::temp_path("velth-pipe");
    PythonServer server;
    ASSERT_TRUE(server.start(
        "import socket, os\n"
        "s = socket.socket(socket.AF_UNIX); s.bind('" + path + "'); s.listen(1)\n"
        "print('ready', flush=True)\n"
        "c, _ = s.accept()\n"
        "d = c.recv(5)\n"
        "c.sendall(d.upper())\n"
        "c.recv(1)\n"
        "os.unlink('" + path + "')\n"));
    auto c = pipe_connect(path, 2000);
    ASSERT_TRUE(c.ok) << c.error.to_text();
    Connection& pipe = *c.value();
    EXPECT_EQ(pipe.description(), path);
    EXPECT_EQ(pipe.native_handle(), -1);
    EXPECT_EQ(pipe.buffered_bytes(), -1);
    std::vector<std::uint8_t> buf(5);
    EXPECT_EQ(pipe.read_some(buf, 20), 0);  // a time-out keeps the pipe open
    EXPECT_TRUE(pipe.is_open());
    ASSERT_TRUE(pipe.write_all(bytes("hello")));
    ASSERT_TRUE(pipe.read_exact(buf, 5000));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "HELLO");
    pipe.close();
    EXPECT_FALSE(pipe.is_open());
}

// --- datagrams ---------------------------------------------------------------

std::unique_ptr<UdpSocket> udp_local() {
    auto s = udp_open("127.0.0.1", 0);
    EXPECT_TRUE(s.ok) << s.error.to_text();
    return s.ok ? std::move(s.value()) : nullptr;
}

TEST(Udp, SendAndReceiveWithTheSendersAddress) {
    auto a = udp_local(), b = udp_local();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->port(), 0);
    std::string err;
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), std::string_view("ping"), err)) << err;
    auto d = b->receive(100, 2000);
    ASSERT_TRUE(d.ok) << d.error.to_text();
    EXPECT_EQ(d.value().data, "ping");
    EXPECT_EQ(d.value().from, "127.0.0.1");
    EXPECT_EQ(d.value().from_port, a->port());

    // Empty datagrams are datagrams.
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), ByteSpan(), err)) << err;
    auto empty = b->receive(100, 2000);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value().data, "");
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), ByteSpan(), err));
    std::uint8_t buf[4];
    EXPECT_EQ(b->receive_into(buf, 4, 2000, err), 0);

    auto any = udp_open("", 0);
    ASSERT_TRUE(any.ok);
    EXPECT_NE(any.value()->port(), 0);
}

TEST(Udp, OversizeDatagrams) {
    auto a = udp_local(), b = udp_local();
    ASSERT_TRUE(a && b);
    std::string err;
    // A one-byte buffer (max 0 means 1) takes a one-byte datagram whole...
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), std::string_view("x"), err));
    auto one = b->receive(0, 2000);
    ASSERT_TRUE(one.ok) << one.error.to_text();
    EXPECT_EQ(one.value().data, "x");
    // ...and refuses a longer one rather than cutting it.
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), std::string_view("xy"), err));
    auto two = b->receive(0, 2000);
    ASSERT_FALSE(two.ok);
    EXPECT_EQ(two.error.kind, ek::io_error);
    EXPECT_EQ(two.error.message.rfind("recvfrom: ", 0), 0u) << two.error.message;
    EXPECT_GT(two.error.message.size(), 10u);
    // receive_into cuts to the buffer instead.
    ASSERT_TRUE(a->send_to("127.0.0.1", b->port(), std::string_view("abcdefgh"), err));
    std::uint8_t buf[4] = {0};
    EXPECT_EQ(b->receive_into(buf, 4, 2000, err), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
}

TEST(Udp, TimeOutsAndClosedSockets) {
    auto s = udp_local();
    ASSERT_TRUE(s);
    auto none = s->receive(10, 30);
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.error.kind, ek::busy);
    EXPECT_EQ(none.error.message, "nothing arrived");
    std::string err = "untouched";
    std::uint8_t buf[4];
    EXPECT_EQ(s->receive_into(buf, 4, 30, err), -1);
    EXPECT_EQ(err, "untouched");

    EXPECT_FALSE(s->send_to("::1", 9, std::string_view("x"), err));
    EXPECT_EQ(err, "cannot resolve ::1");

    const std::uint16_t port = s->port();
    s->close();
    s->close();
    EXPECT_EQ(s->port(), port);
    EXPECT_FALSE(s->send_to("127.0.0.1", port, std::string_view("x"), err));
    EXPECT_EQ(err, "socket is closed");
    auto closed = s->receive(10, 0);
    ASSERT_FALSE(closed.ok);
    EXPECT_EQ(closed.error.kind, ek::invalid);
    EXPECT_EQ(closed.error.message, "socket is closed");
    err.clear();
    EXPECT_EQ(s->receive_into(buf, 4, 0, err), -2);
    EXPECT_EQ(err, "socket is closed");

    auto bad = udp_open("::1", 0);
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.kind, ek::not_found);
    EXPECT_EQ(bad.error.message, "cannot resolve ::1");
}

}  // namespace
