// Both request readers against a scripted connection: each step of the
// script is what one receive gives (bytes, a time-out, or the end), and a
// step may arrive only after a delay, which a receive with a shorter
// time-out sees as silence. Delays pass on the connection's own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ui/web/request_reader.h"

using namespace ovex::userland::velth;
using ovex::Result;
using ovex::hal::MutableByteSpan;

namespace {

struct Step {
    std::string bytes;  // empty: the peer ends the stream
    int delay_ms = 0;
};

class Scripted final : public ovex::hal::Connection {
  public:
    explicit Scripted(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(MutableByteSpan, int) override { return false; }
    std::string description() const override { return "scripted"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(MutableByteSpan out, int timeout_ms) override {
        ++reads;
        if (!open_) return 0;
        if (steps_.empty()) return 0;  // silence: a time-out
        Step& s = steps_.front();
        if (timeout_ms >= 0 && s.delay_ms > timeout_ms) {
            s.delay_ms -= timeout_ms;
            now += timeout_ms;
            return 0;
        }
        now += s.delay_ms;
        if (s.bytes.empty()) {
            open_ = false;
            return 0;
        }
        const std::size_t n = std::min(out.size, s.bytes.size());
        std::memcpy(out.data, s.bytes.data(), n);
        s.bytes.erase(0, n);
        s.delay_ms = 0;
        if (s.bytes.empty()) steps_.pop_front();
        return static_cast<int>(n);
    }
    int reads = 0;
    std::int64_t now = 0;  // milliseconds passed

  private:
    std::deque<Step> steps_;
    bool open_ = true;
};

std::vector<Step> bytes_then_end(const std::string& s) { return {{s}, {""}}; }

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// ---------------------------------------------------------------- serve

struct ServeRead {
    bool ok;
    bool too_large;
    std::string head, body;
};

ServeRead serve(const std::string& wire) {
    Scripted c(bytes_then_end(wire));
    ServeRead r{};
    r.ok = read_request(c, r.head, r.body, r.too_large);
    return r;
}

TEST(ServeReader, BodiesByContentLength) {
    ServeRead r = serve("GET /a HTTP/1.1\r\nHost: x\r\n\r\nleftover");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.head, "GET /a HTTP/1.1\r\nHost: x");
    EXPECT_EQ(r.body, "") << "no Content-Length, no body";

    r = serve("POST / HTTP/1.1\r\nCONTENT-LENGTH:   5\r\n\r\nhello, and more");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "hello");

    r = serve("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.too_large) << "a negative length counts as enormous";
}

// A length that cannot be read leaves the body's end unknown: answered 400,
// never taken as no body. A minus sign still counts as enormous.
TEST(ServeReader, UnreadableLengthsAreRefused) {
    struct Row {
        const char* value;
        bool ok;
        std::int32_t status;
        bool too_large;
        const char* body;
    } rows[] = {
        {"5", true, 0, false, "hello"},         {" 5 ", true, 0, false, "hello"},
        {"5, 5", true, 0, false, "hello"},      {"abc", false, 400, false, ""},
        {"+5", false, 400, false, ""},          {"5x", false, 400, false, ""},
        {"", false, 400, false, ""},            {"5 5", false, 400, false, ""},
        {"0x5", false, 400, false, ""},         {"-1", false, 0, true, ""},
        {"5, abc", false, 400, false, ""},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(std::string("POST / HTTP/1.1\r\nContent-Length: ") + row.value + "\r\n\r\nhello"));
        std::string h, b;
        bool too_large = false;
        std::int32_t status = -1;
        EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, &status), row.ok) << row.value;
        EXPECT_EQ(status, row.status) << row.value;
        EXPECT_EQ(too_large, row.too_large) << row.value;
        if (row.ok) {
            EXPECT_EQ(b, row.body) << row.value;
        }
    }
}

