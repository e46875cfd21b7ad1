// The tcp_*/udp_* and listen/accept/read/write families against python3
// peers on 127.0.0.1, and their argument errors as one table.
#include <gtest/gtest.h>

#include <random>

#include "peer.h"
#include "sys/status_board.h"

using namespace velth_test;
using ovex::userland::velth::make_string;

namespace {

std::string run_ok(NetVm& vm, const std::string& source) {
    ScriptRun r = vm.run(source);
    EXPECT_TRUE(r.ok) << r.error << "\nin:\n" << source;
    return r.out();
}

TEST(TcpSockets, MegabyteThroughEchoIsByteIdentical) {
    VELTH_REQUIRE_PYTHON();
    Peer echo("tcp_echo");
    ASSERT_TRUE(echo.ready());
    std::string payload(1 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : payload) c = static_cast<char>(rng());
    NetVm vm;
    vm.set("payload", make_string(payload));
    EXPECT_EQ(run_ok(vm, "let s = tcp_connect(\"127.0.0.1\", " + echo.port_text() + ")\n"
                         "print(tcp_send(s, payload))\n"
                         "let parts = []\n"
                         "let got = 0\n"
                         "while got < len(payload) {\n"
                         "  let piece = tcp_recv(s, 1048576, 10000)\n"
                         "  if piece == nil || piece == \"\" { break }\n"
                         "  push(parts, piece)\n"
                         "  got += len(piece)\n"
                         "}\n"
                         "print(join(parts, \"\") == payload)\n"
                         "print(starts_with(tcp_peer(s), \"127.0.0.1:\"))\n"
                         "print(tcp_close(s), tcp_close(s))\n"),
              "1048576\ntrue\ntrue\ntrue true\n");
}

TEST(TcpSockets, TimeOutIsNilAndTheEndIsEmpty) {
    VELTH_REQUIRE_PYTHON();
    Peer silent("tcp_silent");
    Peer closing("tcp_close", "abc");
    ASSERT_TRUE(silent.ready() && closing.ready());
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let s = tcp_connect(\"127.0.0.1\", " + silent.port_text() + ", 5000)\n"
                         "print(tcp_recv(s, 100, 150))\n"
                         "print(tcp_recv(s, 0) == \"\", tcp_recv(s, -5) == \"\")\n"
                         "let c = tcp_connect(\"127.0.0.1\", " + closing.port_text() + ")\n"
                         "print(tcp_recv(c, 65536, 5000))\n"
                         "print(tcp_recv(c, 65536, 5000) == \"\")\n"
                         "print(tcp_send(c, bytes(3)) == 3 || true)\n"),
              "nil\ntrue true\nabc\ntrue\ntrue\n");
}

TEST(TcpSockets, ListenerAcceptAndPeer) {
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let l = tcp_listen(0)\n"
                         "let p = tcp_port(l)\n"
                         "print(p > 0)\n"
                         "print(tcp_accept(l, 100))\n"
                         "let a = tcp_connect(\"127.0.0.1\", p)\n"
                         "let b = tcp_accept(l, 5000)\n"
                         "print(type(b), starts_with(tcp_peer(b), \"127.0.0.1:\"))\n"
                         "print(tcp_send(b, 42), tcp_recv(a, 10, 5000))\n"
                         "tcp_close(b)\n"
                         "print(tcp_recv(a, 10, 5000) == \"\")\n"
                         "print(tcp_close(l))\n"
                         "print(try_call(tcp_accept, l).error)\n"),
              "true\nnil\nhandle true\n2 42\ntrue\ntrue\ntcp_accept(): the listener is closed\n");
}

