// Event streams: the body decoder and line splitter on their own, and
// http_stream and events against a python3 event-stream server.
#include <gtest/gtest.h>

#include <thread>

#include "net/channel/url.h"
#include "net/events.h"
#include "peer.h"
#include "stdlib/json.h"

using namespace velth_test;

namespace {

// The server's event text (tests/net/peers.py): comments, id, event and retry
// lines, a data line with and without a space, an empty data line, an empty
// line without data, a CR inside a line and an unfinished event at the end.
const std::string kEvents =
    ": a comment\r\nid: 7\r\nevent: tick\r\nretry: 500\r\ndata: one\r\n\r\n"
    "data: two\r\ndata:three\r\n\r\n"
    "data:\r\n\r\n"
    "\r\n"
    "data: cr\rinside\r\n\r\n"
    "data: unfinished\r\n";
// What kEvents must yield. The comment, id, event and retry lines add no text, two data lines join
// with a newline, and "data:" alone gives an empty text. The blank line with no data before it
// gives nothing, a CR without LF stays in the text, and the last event is never given because no
// blank line ends it.
const std::vector<std::string> kData = {"one", "two\nthree", "", "cr\rinside"};

// Feeds the body in slices of the given size, as a socket might deliver it, and collects the texts
// in order. A piece of 0 would never advance the loop.
std::vector<std::string> parse_all(const std::string& body, bool chunked, std::size_t piece) {
    std::vector<std::string> got;
    ovex::net::EventStreamParser p;
    p.chunked = chunked;
    p.callback = [&](const std::string& d) {
        got.push_back(d);
        return true;
    };
    // The last slice may be shorter than the others, hence the min.
    for (std::size_t at = 0; at < body.size(); at += piece) p.feed(body.data() + at, std::min(piece, body.size() - at));
    return got;
}

// Encodes text as an HTTP chunked body. The cuts are offsets into the text in rising order: 3 and
// 17 give a first chunk of 3 bytes and a second of 14, whose size line reads E. The text's end is
// added as the last cut, so the tail is sent even with no cuts at all.
std::string chunk(const std::string& text, const std::vector<std::size_t>& cuts, const char* ext = "") {
    std::string out;
    std::size_t last = 0;
    std::vector<std::size_t> all = cuts;
    all.push_back(text.size());
    for (std::size_t cut : all) {
        // A repeated or backward cut must be dropped: it would write a chunk of size 0, which ends
        // the body early.
        if (cut <= last) continue;
        char size[32];
        // The size is in hex, as chunked encoding asks. The buffer fits 16 hex digits, the 11
        // characters of ";name=value", CR LF and the final zero, 30 bytes together; a longer
        // extension could be cut off.
        std::snprintf(size, sizeof size, "%zX%s\r\n", cut - last, ext);
        out += size + text.substr(last, cut - last) + "\r\n";
        last = cut;
    }
    // The zero chunk and the empty line after it mark the end of the body.
    return out + "0\r\n\r\n";
}

// Drops a CR only where an LF follows, so the lone CR in "cr\rinside" survives and kData holds for
// this form of the text as well.
std::string lf_only(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

TEST(EventStreamParser, PlainChunkedAndLineEndingsGiveTheSameEvents) {
    // A border right between the CR and LF of a line (after "one\r"), others
    // inside lines, and a chunk extension.
    const std::size_t cr = kEvents.find("one\r\n") + 4;
    // The cr cut is offset 55, just after the CR, so the LF travels as a chunk of one byte. The
    // cut at 75 falls inside the word "three", whose halves the parser has to join.
    const std::string chunked = chunk(kEvents, {3, 17, cr, cr + 1, 60, 61, 75}, ";name=value");
    // A piece of 1 parts each CR from its LF and each size line from itself across calls to feed.
    // A piece of 1 << 20 is larger than the bodies and hands them over in one call. The events
    // must not depend on this.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
        EXPECT_EQ(parse_all(kEvents, false, piece), kData) << piece;
        EXPECT_EQ(parse_all(lf_only(kEvents), false, piece), kData) << piece;
        EXPECT_EQ(parse_all(chunked, true, piece), kData) << piece;
    }
}

TEST(EventStreamParser, StopsWhenTheCallbackSaysSoAndAtTheLastChunk) {
    ovex::net::EventStreamParser p;
    p.chunked = true;
    int calls = 0;
    // True for the first event and false for the second, so the third must never reach the
    // callback.
    p.callback = [&](const std::string&) { return ++calls < 2; };
    const std::string body = chunk("data: a\n\ndata: b\n\ndata: c\n\n", {}) + "trailing garbage";
    p.feed(body.data(), body.size());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(p.stopped);
    // The two flags do not exclude each other: the callback's refusal sets stopped, and the last
    // chunk still sets ended in the same call to feed.
    EXPECT_TRUE(p.ended);

    // The collected body of an error reply is cut at 65536 bytes.
    ovex::net::EventStreamParser e;
    e.collect_body = true;
    e.callback = [](const std::string&) { return true; };
    const std::string big(70000, 'x');
    // Of the 70000 bytes the last 4464 are dropped. They come in a single feed, so the limit has
    // to cut inside a piece and not only between pieces.
    e.feed(big.data(), big.size());
    EXPECT_EQ(e.body.size(), 65536u);
}

TEST(EventStreamParser, ALineWithoutEndIsBounded) {
    ovex::net::EventStreamParser p;
    p.callback = [](const std::string&) { return true; };
    const std::string piece(1 << 20, 'x');
    // 17 pieces of 1 MiB are 17825792 bytes with no line end, one piece more than the 16777216
    // named in the error texts of the HttpStream tests. The loop leaves as soon as the parser
    // stops itself.
    for (int i = 0; i < 17 && !p.stopped; ++i) p.feed(piece.data(), piece.size());
    EXPECT_TRUE(p.overflowed);
    // One piece of slack is allowed, since the piece that crosses the bound may already have been
    // added when the length is checked.
    EXPECT_LE(p.text.size(), ovex::net::EventStreamParser::kMaxPending + piece.size());
}

TEST(EventStreamRequests, HostCarriesTheNonDefaultPortBothWays) {
    auto ep = ovex::channel::parse_url("http://example.test:8080/feed?x=1");
    ASSERT_TRUE(ep.ok);
    // The "Bad" header is missing from the expected head: its value holds a line break, which
    // would start a header line of its own. Port 8080 is written in Host, whereas port 80 of the
    // next request is left out as the default of http.
    EXPECT_EQ(ovex::net::stream_request_head("GET", ep.value(), {{"X-A", "1"}, {"Bad", "a\r\nB: c"}}, "", false),
              "GET /feed?x=1 HTTP/1.1\r\nHost: example.test:8080\r\nCache-Control: no-cache\r\nUser-Agent: velth\r\n"
              "X-A: 1\r\nAccept: text/event-stream\r\n\r\n");
    auto plain = ovex::channel::parse_url("http://example.test/");
    ASSERT_TRUE(plain.ok);
    // A caller's Accept replaces the default in whatever case it is spelled, so only one is sent.
    // The last argument adds Connection: close, and a POST without a body still states a length of
    // 0.
    EXPECT_EQ(ovex::net::stream_request_head("POST", plain.value(), {{"ACCEPT", "*/*"}}, "", true),
              "POST / HTTP/1.1\r\nHost: example.test\r\nCache-Control: no-cache\r\nUser-Agent: velth\r\n"
              "ACCEPT: */*\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(ovex::net::reply_status("HTTP/1.1 404 Not Found"), 404);
    // The number is read leniently: extra spaces and a plus sign are skipped, and reading stops at
    // the first character that is no digit. Where no number is found the status is 0, as in the
    // next two lines.
    EXPECT_EQ(ovex::net::reply_status("HTTP/1.1  +201x"), 201);
    EXPECT_EQ(ovex::net::reply_status("HTTP/1.1"), 0);
    EXPECT_EQ(ovex::net::reply_status("HTTP/1.1 OK"), 0);
}

// Returns the output even after a failed run, so the caller's comparison still runs and shows what
// was printed before the error.
std::string run_ok(NetVm& vm, const std::string& source) {
    ScriptRun r = vm.run(source);
    EXPECT_TRUE(r.ok) << r.error;
    return r.out();
}

// Script lines put in front of a test's own. The machine keeps its globals between runs, so later
// scripts of the same NetVm can use got and take without this text; running it again starts with a
// new empty list.
const char* kCollect =
    "let got = []\n"
    "let take = fn(t) { push(got, t) }\n";

TEST(HttpStream, EventsOfChunkedAndPlainRepliesAndTheRequestsSent) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    // Opens a script string without closing it: each use appends the path and the closing quote.
    const std::string base = "\"http://127.0.0.1:" + sse.port_text();
    // got is emptied between the two streams; otherwise the second comparison would see eight
    // texts instead of four. The method is given as "get" and must go out in capitals.
    EXPECT_EQ(run_ok(vm, std::string(kCollect) + "print(http_stream(" + base + "/crlf\", take))\nprint(got)\n"
                         "got = []\n"
                         "print(http_stream(" + base + "/lf\", {method: \"get\", headers: {\"X-Id\": 5}}, take))\n"
                         "print(got == [\"one\", \"two\\nthree\", \"\", \"cr\\rinside\"])\n"),
              "{status: 200, ok: true, events: 4, body: \"\"}\n[\"one\", \"two\\nthree\", \"\", \"cr\rinside\"]\n"
              "{status: 200, ok: true, events: 4, body: \"\"}\ntrue\n");
    // Only a returned false ends the stream: in the second call the function returns nothing for
    // the first event and is called again. The event that was answered with false still counts,
    // hence 1 and 2.
    EXPECT_EQ(run_ok(vm, "print(http_stream(" + base + "/lf\", {body: {a: 1}}, fn(t) { return false }))\n"
                         "let n = 0\n"
                         "print(http_stream(" + base + "/lf\", {method: \"post\"}, fn(t) {\n"
                         "  n += 1\n"
                         "  if n == 2 { return false }\n"
                         "}))\n"),
              "{status: 200, ok: true, events: 1, body: \"\"}\n{status: 200, ok: true, events: 2, body: \"\"}\n");
    // The server is another process and may log after the client has returned. Waiting for the
    // last request's line makes sure the log read below holds the earlier ones too. A bar stands
    // where a header line ends.
    ASSERT_TRUE(sse.wait_log("POST /lf HTTP/1.1|Host: 127.0.0.1:" + sse.port_text() + "|Cache-Control: no-cache|User-Agent: velth|Accept: text/event-stream|Connection: close|Content-Length: 0||"));
    const std::string p = sse.port_text();
    const std::string log = sse.log();
    EXPECT_NE(log.find("GET /crlf HTTP/1.1|Host: 127.0.0.1:" + p +
                       "|Cache-Control: no-cache|User-Agent: velth|Accept: text/event-stream|Connection: close||\n"),
              std::string::npos)
        << log;
    // The integer 5 is sent as text, and the caller's headers come before Accept.
    EXPECT_NE(log.find("GET /lf HTTP/1.1|Host: 127.0.0.1:" + p +
                       "|Cache-Control: no-cache|User-Agent: velth|X-Id: 5|Accept: text/event-stream|Connection: close||\n"),
              std::string::npos)
        << log;
    // No method was given here: the body alone makes the request a POST. The map goes out as JSON,
    // {"a":1}, which is the 7 bytes of Content-Length.
    EXPECT_NE(log.find("POST /lf HTTP/1.1|Host: 127.0.0.1:" + p +
                       "|Cache-Control: no-cache|User-Agent: velth|Content-Type: application/json|Accept: "
                       "text/event-stream|Connection: close|Content-Length: 7||\n"),
              std::string::npos)
        << log;
}

TEST(HttpStream, ErrorRepliesSilenceAndRefusals) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    const std::string base = "\"http://127.0.0.1:" + sse.port_text();
    // Four different endings. A 404 is an ordinary result carrying the reply's body, and take is
    // never called. Silence before the reply and silence after an event have different messages,
    // and in the second case the text already delivered stays in got. An error raised in the
    // callback leaves http_stream as it is, with no prefix.
    EXPECT_EQ(run_ok(vm, std::string(kCollect) + "print(http_stream(" + base + "/404\", take), len(got))\n"
                         "print(try_call(http_stream, " + base + "/slow\", {timeout_ms: 1}, take).error)\n"
                         "print(try_call(http_stream, " + base + "/quiet\", {timeout_ms: 300}, take).error, got)\n"
                         "print(try_call(http_stream, " + base + "/lf\", fn(t) { error(\"no thanks\") }).error)\n"),
              "{status: 404, ok: false, events: 0, body: \"no such feed\"} 0\n"
              "http_stream(): no answer from the server for 1 ms\n"
              "http_stream(): the stream went quiet for 300 ms [\"first\"]\n"
              "no thanks\n");
    // Used below as a port where nothing listens, so that connecting fails.
    const int closed = free_port();
    struct Case {
        std::string call, error;
    };
    // These calls fail on their arguments or their URL, so no server has to answer. take still
    // exists from the script above. The ftp row shows that user and password are left out of the
    // message, and 5e0 is refused because it is a real, although its value is whole.
    const Case cases[] = {
        {"http_stream(5, take)", "http_stream() wants a string, got a int"},
        {"http_stream(\"http://h/\", 5)", "http_stream() wants a function to give each event to"},
        {"http_stream(\"ftp://u:pw@h/\", take)", "http_stream(\"ftp://h/\"): unsupported scheme: ftp"},
        {"http_stream(\"http://h/\", 1, take)", "http_stream() wants its options as a map: method, headers, body, timeout_ms"},
        {"http_stream(\"http://h/\", {method: 1}, take)", "http_stream(): method must be a string"},
        {"http_stream(\"http://h/\", {headers: 1}, take)", "http_stream(): headers must be a map"},
        {"http_stream(\"http://h/\", {body: 1}, take)", "http_stream(): body must be a string, a map or a list"},
        {"http_stream(\"http://h/\", {timeout_ms: 0}, take)",
         "http_stream(): timeout_ms must be a positive integer (the longest wait for the next bytes)"},
        {"http_stream(\"http://h/\", {timeout_ms: 5e0}, take)",
         "http_stream(): timeout_ms must be a positive integer (the longest wait for the next bytes)"},
        {"events(5, take)", "events() wants a string, got a int"},
        {"events(\"http://h/\", {}, 5)", "events() wants a function to give each event to"},
        {"events(\"http://h:0/\", take)", "events(\"http://h:0/\"): port out of range"},
        {"events(\"http://h/\\n\", take)", "events(\"http://h/\n\"): the url holds a control character (a byte below 32 or 127)"},
        {"events_close(\"1\")", "events_close() wants the id events() gave"},
        {"http_stream(\"http://[::1]:8080/\", take)",
         "http_stream(\"http://[::1]:8080/\"): cannot reach [::1]: this client connects over IPv4 only"},
    };
    for (const Case& k : cases) {
        // The call sits inside a function so that try_call catches its error; the script itself
        // ends well and prints the message.
        ScriptRun r = vm.run("print(try_call(fn() { return " + k.call + " }).error)\n");
        ASSERT_TRUE(r.ok) << r.error;
        // An entry of lines is what one print wrote, not one line of text: the message for the URL
        // with a newline holds that newline and still compares as entry 0.
        EXPECT_EQ(r.lines.at(0), k.error) << k.call;
    }
    // An https stream goes through the TLS client: a refused port is told as such.
    ScriptRun tls = vm.run("print(try_call(http_stream, \"https://127.0.0.1:" + std::to_string(closed) + "/\", take).error)\n");
    ASSERT_TRUE(tls.ok) << tls.error;
    // rfind with position 0 asks whether the line starts with this text. The reason after it comes
    // from lower layers and differs by system, so it is not compared.
    EXPECT_EQ(tls.lines.at(0).rfind("http_stream(\"https://127.0.0.1:" + std::to_string(closed) + "/\"): ", 0), 0u) << tls.lines[0];
    ScriptRun r = vm.run("print(try_call(http_stream, \"http://127.0.0.1:" + std::to_string(closed) + "/\", take).error)\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.lines.at(0).rfind("http_stream(\"http://127.0.0.1:" + std::to_string(closed) + "/\"): ", 0), 0u)
        << r.lines[0];
}