TEST(ServeReader, BodyLimitIsCheckedBeforeTheBody) {
    for (std::uint64_t length : {1048576ull, 1048577ull}) {
        const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        std::vector<Step> steps = {{head}};
        if (length == 1048576) steps.push_back({std::string(length, 'b')});
        Scripted c(steps);
        std::string h, b;
        bool too_large = false;
        const bool ok = read_request(c, h, b, too_large);
        EXPECT_EQ(ok, length == 1048576);
        EXPECT_EQ(too_large, length == 1048577);
        if (length == 1048577) EXPECT_EQ(c.reads, 1) << "no body byte read";
        else EXPECT_EQ(b.size(), length);
    }
}

TEST(ServeReader, HugeHeadsAndSilentPeers) {
    ServeRead r = serve("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.too_large) << "dropped without an answer";
}

// Times on the scripted connection's clock.
ServeTimes times_of(Scripted& c, std::int64_t head_ms, std::int64_t body_ms = -1, std::int64_t rate = 500) {
    ServeTimes t;
    t.head_ms = head_ms;
    t.body_ms = body_ms;
    t.body_min_rate = rate;
    t.clock = [&c] { return c.now; };
    return t;
}

// One byte at a time, each `gap_ms` after the one before.
std::vector<Step> trickled(const std::string& s, int gap_ms) {
    std::vector<Step> steps;
    for (char ch : s) steps.push_back({std::string(1, ch), gap_ms});
    return steps;
}

// `bytes` after `head`, in pieces of `piece` bytes each `gap_ms` after the last.
std::vector<Step> paced(const std::string& head, std::size_t bytes, std::size_t piece, int gap_ms) {
    std::vector<Step> steps = {{head}};
    for (std::size_t sent = 0; sent < bytes; sent += piece)
        steps.push_back({std::string(std::min(piece, bytes - sent), 'b'), gap_ms});
    return steps;
}

std::string length_head(std::size_t n) { return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n"; }

TEST(ServeReader, OneDeadlineForTheHeadAndAPaceForTheBody) {
    const std::string get = "GET / HTTP/1.1\r\n\r\n";  // 18 bytes
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::int64_t head_ms, body_ms;
        bool ok;
        std::int64_t ended_by;  // the clock when the read gave up or ended
        std::int32_t status;
    } rows[] = {
        {"silent mid-head", {{"GET / HT"}, {"TP/1.1\r\n\r\n", 60000}}, 30000, -1, false, 30000, 0},
        {"each byte well within a gap, the head not", trickled(get, 1000), 10000, -1, false, 10000, 0},
        {"a slow head inside its deadline", trickled(get, 500), 10000, -1, true, 9000, 0},
        {"no deadline", trickled(get, 29000), -1, -1, true, 18 * 29000, 0},
        // Each byte earns 2 ms at 500 a second: a byte a second falls behind
        // once the 20 s of slack are spent, 20 bytes in.
        {"a body trickled below the pace", paced(length_head(40), 40, 1, 1000), 10000, 20000, false, 20040, 408},
        // 400,000 bytes over a 64 kbit/s link take 49 s: more than a deadline
        // of 10 s and a second for each 16 KiB (34 s) would give.
        {"a large body at a slow link's pace", paced(length_head(400000), 400000, 4096, 500), 10000, 10000, true, 49000,
         0},
        {"a pause inside the slack", [] {
             std::vector<Step> s = paced(length_head(4000), 2000, 1000, 100);
             s.push_back({std::string(2000, 'b'), 9900});
             return s;
         }(), 10000, 10000, true, 10100, 0},
        {"a body that stops, however much came before", [] {
             std::vector<Step> s = paced(length_head(200000), 100000, 4096, 0);
             s.push_back({std::string(100000, 'b'), 60000});
             return s;
         }(), 10000, 10000, false, 10000, 408},
        {"a body whose peer goes away", {{length_head(10) + "abc"}, {"", 100}}, 10000, 10000, false, 100, 0},
    };
    for (Row& row : rows) {
        Scripted c(row.steps);
        std::string h, b;
        bool too_large = false;
        std::int32_t status = -1;
        EXPECT_EQ(read_request(c, h, b, too_large, times_of(c, row.head_ms, row.body_ms), nullptr, nullptr, &status),
                  row.ok)
            << row.what;
        EXPECT_EQ(c.now, row.ended_by) << row.what;
        EXPECT_EQ(status, row.status) << row.what;
        EXPECT_FALSE(too_large) << row.what;
    }
}

// A chunked upload is read whole, never handed on as an empty body; framing
// that leaves the body's end in doubt is answered, not guessed at.
TEST(ServeReader, ChunkedBodiesAndFramingInDoubt) {
    struct Row {
        const char* what;
        std::string wire;
        bool ok;
        const char* body;
        std::int32_t status;
        bool too_large;
    } rows[] = {
        {"chunks with an extension and a trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n7\r\n, world\r\n"
         "0\r\nX-Sum: 1\r\n\r\nafter",
         true, "hello, world", 0, false},
        {"the coding's name in capitals, hex sizes", "POST / HTTP/1.1\r\ntransfer-encoding:  CHUNKED \r\n\r\n"
         "A\r\n0123456789\r\n0\r\n\r\n", true, "0123456789", 0, false},
        {"an empty chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, "", 0, false},
        {"ends before the last chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false,
         "", 0, false},
        {"a size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         false, "", 400, false},
        // Lines end in CRLF: one ended by a bare LF is refused at once, not
        // waited past until the peer gives up.
        {"every line ended by a bare LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n",
         false, "", 400, false},
        {"a size line ended by a bare LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\r\n"
         "0\r\n\r\n", false, "", 400, false},
        {"data ended by a bare LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n", false, "",
         400, false},
        {"a trailer of too many lines", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + [] {
             std::string t;
             for (int i = 0; i < 101; ++i) t += "X: 1\r\n";
             return t;
         }() + "\r\n", false, "", 400, false},
        {"a trailer past its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
         std::string(2100, 'a') + "\r\nY: " + std::string(2100, 'a') + "\r\n\r\n", false, "", 400, false},
        {"a trailer of many short lines within its bounds",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" + [] {
             std::string t;
             for (int i = 0; i < 100; ++i) t += "X: 1\r\n";
             return t;
         }() + "\r\n", true, "x", 0, false},
        {"a trailer ended by a bare LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\n\r\n",
         false, "", 400, false},
        {"a negative size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", false, "",
         400, false},
        {"chunk data longer than its size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n", false, "", 400, false},
        {"chunks past the body limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(1048576, 'b') +
             "\r\n1\r\nb\r\n0\r\n\r\n",
         false, "", 0, true},
        {"a size too large for any number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "ffffffffffffffffffff\r\n", false, "", 0, true},
        {"both a length and a coding", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n", false, "", 400, false},
        {"lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false, "",
         400, false},
        {"a list of lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\nhello!", false, "", 400,
         false},
        {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\nhello!", true,
         "hello", 0, false},
        {"chunked not the last coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", false, "", 400,
         false},
        {"a coding with no chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz", false, "", 400, false},
        {"a coding before chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n", false, "", 501, false},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(row.wire));
        std::string h, b;
        bool too_large = false, refused = false;
        std::int32_t status = -1;
        EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, &refused, &status), row.ok) << row.what;
        EXPECT_EQ(status, row.status) << row.what;
        EXPECT_EQ(too_large, row.too_large) << row.what;
        if (row.ok) {
            EXPECT_EQ(b, row.body) << row.what;
        }
    }
}

// A chunked body keeps the pace of one by Content-Length, and waiting for
// its bytes takes a place among the body readers.
TEST(ServeReader, ChunkedBodiesKeepThePaceAndTheGate) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        std::vector<Step> steps = {{head + "a\r\n"}};
        for (Step& b : trickled("0123456789\r\n0\r\n\r\n", 1000)) steps.push_back(b);
        Scripted c(steps);
        std::string h, b;
        bool too_large = false;
        std::int32_t status = -1;
        EXPECT_FALSE(read_request(c, h, b, too_large, times_of(c, 10000, 5000), nullptr, nullptr, &status));
        EXPECT_EQ(c.now, 5010) << "given up once the slack is spent, 5 bytes in";
        EXPECT_EQ(status, 408);
    }
    {
        // 100 chunks of 4 KiB, one each half second: a slow link's pace.
        std::vector<Step> steps = {{head}};
        for (int i = 0; i < 100; ++i) steps.push_back({"1000\r\n" + std::string(4096, 'b') + "\r\n", 500});
        steps.push_back({"0\r\n\r\n", 500});
        Scripted c(steps);
        std::string h, b;
        bool too_large = false;
        EXPECT_TRUE(read_request(c, h, b, too_large, times_of(c, 10000, 10000)));
        EXPECT_EQ(b.size(), 409600u);
    }
    BodyGate gate;
    gate.most = 0;
    {
        Scripted c(bytes_then_end(head + "5\r\nhello\r\n0\r\n\r\n"));
        std::string h, b;
        bool too_large = false, refused = false;
        EXPECT_TRUE(read_request(c, h, b, too_large, {}, &gate, &refused)) << "all here: no place needed";
        EXPECT_EQ(b, "hello");
    }
    {
        Scripted c({{head + "5\r\nhel"}, {"lo\r\n0\r\n\r\n"}});
        std::string h, b;
        bool too_large = false, refused = false;
        EXPECT_FALSE(read_request(c, h, b, too_large, {}, &gate, &refused));
        EXPECT_TRUE(refused) << "a body still to come with every place taken";
    }
    EXPECT_EQ(gate.reading.load(), 0);
}

