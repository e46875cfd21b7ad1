// Websockets against real peers on 127.0.0.1: python3-websockets as server
// and as client, and a raw python3 server that sends the frames a
// conforming library never would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "peer.h"

using namespace velth_test;
using ovex::userland::velth::make_list;
using ovex::userland::velth::make_string;
using ovex::userland::velth::Value;

namespace {

std::string run_ok(NetVm& vm, const std::string& source) {
    ScriptRun r = vm.run(source);
    EXPECT_TRUE(r.ok) << r.error;
    return r.out();
}

TEST(WebsocketPeers, ClientEchoesEverySizeWithPythonWebsockets) {
    VELTH_REQUIRE_PY_WEBSOCKETS();
    Peer server("ws_echo");
    ASSERT_TRUE(server.ready());
    std::mt19937 rng(11);
    std::vector<Value> texts, blobs;
    for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u, 4u << 20}) {
        std::string t(n, 'a'), b(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = static_cast<char>('a' + rng() % 26);
            b[i] = static_cast<char>(rng());
        }
        texts.push_back(make_string(t));
        blobs.push_back(make_string(b));
    }
    NetVm vm;
    vm.set("texts", make_list(texts));
    vm.set("blobs", make_list(blobs));
    EXPECT_EQ(run_ok(vm, "let ws = ws_connect(\"ws://127.0.0.1:" + server.port_text() +
                             "/echo\", {protocols: [\"other\", \"chat\"], timeout_ms: 5000})\n"
                             "print(ws_info(ws).path, ws_info(ws).headers[\"sec-websocket-protocol\"])\n"
                             "let fine = 0\n"
                             "for i in 0..len(texts) {\n"
                             "  ws_send(ws, texts[i])\n"
                             "  let m = ws_recv(ws, 20000)\n"
                             "  if m.type == \"text\" && m.data == texts[i] { fine += 1 }\n"
                             "  ws_send(ws, blobs[i], true)\n"
                             "  let b = ws_recv(ws, 20000)\n"
                             "  if b.type == \"binary\" && b.data == blobs[i] { fine += 1 }\n"
                             "}\n"
                             "print(fine)\n"
                             "print(ws_close(ws, 4000, \"bye\"))\n"
                             "print(try_call(ws_send, ws, \"late\").error)\n"
                             "print(ws_recv(ws, 5000))\n"
                             "print(ws_close(ws), try_call(ws_recv, ws).error)\n"),
              "/echo chat\n12\ntrue\nws_send(): the websocket is closed\n"
              "{type: \"close\", code: 4000, reason: \"bye\"}\ntrue ws_recv(): the websocket is closed\n");
    EXPECT_TRUE(server.wait_log("closed 4000 bye chat")) << server.log();
}

// A message the server will not take: its close, read while the message
// goes, ends the send with the code and reason, and stays for ws_recv
// behind the messages sent before it. python3-websockets refuses at the
// frame's header (1009, no reason); the raw server reads nothing and
// closes with a reason. No close can go back from inside the frame, so the
// connection just ends.
TEST(WebsocketPeers, ACloseReadWhileAMessageGoesEndsTheSend) {
    VELTH_REQUIRE_PY_WEBSOCKETS();
    Peer limited("ws_limited");
    ASSERT_TRUE(limited.ready());
    Peer raw("ws_raw");
    ASSERT_TRUE(raw.ready());
    NetVm vm;
    vm.set("big", make_string(std::string(10u << 20, 'x')));
    auto timed = [&](const std::string& source, long long& ms) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string out = run_ok(vm, source);
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        return out;
    };
    const std::string lead = "ws_send(): the peer closed the websocket before it took the whole message: 1009";
    long long limited_ms = 0, raw_ms = 0;
    EXPECT_EQ(timed("let ws = ws_connect(\"ws://127.0.0.1:" + limited.port_text() +
                        "/\", {timeout_ms: 30000})\n"
                        "print(try_call(ws_send, ws, \"small\").ok)\n"
                        "print(try_call(ws_send, ws, big).error)\n"
                        "print(ws_recv(ws, 5000))\n"
                        "print(ws_recv(ws, 5000))\n"
                        "print(ws_recv(ws, 5000))\n"
                        "print(try_call(ws_send, ws, \"late\").error)\n",
                    limited_ms),
              "true\n" + lead +
                  "\n"
                  "{type: \"text\", data: \"hello\"}\n"
                  "{type: \"text\", data: \"got 5\"}\n"
                  "{type: \"close\", code: 1009, reason: \"\"}\n"
                  "ws_send(): the websocket is closed\n");
    EXPECT_EQ(timed("let ws = ws_connect(\"ws://127.0.0.1:" + raw.port_text() +
                        "/closemid\", {timeout_ms: 30000})\n"
                        "print(try_call(ws_send, ws, big, true).error)\n"
                        "print(ws_recv(ws, 5000))\n",
                    raw_ms),
              lead + " too big for me\n{type: \"close\", code: 1009, reason: \"too big for me\"}\n");
    // Well inside the 30 s a write may wait, even on a loaded machine.
    EXPECT_LT(limited_ms, 10000);
    EXPECT_LT(raw_ms, 10000);
    std::printf("a message refused mid-send: %lld ms (python3-websockets), %lld ms (raw server)\n", limited_ms,
                raw_ms);
}