TEST(HttpStream, ALineOrEventPastTheBoundEndsNotOk) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    const std::string base = "\"http://127.0.0.1:" + sse.port_text();
    const struct {
        const char* path;
        const char* what;
    } cases[] = {{"/longline", "a line"}, {"/longevent", "an event's data"}, {"/longsize", "a chunk size line"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Passing a bound is a result with ok false and an error field, not a raised error, and
        // the event before it has been delivered. got is new in each round because the script
        // starts with kCollect.
        EXPECT_EQ(run_ok(vm, std::string(kCollect) + "print(http_stream(" + base + c.path + "\", take), got)\n"),
                  std::string("{status: 200, ok: false, events: 1, body: \"\", error: \"the stream stopped: ") + c.what +
                      " passed 16777216 bytes\"} [\"first\"]\n");
    }
}

TEST(Events, DeliveredThroughWaitAndClosed) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    const std::string base = "\"http://127.0.0.1:" + sse.port_text();
    // The texts arrive only while the script is inside wait, so it polls: 400 rounds of 0.05 s are
    // 20 s at most. The slice is needed because a stream whose reply has ended connects again and
    // may deliver the same four once more. Closing is true once, then false for the same id, as
    // for an unknown one.
    EXPECT_EQ(run_ok(vm, std::string(kCollect) +
                             "let id = events(" + base + "/crlf\", {headers: {\"X-Feed\": \"a\"}}, take)\n"
                             "let n = 0\n"
                             "while len(got) < 4 && n < 400 {\n"
                             "  wait(0.05)\n"
                             "  n += 1\n"
                             "}\n"
                             "print(slice(got, 0, 4))\n"
                             "print(events_close(id), events_close(id), events_close(999999))\n"),
              "[\"one\", \"two\\nthree\", \"\", \"cr\rinside\"]\ntrue false false\n");
    // The Host line carries the port, as the one-shot request's does.
    EXPECT_NE(sse.log().find("GET /crlf HTTP/1.1|Host: 127.0.0.1:" + sse.port_text() +
                             "|Cache-Control: no-cache|User-Agent: velth|X-Feed: a|Accept: text/event-stream||\n"),
              std::string::npos)
        << sse.log();
}