TEST(ServeReader, HeaderValues) {
    const std::string head = "GET / HTTP/1.1\r\nAccept:  text/html  \r\nX-Tab:\tv\r\ncookie: a=1\r\nCookie: b=2";
    struct Row {
        const char* name;
        const char* value;
    } rows[] = {{"accept", "text/html  "}, {"x-tab", "\tv"}, {"cookie", "a=1"}, {"get / http", ""}, {"host", ""}};
    for (const Row& row : rows) EXPECT_EQ(header_value(head, row.name), row.value) << row.name;
}

// ----------------------------------------------------------- front door

Result<HttpRequestHead> front(HttpReadBuffer& buf) { return read_http_request(buf, 30000); }

TEST(FrontDoor, RequestLines) {
    struct Row {
        const char* line;
        bool ok;
        const char* method;
        const char* target;
        const char* version;
    } rows[] = {
        {"GET /x?y=1 HTTP/1.1", true, "GET", "/x?y=1", "HTTP/1.1"},
        {"GET  HTTP/1.1", true, "GET", "", "HTTP/1.1"},
        {"GET /x ", true, "GET", "/x", ""},
        {"GET /x", false, "", "", ""},
        {"GET ", false, "", "", ""},
        {"GET", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(std::string(row.line) + "\r\nHost: h\r\n\r\n"));
        HttpReadBuffer buf(c);
        auto r = front(buf);
        ASSERT_EQ(r.ok, row.ok) << row.line;
        if (!row.ok) {
            EXPECT_EQ(r.error.message, "malformed request line");
            continue;
        }
        EXPECT_EQ(r->method, row.method);
        EXPECT_EQ(r->target, row.target);
        EXPECT_EQ(r->version, row.version);
        EXPECT_EQ(r->host, "h");
    }
}