TEST(UdpSockets, ImplicitBindEchoAndTruncation) {
    VELTH_REQUIRE_PYTHON();
    Peer echo("udp_echo");
    ASSERT_TRUE(echo.ready());
    NetVm vm;
    const std::string p = echo.port_text();
    EXPECT_EQ(run_ok(vm, "let u = udp_socket()\n"
                         "print(udp_port(u))\n"
                         "print(udp_send(u, \"127.0.0.1\", " + p + ", \"ping\"))\n"
                         "let mine = udp_port(u)\n"
                         "print(mine > 0)\n"
                         "print(try_call(udp_bind, u, 0).error == \"udp_bind(): already bound to port \" + str(mine))\n"
                         "let m = udp_recv(u, 0, 5000)\n"
                         "print(m.data, m.host, m.port == " + p + ", m.size, keys(m))\n"
                         "udp_send_to(u, \"127.0.0.1\", " + p + ", bytes(10))\n"
                         "let buf = bytes(4)\n"
                         "print(udp_recv_into(u, buf, 5000), len(buf))\n"
                         "print(udp_recv_into(u, buf))\n"
                         "print(udp_recv(u, 100, 100))\n"
                         "print(udp_close(u), udp_close(u), udp_port(u))\n"
                         "print(try_call(udp_send, u, \"127.0.0.1\", 1, \"x\").error)\n"
                         "print(try_call(udp_bind, u, \"nope\", \"nope\").error)\n"),
              "nil\n4\ntrue\ntrue\nping 127.0.0.1 true 4 [\"data\", \"host\", \"port\", \"size\"]\n4 4\nnil\nnil\n"
              "true true nil\nudp_send(): the socket is closed\nudp_bind(): the socket is closed\n");
}

// A datagram longer than max gives its first max bytes and the rest of it
// is dropped, not read as the next one; one of exactly max bytes, or within
// the default, comes whole.
TEST(UdpSockets, BoundSocketReceivesFromAnother) {
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let a = udp_socket()\n"
                         "udp_bind(a, \"127.0.0.1\", 0)\n"
                         "let b = udp_socket()\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), \"hello there\")\n"
                         "let m = udp_recv_from(a, 5, 5000)\n"
                         "print(m.data, m.size, m.host, m.port == udp_port(b))\n"
                         "let big = join(map(range(3000), fn(i) { return chr(65 + i % 26) }), \"\")\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), big)\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), \"next\")\n"
                         "let cut = udp_recv(a, 100, 5000)\n"
                         "print(cut.size, cut.data == slice(big, 0, 100))\n"
                         "print(udp_recv(a, 100, 5000).data)\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), big)\n"
                         "print(udp_recv(a, 3000, 5000).data == big)\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), big)\n"
                         "print(udp_recv(a).size)\n"
                         "let buf = bytes(5)\n"
                         "udp_send(b, \"127.0.0.1\", udp_port(a), \"hello there\")\n"
                         "print(udp_recv_into(a, buf, 5000), bytes_hex(buf))\n"),
              "hello 5 127.0.0.1 true\n100 true\nnext\ntrue\n3000\n5 68656c6c6f\n");
}

// The stream family on one connection: the marker limits and what stays in
// the connection after a marker.
TEST(Streams, ReadUntilMarkersAndLimits) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let l = listen(" + std::to_string(port) + ")\n"
                         "let s = tcp_connect(\"127.0.0.1\", port(l))\n"
                         "let c = accept(l, 5000)\n"
                         "print(type(c), starts_with(peer(c), \"127.0.0.1:\"))\n"
                         "tcp_send(s, \"abcd\\nabcde\\nxyz\\r\\n\\r\\nrest\")\n"
                         "print(read_until(c, \"\\n\", 5) == \"abcd\\n\")\n"
                         "print(try_call(read_until, c, \"\\n\", 5).error)\n"
                         "print(read(c, 1) == \"\\n\")\n"
                         "print(read_until(c, \"\\r\\n\\r\\n\") == \"xyz\\r\\n\\r\\n\")\n"
                         "print(read(c, 4), read(c, 0) == \"\", read(c, \"x\") == \"\")\n"
                         "print(read(c, 1, 100))\n"
                         "print(write(c, \"pong\"), tcp_recv(s, 10, 5000))\n"
                         "print(accept(l, 100), accept(l, \"soon\"))\n"
                         "print(close(c), close(c))\n"
                         "print(close(l))\n"),
              "handle true\ntrue\nread_until(): 5 bytes without the marker\ntrue\ntrue\nrest true true\nnil\n"
              "true pong\nnil nil\ntrue false\ntrue\n");
}