TEST(Events, ANon200ReplyArrivesOnceAndIsNotRetried) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    const int closed = free_port();
    NetVm vm;
    // The wait of 2.5 s is longer than the one second between connection attempts, so a retry
    // after the 404 would show in the log. The port where nothing listens gives its callback
    // nothing, neither text nor error. Both ids can still be closed, so neither stream was removed
    // by its failure.
    EXPECT_EQ(run_ok(vm, std::string(kCollect) +
                             "let id = events(\"http://127.0.0.1:" + sse.port_text() + "/404\", take)\n"
                             "let quiet = []\n"
                             "let gone = events(\"http://127.0.0.1:" + std::to_string(closed) + "/\", fn(t) { push(quiet, t) })\n"
                             "wait(2.5)\n"
                             "print(got, quiet)\n"
                             "print(events_close(id), events_close(gone))\n"),
              "[{error: \"the server answered 404\"}] []\ntrue true\n");
    std::size_t requests = 0;
    const std::string log = sse.log();
    // Each request leaves one "GET /404" in the log, so the number of matches is the number of
    // connections that were answered.
    for (std::size_t at = log.find("GET /404"); at != std::string::npos; at = log.find("GET /404", at + 1)) ++requests;
    EXPECT_EQ(requests, 1u) << log;
}