TEST(FrontDoor, HeadersFramingAndKeepAlive) {
    struct Row {
        const char* wire;
        bool ok;
        std::int64_t length;
        bool chunked, keep_alive;
        const char* error;
    } rows[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, -1, false, true, ""},
        {"GET / HTTP/1.0\r\n\r\n", true, -1, false, false, ""},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, -1, false, true, ""},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", true, -1, false, false, ""},
        {"GET / HTTP/1.1\r\n content-LENGTH :\t 12 \r\n\r\n", true, 12, false, true, ""},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n", true, 3, true, true, ""},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", false, 0, false, false, "malformed Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", false, 0, false, false, "malformed Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", false, 0, false, false, "malformed Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, 0, false, false, "malformed Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", false, 0, false, false, "malformed Content-Length"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 0, false, false,
         "malformed Content-Length"},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(row.wire));
        HttpReadBuffer buf(c);
        auto r = front(buf);
        ASSERT_EQ(r.ok, row.ok) << row.wire;
        if (!row.ok) {
            EXPECT_EQ(r.error.kind, ovex::error_kind::invalid);
            EXPECT_EQ(r.error.message, row.error);
            continue;
        }
        EXPECT_EQ(r->content_length, row.length) << row.wire;
        EXPECT_EQ(r->chunked, row.chunked) << row.wire;
        EXPECT_EQ(r->keep_alive, row.keep_alive) << row.wire;
    }
}