// A ping that comes while a large message goes is answered right after the
// message's frame, not only at the next ws_recv.
TEST(WebsocketPeers, APingWhileAMessageGoesIsAnsweredAfterIt) {
    VELTH_REQUIRE_PYTHON();
    Peer raw("ws_raw");
    ASSERT_TRUE(raw.ready());
    NetVm vm;
    vm.set("big", make_string(std::string(8u << 20, 'y')));
    EXPECT_EQ(run_ok(vm, "let ws = ws_connect(\"ws://127.0.0.1:" + raw.port_text() +
                             "/pingmid\")\n"
                             "print(ws_send(ws, big, true))\n"
                             "ws_close(ws)\n"),
              "true\n");
    ASSERT_TRUE(raw.wait_log("8 masked 03e8\n")) << raw.log();
    EXPECT_EQ(raw.log(), "2 masked 8388608\n10 masked 7021\n8 masked 03e8\n");
}

TEST(WebsocketPeers, RawServerFaultsAndFragments) {
    VELTH_REQUIRE_PYTHON();
    Peer raw("ws_raw");
    ASSERT_TRUE(raw.ready());
    NetVm vm;
    const std::string base = "\"ws://127.0.0.1:" + raw.port_text();
    EXPECT_EQ(run_ok(vm, "let a = ws_connect(" + base + "/masked\")\n"
                         "print(ws_recv(a))\n"
                         "print(try_call(ws_recv, a).error)\n"
                         "let b = ws_connect(" + base + "/op3\")\n"
                         "print(ws_recv(b))\n"
                         "let c = ws_connect(" + base + "/emptyclose\")\n"
                         "print(ws_recv(c))\n"
                         "let d = ws_connect(" + base + "/frag\")\n"
                         "print(ws_recv(d))\n"
                         "ws_close(d, 4000, \"" + std::string(200, 'r') + "\")\n"
                         "let e = ws_connect(" + base + "/slowfrag\")\n"
                         "print(ws_recv(e, 100))\n"
                         "print(ws_recv(e, 5000))\n"
                         "let f = ws_connect(" + base + "/orphan\")\n"
                         "print(ws_recv(f))\n"),
              "{type: \"close\", code: 1002, reason: \"a masked frame from the server\"}\n"
              "ws_recv(): the websocket is closed\n"
              "{type: \"close\", code: 1002, reason: \"an unknown frame\"}\n"
              "{type: \"close\", code: 1005, reason: \"\"}\n"
              "{type: \"text\", data: \"Hello world\"}\n"
              "nil\n"
              "{type: \"text\", data: \"first second\"}\n"
              "{type: \"close\", code: 1002, reason: \"an unknown frame\"}\n");
    // What the server read back: the 1002 closes, the empty close echoed
    // empty, the pong with the ping's payload, and a close of 2 + 123 bytes.
    std::string reason_hex;
    for (int i = 0; i < 123; ++i) reason_hex += "72";
    ASSERT_TRUE(raw.wait_log("8 masked 0fa0" + reason_hex + "\n")) << raw.log();
    const std::string log = raw.log();
    EXPECT_NE(log.find("8 masked 03ea\n"), std::string::npos) << log;
    EXPECT_NE(log.find("8 masked \n"), std::string::npos) << log;
    EXPECT_NE(log.find("10 masked 7021\n"), std::string::npos) << log;
}