TEST(Streams, PartialBytesBeforeTheEnd) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let l = listen(" + std::to_string(port) + ")\n"
                         "let s = tcp_connect(\"127.0.0.1\", port(l))\n"
                         "let c = accept(l, 5000)\n"
                         "tcp_send(s, \"abc\")\n"
                         "tcp_close(s)\n"
                         "print(read_until(c, \"\\n\"))\n"
                         "let s2 = tcp_connect(\"127.0.0.1\", port(l))\n"
                         "let c2 = accept(l, 5000)\n"
                         "tcp_close(s2)\n"
                         "print(read_until(c2, \"\\n\"), read(c2, 2))\n"
                         "close(l)\n"),
              "abc\nnil nil\n");
}

TEST(Streams, StatusBoardListsTheListenPortUntilClose) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    NetVm vm;
    run_ok(vm, "let l = listen(" + std::to_string(port) + ")\n");
    auto board = ovex::hal::StatusBoard::snapshot();
    ASSERT_TRUE(board.ports.count(port));
    EXPECT_EQ(board.ports[port], "listen");
    run_ok(vm, "close(l)\n");
    EXPECT_FALSE(ovex::hal::StatusBoard::snapshot().ports.count(port));
}

// Every refusal of both families, each through try_call after a prelude
// that holds one connection of each kind.
TEST(NetworkBuiltins, ErrorTable) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    const int refused = free_port();
    NetVm vm;
    run_ok(vm, "let l = listen(" + std::to_string(port) + ")\n"
               "let s = tcp_connect(\"127.0.0.1\", port(l))\n"
               "let c = accept(l, 5000)\n"
               "let tl = tcp_listen(0)\n"
               "let closed_c = accept(l, 10)\n"
               "let u = udp_socket()\n");
    struct Case {
        const char* expr;
        std::string error;
    };
    const Case cases[] = {
        {"tcp_connect(\"example\", 80e0)", "tcp_connect() wants a port number, got a real"},
        {"tcp_connect(\"example\", 80.0)", "tcp_connect() wants a port number, got a decimal"},
        {"tcp_connect(\"example\", 0)", "tcp_connect(): port 0 is out of range"},
        {"net_connect(\"example\", 65536)", "tcp_connect(): port 65536 is out of range"},
        {"tcp_connect(5, 80)", "tcp_connect() wants a string, got a int"},
        {"udp_bind(udp_socket(), -1)", "udp_bind(): port -1 is out of range"},
        {"udp_bind(udp_socket(), 5, 1)", "udp_bind() wants a string, got a int"},
        {"udp_send(u, \"127.0.0.1\", 0, \"x\")", "udp_send(): port 0 is out of range"},
        {"udp_send_to(u, 1, 1, \"x\")", "udp_send() wants a string, got a int"},
        {"udp_recv(udp_socket())", "udp_recv(): bind the socket first (udp_bind)"},
        {"udp_recv_from(udp_socket())", "udp_recv(): bind the socket first (udp_bind)"},
        {"udp_recv_into(udp_socket(), bytes(1))", "udp_recv_into(): bind the socket first (udp_bind)"},
        {"udp_port(5)", "udp_port() wants a udp_socket, got a int"},
        {"udp_close(s)", "udp_close() wants a udp_socket, got a tcp_socket"},
        {"tcp_recv(tl)", "tcp_recv() wants a tcp_socket, got a tcp_listener"},
        {"tcp_send(c, \"x\")", "tcp_send() wants a tcp_socket, got a connection"},
        {"tcp_close(\"x\")", "tcp_close() wants a tcp_socket, got a string"},
        {"tcp_accept(s)", "tcp_accept() wants a tcp_listener, got a tcp_socket"},
        {"tcp_port(l)", "tcp_port() wants a tcp_listener, got a listener"},
        {"tcp_peer(nil)", "tcp_peer() wants a tcp_socket, got a nil"},
        {"tcp_listen(0, \"LOCAL\")", "tcp_listen(): where is \"local\" or \"all\", not \"LOCAL\""},
        {"tcp_listen(0, true)", "tcp_listen() wants a string, got a bool"},
        {"tcp_listen(65536)", "tcp_listen(): port 65536 is out of range"},
        {"listen(0)", "listen(): port 0 is out of range"},
        {"listen(65536)", "listen(): port 65536 is out of range"},
        {"listen(-3e0)", "listen(): port -3 is out of range"},
        {"listen(\"8080\")", "listen() wants a port number"},
        {"accept(tl)", "accept() wants a listener, got a tcp_listener"},
        {"read(\"x\", 1)", "read() wants a connection, got a string"},
        {"read(c, -1)", "read(): -1 bytes is out of range"},
        {"read(c, 16777217)", "read(): 16777217 bytes is out of range"},
        {"read_until(c, \"\")", "read_until() wants a marker string"},
        {"read_until(c, 5)", "read_until() wants a marker string"},
        {"read_until(c, \"\\n\", 0)", "read_until(): 0 bytes without the marker"},
        {"read_until(c, \"\\n\", \"x\")", "read_until(): 0 bytes without the marker"},
        {"read_until(c, \"\\n\", -2)", "read_until(): -2 bytes is out of range"},
        {"write(c, bytes(1))", "write() wants a string"},
        {"write(s, \"x\")", "write() wants a connection, got a tcp_socket"},
        {"peer(l)", "peer() wants a connection, got a listener"},
        {"port(c)", "port() wants a listener, got a connection"},
        {"close(5)", "close() wants a handle"},
        {"ws_send(c, \"x\")", "ws_send() wants a websocket"},
    };
    for (const Case& k : cases) {
        ScriptRun r = vm.run(std::string("print(try_call(fn() { return ") + k.expr + " }).error)\n");
        ASSERT_TRUE(r.ok) << k.expr << ": " << r.error;
        ASSERT_EQ(r.lines.size(), 1u) << k.expr;
        EXPECT_EQ(r.lines[0], k.error) << k.expr;
    }
    // Closed handles, each closed the way a script would.
    const Case after_close[] = {
        {"tcp_recv(s)", "tcp_recv(): the socket is closed"},
        {"tcp_send(s, 1)", "tcp_send(): the socket is closed"},
        {"tcp_peer(s)", "tcp_peer(): the socket is closed"},
        {"tcp_accept(tl)", "tcp_accept(): the listener is closed"},
        {"tcp_port(tl)", "tcp_port(): the listener is closed"},
        {"peer(c)", "peer() was given a closed connection"},
        {"read(c, 1)", "read() was given a closed connection"},
        {"write(c, \"x\")", "write() was given a closed connection"},
        {"accept(l)", "accept() was given a closed listener"},
        {"port(l)", "port() was given a closed listener"},
    };
    EXPECT_EQ(run_ok(vm, "print(close(s), tcp_close(s), close(s))\n"
                         "print(tcp_close(tl), close(tl))\n"
                         "print(close(c), close(l))\n"),
              "true true false\ntrue true\ntrue true\n");
    for (const Case& k : after_close) {
        ScriptRun r = vm.run(std::string("print(try_call(fn() { return ") + k.expr + " }).error)\n");
        ASSERT_TRUE(r.ok) << k.expr << ": " << r.error;
        EXPECT_EQ(r.lines[0], k.error) << k.expr;
    }
    // A refused connection names host and port before the platform's message.
    ScriptRun r = vm.run("print(try_call(net_connect, \"127.0.0.1\", " + std::to_string(refused) + ", 2000).error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines[0].rfind("tcp_connect(127.0.0.1:" + std::to_string(refused) + "): ", 0), 0u) << r.lines[0];
}

}  // namespace