TEST(FrontDoor, HeaderTrimmingAndLookup) {
    Scripted c(bytes_then_end("GET / HTTP/1.1\r\nX-A:\t one \t\r\nno colon here\r\nx-a: two\r\n\r\n"));
    HttpReadBuffer buf(c);
    auto r = front(buf);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r->headers.size(), 2u);
    EXPECT_EQ(r->headers[0].second, "one");
    EXPECT_EQ(r->header("X-a").value_or("-"), "one");
    EXPECT_FALSE(r->header("X-B").has_value());
}

// Reads a whole body in pieces; the pieces are kept to see their sizes.
Result<std::string> whole_body(HttpReadBuffer& buf, const HttpRequestHead& head, std::size_t piece,
                               std::vector<std::size_t>* sizes = nullptr) {
    HttpBodyPlan plan = http_body_plan(buf, head);
    std::string body;
    while (!plan.done) {
        auto got = read_http_body(plan, piece, 30000);
        if (!got.ok) return got.error;
        if (sizes) sizes->push_back(got->size());
        body += text(*got);
    }
    return body;
}

TEST(FrontDoor, BodiesAndPipelining) {
    // Two requests in one read: a Content-Length body, then a chunked one
    // with an extension and a trailer, then a third head.
    Scripted c(bytes_then_end(
        "POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"
        "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;name=x\r\nhello\r\n0x6\r\n world\r\n0\r\nTrailer: dropped\r\n\r\n"
        "GET /c HTTP/1.1\r\n\r\n"));
    HttpReadBuffer buf(c);
    auto a = front(buf);
    ASSERT_TRUE(a.ok);
    std::vector<std::size_t> sizes;
    auto body = whole_body(buf, *a, 4, &sizes);
    ASSERT_TRUE(body.ok);
    EXPECT_EQ(*body, "hello world");
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 3}));

    auto b = front(buf);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b->target, "/b");
    body = whole_body(buf, *b, 65536);
    ASSERT_TRUE(body.ok) << body.error.message;
    EXPECT_EQ(*body, "hello world");

    auto next = front(buf);
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next->target, "/c");
    EXPECT_TRUE(http_body_plan(buf, *next).done) << "no Content-Length: no body";
}

TEST(FrontDoor, ChunkSizes) {
    struct Row {
        std::string chunks;
        bool ok;
        const char* body;
        const char* error;
    } rows[] = {
        {"zz\r\n\r\n", true, "", ""},  // no hex digits: the last chunk
        {"-5\r\nhello\r\n", false, "", "malformed chunk size"},
        {"0X3\r\nabc\r\n0\r\n\r\n", true, "abc", ""},
        {"3\r\nabcXY\r\n0\r\n\r\n", true, "abc", ""},  // the chunk's end line is not examined
        // The size line's limit holds only while no line end has come.
        {std::string(300, '1') + "\r\n", false, "", "line too long"},
        {std::string(69, '1') + "\r\n", false, "", "connection closed mid-chunk"},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + row.chunks));
        HttpReadBuffer buf(c);
        auto head = front(buf);
        ASSERT_TRUE(head.ok);
        auto body = whole_body(buf, *head, 65536);
        ASSERT_EQ(body.ok, row.ok) << row.chunks;
        if (row.ok) EXPECT_EQ(*body, row.body);
        else EXPECT_EQ(body.error.message, row.error);
    }
}