TEST(WebsocketPeers, ProtocolErrorsCloseWithTheCodesOfTheRfc) {
    VELTH_REQUIRE_PYTHON();
    struct Case {
        const char* path;
        int code;  // what the client closes with, and ws_recv gives
        const char* reason;
    };
    const Case cases[] = {
        {"/bigping", 1002, "a control frame over 125 bytes"},
        {"/fragping", 1002, "a fragmented control frame"},
        {"/rsv", 1002, "reserved bits set with no extension agreed"},
        {"/badutf8", 1007, "a text message that is not UTF-8"},
        {"/badutf8frag", 1007, "a text message that is not UTF-8"},
        {"/close999", 1002, "a close code not allowed on the wire (999)"},
        {"/close1005", 1002, "a close code not allowed on the wire (1005)"},
        {"/close2000", 1002, "a close code not allowed on the wire (2000)"},
        {"/close5000", 1002, "a close code not allowed on the wire (5000)"},
        {"/closeone", 1002, "a close frame with a one-byte body"},
        {"/badreason", 1007, "a close reason that is not UTF-8"},
    };
    NetVm vm;
    for (const Case& k : cases) {
        Peer peer("ws_raw");
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(run_ok(vm, "let w = ws_connect(\"ws://127.0.0.1:" + peer.port_text() + k.path +
                                 "\")\nprint(ws_recv(w, 5000))\n"),
                  "{type: \"close\", code: " + std::to_string(k.code) + ", reason: \"" + k.reason + "\"}\n")
            << k.path;
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04x", k.code);
        EXPECT_TRUE(peer.wait_log(std::string("8 masked ") + hex + "\n")) << k.path << ": " << peer.log();
    }
}

TEST(WebsocketPeers, FramesWithoutAMessageNeverHoldRecvPastItsTimeOut) {
    VELTH_REQUIRE_PYTHON();
    constexpr int kTimeoutMs = 1500;
    NetVm vm;
    // The client end, against a server sending pings or empty fragments
    // without end: nil at the time-out, and the websocket still closes
    // cleanly afterwards.
    for (const char* path : {"/pingflood", "/contflood", "/deafpingflood"}) {
        Peer raw("ws_raw");
        ASSERT_TRUE(raw.ready());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_ok(vm, "let w = ws_connect(\"ws://127.0.0.1:" + raw.port_text() + path + "\")\n"
                             "print(ws_recv(w, " + std::to_string(kTimeoutMs) + "))\n"),
                  "nil\n")
            << path;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 3.0 * kTimeoutMs / 1000) << path;
        EXPECT_EQ(run_ok(vm, "print(ws_close(w, 4000))\n"), "true\n");
        if (std::string(path) != "/deafpingflood") {
            EXPECT_TRUE(raw.wait_log("8 masked 0fa0\n")) << path << ": " << raw.log();
        }
    }
    // The server end, after ws_upgrade, against a client sending pings.
    const std::string port = run_ok(vm, "let l = tcp_listen(0)\nprint(tcp_port(l))\n");
    Peer client("ws_ping_client", port.substr(0, port.size() - 1));
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(run_ok(vm, "let ws = ws_upgrade(tcp_accept(l, 20000))\n"), "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_ok(vm, "print(ws_recv(ws, " + std::to_string(kTimeoutMs) + "))\n"), "nil\n");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 3.0 * kTimeoutMs / 1000);
    EXPECT_EQ(run_ok(vm, "print(ws_close(ws, 4001))\n"), "true\n");
    EXPECT_TRUE(client.wait_log("8 plain 0fa1\n")) << client.log();
    EXPECT_EQ(run_ok(vm, "ws_close(ws)\n"), "");  // the second close ends the connection
    EXPECT_TRUE(client.wait_log("ended\n")) << client.log();
}