TEST(Events, TheQueueHoldsTenThousandUndeliveredTexts) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    NetVm vm;
    run_ok(vm, std::string(kCollect) + "let id = events(\"http://127.0.0.1:" + sse.port_text() + "/flood\", take)\n");
    // The script must not start to deliver before the server has sent its whole flood, or the
    // queue would never fill.
    ASSERT_TRUE(sse.wait_log("flooded"));
    // sleep runs no timers: the texts wait in the queue until wait() delivers them.
    EXPECT_EQ(run_ok(vm, "sleep(2000)\n"
                         "print(len(got))\n"
                         "wait(0.1)\n"
                         "print(len(got), got[0], got[9999])\n"
                         "events_close(id)\n"),
              "0\n10000 0 9999\n");
}

TEST(Events, RefusedInAWorker) {
    NetVm vm;
    // The flag is set by hand, so no real worker is started. The refusal comes before any
    // connection, which is why the test needs no server.
    vm.vm->is_worker = 1;
    ScriptRun r = vm.run("print(try_call(events, \"http://127.0.0.1:1/\", fn(t) {}).error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0),
              "events(): a worker (parallel_map, spawn) has no loop to deliver events; open the stream in the program "
              "itself");
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Events, AMachineThatGoesAwayStopsItsStreams) {
    VELTH_REQUIRE_PYTHON();
    Peer sse("sse");
    ASSERT_TRUE(sse.ready());
    std::string id;
    {
        // The machine lives only in this block. Its id is kept outside, to be tried on another
        // machine afterwards.
        NetVm vm;
        // /lf ends each reply, so a live stream connects again every second.
        id = run_ok(vm, "print(events(\"http://127.0.0.1:" + sse.port_text() + "/lf\", fn(t) {}))\n");
        // Up to 200 rounds of 50 ms, so 10 s, for the second request to be logged.
        for (int i = 0; i < 200 && count_of(sse.log(), "GET /lf") < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Without a proven reconnect the equal counts at the end would say nothing, since a stream
        // that never connects again gives them too.
        ASSERT_GE(count_of(sse.log(), "GET /lf"), 2u) << "the stream reconnects while its machine lives";
    }
    // Within about a second the thread has seen its stop; after that no request comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::size_t settled = count_of(sse.log(), "GET /lf");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The second pause of 2.5 s would have seen about two more requests from a live stream.
    EXPECT_EQ(count_of(sse.log(), "GET /lf"), settled);
    NetVm other;
    // print ended the id with a newline, which is cut off before the id goes into the script. An
    // id of a machine that is gone is unknown to this one, so closing it gives false.
    EXPECT_EQ(run_ok(other, "print(events_close(" + id.substr(0, id.size() - 1) + "))\n"), "false\n");
}

}  // namespace