TEST(FrontDoor, FailuresByKindAndMessage) {
    using namespace ovex::error_kind;
    struct Row {
        std::vector<Step> steps;
        bool body;  // the failure comes while reading the body
        ovex::ErrorKind kind;
        const char* message;
    } rows[] = {
        {{}, false, busy, "timed out reading request headers"},
        {{{""}}, false, not_found, "peer closed before sending a request"},
        {{{"GET / HT"}, {""}}, false, io_error, "connection closed mid-headers"},
        {{{"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a')}}, false, invalid, "request header block too large"},
        {{{"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"}}, true, busy, "timed out reading request body"},
        {{{"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"}, {""}}, true, io_error, "connection closed mid-body"},
        {{{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"}}, true, busy, "timed out reading chunk data"},
        {{{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"}, {""}}, true, io_error,
         "connection closed mid-chunk"},
        {{{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9"}}, true, busy, "timed out reading a line"},
        {{{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9"}, {""}}, true, io_error,
         "connection closed mid-line"},
    };
    for (Row& row : rows) {
        Scripted c(row.steps);
        HttpReadBuffer buf(c);
        auto head = front(buf);
        ovex::Error e;
        if (!row.body) {
            ASSERT_FALSE(head.ok) << row.message;
            e = head.error;
        } else {
            ASSERT_TRUE(head.ok) << row.message;
            auto body = whole_body(buf, *head, 65536);
            ASSERT_FALSE(body.ok) << row.message;
            e = body.error;
        }
        EXPECT_EQ(e.kind, row.kind) << row.message;
        EXPECT_EQ(e.message, row.message);
    }
}

// Every byte of a chunked body is held to its pace, the size lines,
// extensions and trailer as much as the data: a line trickled a byte at a
// time is given up once the slack is spent, however short each wait, while
// whole chunks at a slow link's pace, or after a pause inside the slack,
// are read to the end.
TEST(FrontDoor, AChunkedBodyIsHeldToItsPaceToTheLastByte) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto after = [&](const std::string& first, std::vector<Step> rest) {
        rest.insert(rest.begin(), Step{head + first});
        return rest;
    };
    const auto every = [](const std::string& piece, int count, int gap_ms, const std::string& last) {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) steps.push_back({piece, gap_ms});
        steps.push_back({last, gap_ms});
        return steps;
    };
    const std::string chunk = "1000\r\n" + std::string(4096, 'b') + "\r\n";
    struct Row {
        const char* what;
        std::vector<Step> steps;
        bool ok;
        std::int64_t earliest, latest;  // the clock when the read ended
        std::size_t body;
    } rows[] = {
        {"a size line trickled", after("", trickled(std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", 4000)), false,
         30000, 30000, 0},
        {"an extension trickled", after("5;", trickled("name=value\r\nhello\r\n0\r\n\r\n", 4000)), false, 30000,
         30000, 0},
        {"a trailer line trickled", after("5\r\nhello\r\n0\r\n", trickled("X-Sum: 12345678\r\n\r\n", 4000)), false,
         30000, 30100, 0},
        {"trailer lines coming whole, slowly", after("0\r\n", every("X: 1\r\n", 90, 4000, "\r\n")), false, 30000,
         32000, 0},
        {"chunks between pauses below the pace", after("", every("1\r\nb\r\n", 20, 4000, "0\r\n\r\n")), false,
         30000, 31000, 0},
        {"4 KiB chunks 5 s apart", after("", every(chunk, 12, 5000, "0\r\n\r\n")), true, 65000, 65000, 12 * 4096},
        {"4 KiB chunks at a slow link's pace", after("", every(chunk, 100, 500, "0\r\n\r\n")), true, 50500, 50500,
         100 * 4096},
        {"a pause inside the slack", after("5\r\nhello\r\n", {{"0\r\nX: 1\r\n\r\n", 25000}}), true, 25000, 25000,
         5},
    };
    for (Row& row : rows) {
        Scripted c(row.steps);
        HttpReadBuffer buf(c);
        auto h = front(buf);
        ASSERT_TRUE(h.ok) << row.what;
        ServeTimes times;
        times.body_ms = 30000;
        times.body_min_rate = 500;
        times.clock = [&c] { return c.now; };
        HttpBodyPlan plan = http_body_plan(buf, *h, times);
        std::size_t body = 0;
        ovex::Error failed;
        bool ok = true;
        while (ok && !plan.done) {
            auto got = read_http_body(plan, 65536, 30000);
            if (!got.ok) {
                ok = false;
                failed = got.error;
            } else {
                body += got->size();
            }
        }
        EXPECT_EQ(ok, row.ok) << row.what << ": " << failed.message;
        EXPECT_GE(c.now, row.earliest) << row.what;
        EXPECT_LE(c.now, row.latest) << row.what;
        if (row.ok) {
            EXPECT_EQ(body, row.body) << row.what;
        } else {
            EXPECT_EQ(failed.kind, ovex::error_kind::busy) << row.what;
            EXPECT_EQ(failed.message, "the body fell behind its pace") << row.what;
        }
    }
}

// The trailer is dropped, so it is bounded as a head is: in bytes and in lines.
TEST(FrontDoor, TrailersAreBoundedInBytesAndLines) {
    const auto lines = [](int n, const std::string& line) {
        std::string t;
        for (int i = 0; i < n; ++i) t += line;
        return t;
    };
    struct Row {
        const char* what;
        std::string trailer;
        bool ok;
    } rows[] = {
        {"100 short lines", lines(100, "X: 1\r\n"), true},
        {"101 short lines", lines(101, "X: 1\r\n"), false},
        {"4 KiB in two lines", lines(2, "X: " + std::string(2043, 'a') + "\r\n"), true},
        {"past 4 KiB in two lines", lines(2, "X: " + std::string(2044, 'a') + "\r\n"), false},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" +
                                  row.trailer + "\r\n"));
        HttpReadBuffer buf(c);
        auto head = front(buf);
        ASSERT_TRUE(head.ok);
        auto body = whole_body(buf, *head, 65536);
        EXPECT_EQ(body.ok, row.ok) << row.what;
        if (!row.ok) {
            EXPECT_EQ(body.error.kind, ovex::error_kind::invalid) << row.what;
            EXPECT_EQ(body.error.message, "trailer section too large") << row.what;
        }
    }
}

TEST(FrontDoor, ATrickleWithinTheTimeOutIsNotCut) {
    // One byte every 29 seconds under a 30 s time-out: each wait is its own.
    const std::string wire = "GET / HTTP/1.1\r\n\r\n";
    std::vector<Step> steps;
    for (char ch : wire) steps.push_back({std::string(1, ch), 29000});
    Scripted c(steps);
    HttpReadBuffer buf(c);
    auto r = front(buf);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->target, "/");
}

TEST(FrontDoor, SmallTextOperations) {
    EXPECT_TRUE(contains_nocase("Keep-ALIVE", "keep-alive"));
    EXPECT_FALSE(contains_nocase("kee", "keep"));
    EXPECT_EQ(trim_http_space(" \t a b \t"), "a b");
    struct Row {
        const char* text;
        int base;
        std::int64_t value;
    } rows[] = {{" \r\n+42x", 10, 42}, {"-17", 10, -17}, {"0x1F", 16, 31}, {"ff", 16, 255}, {"", 10, 0},
                {"x", 16, 0},          {"99999999999999999999", 10, INT64_MAX}};
    for (const Row& row : rows) EXPECT_EQ(parse_int_prefix(row.text, row.base), row.value) << row.text;
}

TEST(FrontDoor, SharedHeaderLookupAndLowering) {
    const HttpHeaders headers = {{"Host", "a"}, {"ORIGIN", "http://a"}, {"origin", "second"}, {"X-Empty", ""}};
    ASSERT_NE(find_header(headers, "origin"), nullptr);
    EXPECT_EQ(*find_header(headers, "Origin"), "http://a") << "the first of that name, any case";
    ASSERT_NE(find_header(headers, "x-empty"), nullptr);
    EXPECT_EQ(*find_header(headers, "x-empty"), "");
    EXPECT_EQ(find_header(headers, "hos"), nullptr) << "whole names only";
    EXPECT_EQ(find_header({}, "host"), nullptr);
    EXPECT_EQ(lower_ascii("Content-LENGTH: \xC3\x89Z"), "content-length: \xC3\x89z") << "bytes past ASCII kept";
}

}  // namespace