TEST(WebsocketPeers, ConnectRequestAndRefusals) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    const std::string p = sse.port_text();
    EXPECT_EQ(run_ok(vm, "print(try_call(ws_connect, \"ws://127.0.0.1:" + p +
                             "/lf?x=1\", {headers: {\"X-Token\": 7}}).error)\n"),
              "ws_connect(ws://127.0.0.1:" + p + "/lf?x=1): the server said HTTP/1.1 200 OK\n");
    ASSERT_TRUE(sse.wait_log("GET /lf?x=1"));
    const std::string head = sse.log();
    EXPECT_EQ(head.substr(0, head.find("Sec-WebSocket-Key: ")),
              "GET /lf?x=1 HTTP/1.1|Host: 127.0.0.1:" + p + "|Upgrade: websocket|Connection: Upgrade|");
    EXPECT_NE(head.find("|Sec-WebSocket-Version: 13|X-Token: 7||"), std::string::npos) << head;

    const int closed = free_port();
    struct Case {
        std::string call, error;
    };
    const Case cases[] = {
        {"ws_connect(5)", "ws_connect() wants a ws:// or wss:// url"},
        {"ws_connect(\"http://127.0.0.1/\")", "ws_connect(): the url starts ws:// or wss://"},
        {"ws_connect(\"WS://127.0.0.1/\")", "ws_connect(): the url starts ws:// or wss://"},
        {"ws_connect(\"ws://\")", "ws_connect(ws://): no host in url"},
        {"ws_connect(\"ws://h:99999/\")", "ws_connect(ws://h:99999/): port out of range"},
        {"ws_connect(\"ws://[::1]:8080/\")", "ws_connect(ws://[::1]:8080/): cannot reach [::1]: this client connects over IPv4 only"},
        {"ws_connect(\"ws://h/\\r\\nX: 1\")", "ws_connect(ws://h/\r\nX: 1): the url holds a control character (a byte below 32 or 127)"},
        {"ws_connect(\"ws://h/\", {headers: {\"A\": \"1\\r\\nB: 2\"}})", "ws_connect(): a header name or value holds a line break"},
        {"ws_connect(\"ws://h/\", {headers: {\"A:B\": \"1\"}})", "ws_connect(): a header name or value holds a line break"},
        {"ws_info(1)", "ws_info() wants a websocket"},
        {"ws_close(\"x\")", "ws_close() wants a websocket"},
        {"ws_recv(nil)", "ws_recv() wants a websocket"},
    };
    for (const Case& k : cases) {
        ScriptRun r = vm.run("print(try_call(fn() { return " + k.call + " }).error)\n");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.lines.at(0), k.error) << k.call;
    }
    // wss goes through the TLS client; the credentials stay out of the message.
    ScriptRun tls = vm.run("print(try_call(ws_connect, \"wss://u:secret@127.0.0.1:" + std::to_string(closed) + "/\").error)\n");
    ASSERT_TRUE(tls.ok) << tls.error;
    EXPECT_EQ(tls.lines.at(0).rfind("ws_connect(wss://127.0.0.1:" + std::to_string(closed) + "/): ", 0), 0u) << tls.lines[0];
    ScriptRun r = vm.run("print(try_call(ws_connect, \"ws://user:pw@127.0.0.1:" + std::to_string(closed) + "/\").error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0).rfind("ws_connect(ws://127.0.0.1:" + std::to_string(closed) + "/): ", 0), 0u) << r.lines[0];
}

TEST(WebsocketPeers, PythonClientTalksToAnUpgradedSocket) {
    VELTH_REQUIRE_PY_WEBSOCKETS();
    NetVm vm;
    const std::string port = run_ok(vm, "let l = tcp_listen(0)\nprint(tcp_port(l))\n");
    Peer client("ws_client", port.substr(0, port.size() - 1));
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(run_ok(vm, "let s = tcp_accept(l, 20000)\n"
                         "let ws = ws_upgrade(s, {protocol: \"chat\"})\n"
                         "print(try_call(tcp_recv, s).error)\n"
                         "print(ws_info(ws).path, ws_info(ws).headers.upgrade)\n"
                         "while true {\n"
                         "  let m = ws_recv(ws, 20000)\n"
                         "  if m == nil || m.type == \"close\" {\n"
                         "    print(m)\n"
                         "    break\n"
                         "  }\n"
                         "  ws_send(ws, m.data, m.type == \"binary\")\n"
                         "}\n"),
              "tcp_recv(): the socket is closed\n/chat?room=1 websocket\n"
              "{type: \"close\", code: 4001, reason: \"done\"}\n");
    client.finish();
    // The answering close carries the code alone.
    EXPECT_EQ(client.log(), "protocol chat\nstr 5 True\nbytes 3 True\nstr 70000 True\nclosed 4001 \n");
}

TEST(WebsocketPeers, UpgradeRefusesAPost) {
    NetVm vm;
    EXPECT_EQ(run_ok(vm, "let l = tcp_listen(0)\n"
                         "let c = tcp_connect(\"127.0.0.1\", tcp_port(l))\n"
                         "tcp_send(c, \"POST /ws HTTP/1.1\\r\\nUpgrade: websocket\\r\\nSec-WebSocket-Key: abc\\r\\n\\r\\n\")\n"
                         "let s = tcp_accept(l, 5000)\n"
                         "print(try_call(ws_upgrade, s).error)\n"
                         "print(tcp_recv(c, 1000, 5000))\n"
                         "print(tcp_recv(c, 1000, 5000) == \"\")\n"
                         "print(try_call(ws_upgrade, s).error)\n"
                         "print(try_call(ws_upgrade, l).error)\n"),
              "ws_upgrade(): not a websocket request: POST /ws HTTP/1.1\n"
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n\n"
              "true\nws_upgrade(): the socket is closed\nws_upgrade() wants a tcp_socket, got a tcp_listener\n");
}

}  // namespace