namespace {

// A reader written after the HTML event-stream rules, in python3: what a
// browser's EventSource would hand out for res_sse's text.
const char* kPythonEventReader = R"PY(
import json, sys
events, data, kind, ident = [], [], "message", ""
text = sys.stdin.buffer.read().decode("utf-8")
for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
    if line == "":
        if data:
            events.append({"data": "\n".join(data), "event": kind, "id": ident})
        data, kind = [], "message"
        continue
    if line.startswith(":"):
        continue
    field, _, value = line.partition(":")
    if value.startswith(" "):
        value = value[1:]
    if field == "data":
        data.append(value)
    elif field == "event":
        kind = value
    elif field == "id":
        ident = value
print(json.dumps(events))
)PY";

TEST(ResponseEvents, ResSseTextReadsBackInAnIndependentReader) {
    VELTH_REQUIRE_PYTHON();
    NetVm vm;
    // The body is printed as JSON, so its line breaks travel as escapes, and json_to_value
    // restores them below.
    ScriptRun r = vm.run(
        "let body = res_sse([\"plain\", {event: \"tick\", id: \"4\\n2\", data: \"a\\r\\nb\\rc\"}, {data: {x: [1, 2]}},"
        " {data: \"\"}, 17, {retry: 10, data: \"last\"}]).body\n"
        "print(json_stringify(body))\n");
    ASSERT_TRUE(r.ok) << r.error;
    std::string err;
    ovex::userland::velth::Value body = ovex::userland::velth::json_to_value(r.lines.at(0), err);
    ASSERT_TRUE(err.empty()) << err;
    // The reader's source goes on the command line, quoted for the shell, because its standard
    // input carries the event text.
    auto got = run_oracle(std::string(kPython) + " -c " + sh_quote(kPythonEventReader), body.as_string());
    ASSERT_TRUE(got.has_value());
    // The spacing is that of python's json.dumps. The line break in the id is removed, giving 42,
    // and the reader keeps that id for the events after it. CR LF and a lone CR in data both
    // become a line break. An empty data text is still an event, and retry leaves no trace because
    // this reader ignores the field.
    EXPECT_EQ(*got,
              "[{\"data\": \"plain\", \"event\": \"message\", \"id\": \"\"}, "
              "{\"data\": \"a\\nb\\nc\", \"event\": \"tick\", \"id\": \"42\"}, "
              "{\"data\": \"{\\\"x\\\":[1,2]}\", \"event\": \"message\", \"id\": \"42\"}, "
              "{\"data\": \"\", \"event\": \"message\", \"id\": \"42\"}, "
              "{\"data\": \"17\", \"event\": \"message\", \"id\": \"42\"}, "
              "{\"data\": \"last\", \"event\": \"message\", \"id\": \"42\"}]\n");
}

}  // namespace
