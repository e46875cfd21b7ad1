// One exchange against the loopback peer: framings, limits, status lines,
// the request head, refused heads and the idle pool.
#include <gtest/gtest.h>

#include <memory>

#include "net/channel/cookies.h"
#include "net/channel/exchange.h"
#include "net/http_peer.h"

using namespace ovex;
using namespace ovex::channel;
using velth_test::HttpPeer;

namespace {

// Sends real HTTP requests to a local peer and checks what http_exchange makes of the bytes that
// come back. Most tests write out a raw response, have the peer play it back, and compare the
// parsed status, headers and body, or the exact error kind and message. The peer is started once
// and shared by all the tests of the fixture; the two ExchangeHead tests need none, as they look
// at the request's text or at a refusal made before connecting. Exact message text is part of the
// checks, so rewording an error breaks them. The idle connection pool outlives a single exchange,
// so the test that looks into it empties it first.
class Exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = std::make_unique<HttpPeer>(); }
    static void TearDownTestSuite() { peer.reset(); }
    // Runs before each test, since request() reads the peer's port through the pointer and the
    // peer must be there by then.
    void SetUp() override { VELTH_REQUIRE_PEER(peer); }

    // The defaults for a request to the peer. keep_alive is left alone, which sends Connection:
    // close, so a test that wants a connection reused sets it itself. The 10 s time-out is far
    // above what an answering peer needs; tests that wait for a time-out lower it.
    static HttpRequest request(const std::string& path, const char* method = "GET") {
        HttpRequest req;
        req.method = method;
        req.endpoint.host = "127.0.0.1";
        req.endpoint.port = static_cast<std::uint16_t>(peer->port());
        req.endpoint.path = path;
        req.timeout_ms = 10000;
        return req;
    }
    // Runs one exchange whose answer the test dictates. The opts change how the peer delivers the
    // bytes, for instance split=1 for one byte per send or hold=1 to keep the connection open
    // after them. The default max_bytes is 256 MiB, high enough that only the tests that pass a
    // small limit meet it.
    static Result<HttpResponse> fetch(std::string_view response, std::uint64_t max_bytes = 268435456,
                                      const char* method = "GET", std::string_view opts = "") {
        // What canned() returns serves as the request's path, so the peer learns the response from
        // the request itself and needs no setup between cases.
        HttpRequest req = request(HttpPeer::canned(response, opts), method);
        req.max_bytes = max_bytes;
        return http_exchange(req);
    }
    // Inline, so the definition stands in the class. It is set from the start of the suite to its
    // end, and request() must not be called outside that span.
    static inline std::unique_ptr<HttpPeer> peer;
};

// 26 bytes, which is the chunk size 1A in the chunked case below; a hex size read as decimal would
// not give this body.
const std::string k26 = "abcdefghijklmnopqrstuvwxyz";
// 100 bytes in two unlike halves. The chunked cases cut it at 50 (hex 32), so a lost, repeated or
// swapped half shows in the comparison.
const std::string k100 = std::string(50, 'x') + std::string(50, 'y');

// How the end of a body is found: by chunks, by Content-Length, or by the close of the connection
// when neither is given. Content-Length takes its leading digits, so 12abc reads 12 bytes and
// leaves "extra" out, and abc counts as 0. HEAD, 204 and 304 have no body whatever their headers
// say. A body of exactly max_bytes is accepted in each of the three framings.
TEST_F(Exchange, BodyFramings) {
    const struct {
        const char* what;
        std::string response;
        const char* method;
        std::uint64_t max_bytes;
        std::string body;
    } cases[] = {
        {"length with trailing letters", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello world!extra", "GET",
         268435456, "hello world!"},
        {"length without digits", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nignored", "GET", 268435456, ""},
        {"chunked with extensions and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A;name=v\r\n" + k26 +
             "\r\n3\r\nxyz\r\n0\r\nTrailer: t\r\n\r\n",
         "GET", 268435456, k26 + "xyz"},
        {"chunked in any case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         "GET", 268435456, "ab"},
        {"a size line without digits ends the body",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nmore", "GET", 268435456, ""},
        {"to the end of the connection", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nall of\r\nthis", "GET", 268435456,
         "all of\r\nthis"},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD", 268435456, ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nabcde", "GET", 268435456, ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nabcde", "GET", 268435456, ""},
        {"exactly max_bytes by length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + k100, "GET", 100, k100},
        {"exactly max_bytes chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + k100.substr(0, 50) + "\r\n32\r\n" +
             k100.substr(50) + "\r\n0\r\n\r\n",
         "GET", 100, k100},
        {"exactly max_bytes to the end", "HTTP/1.1 200 OK\r\n\r\n" + k100, "GET", 100, k100},
    };
    for (const auto& c : cases) {
        // Sent byte by byte, a line end, a chunk size or the data can be split between two reads,
        // so the parser must give the same body wherever the reads happen to fall.
        for (const char* opts : {"", "split=1"}) {  // whole, then one byte per send
            SCOPED_TRACE(std::string(c.what) + " " + opts);
            auto r = fetch(c.response, c.max_bytes, c.method, opts);
            // Must come before the body is looked at, as a failed result has no response. ASSERT
            // also leaves the whole test, so the cases after a failing one do not run.
            ASSERT_TRUE(r.ok) << r.error.to_text();
            EXPECT_EQ(r->body, c.body);
        }
    }
}

// The counterpart of BodyFramings. The kind tells the cases apart: exhausted for max_bytes and the
// chunk limit, invalid for text that cannot be parsed, io_error for a stream that ends early or a
// header line too long to read. One over is 101 bytes against 100; chunked, that is hex 32 and 33,
// 50 + 51, so the limit holds for the sum of the chunks. Size 4000001 is 64 MiB plus one byte,
// refused although max_bytes is 256 MiB.
TEST_F(Exchange, FailuresAndLimits) {
    const struct {
        const char* what;
        std::string response;
        std::uint64_t max_bytes;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"one over by length", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n" + k100 + "A", 100,
         error_kind::exhausted, "response larger than the accepted limit (100 bytes)"},
        {"one over chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + k100.substr(0, 50) + "\r\n33\r\n" +
             k100.substr(50) + "A\r\n0\r\n\r\n",
         100, error_kind::exhausted, "response larger than the accepted limit (100 bytes)"},
        {"one over to the end", "HTTP/1.1 200 OK\r\n\r\n" + k100 + "A", 100, error_kind::exhausted,
         "response larger than the accepted limit (100 bytes)"},
        {"a chunk over 64 MiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", 268435456,
         error_kind::exhausted, "chunk larger than the accepted limit"},
        {"a header block over max_bytes",
         "HTTP/1.1 200 OK\r\nA: " + std::string(200, 'a') + "\r\nContent-Length: 0\r\n\r\n", 100,
         error_kind::exhausted, "response headers larger than the accepted limit (100 bytes)"},
        {"no status line", "", 268435456, error_kind::io_error, "no status line"},
        {"status line without a space", "garbage\r\n\r\n", 268435456, error_kind::invalid, "malformed status line"},
        {"empty status line", "\r\n\r\n", 268435456, error_kind::invalid, "malformed status line"},
        {"letters in the code", "HTTP/1.1 2x0 OK\r\n\r\n", 268435456, error_kind::invalid, "malformed status code"},
        {"headers cut off", "HTTP/1.1 200 OK\r\nA: b\r\n", 268435456, error_kind::io_error, "headers truncated"},
        {"a header line over 16384 bytes", "HTTP/1.1 200 OK\r\nA: " + std::string(16400, 'a') + "\r\n\r\n",
         268435456, error_kind::io_error, "headers truncated"},
        {"length body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", 268435456,
         error_kind::io_error, "response body truncated"},
        {"chunk size line cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5", 268435456,
         error_kind::io_error, "chunk header truncated"},
        {"chunk data cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n012", 268435456,
         error_kind::io_error, "chunk body truncated"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234",
         268435456, error_kind::io_error, "chunk terminator missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = fetch(c.response, c.max_bytes);
        // The body is printed only when the exchange wrongly succeeded, which is when there is a
        // response to read it from.
        ASSERT_FALSE(r.ok) << "body: " << r->body;
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.message, c.message);
    }
}

TEST_F(Exchange, StatusAndHeaders) {
    // The reason phrase may be missing along with the space before it; the status still parses and
    // the reason is empty.
    auto r = fetch("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->reason, "");

    // One response with several oddities: a doubled space in the reason, a tab and spaces before a
    // value, spaces after it, a line without a colon and a name repeated in another case.
    r = fetch("HTTP/1.0 404 Not  Found\r\nX-Name:\t  spaced value  \r\nno colon here\r\nx-name: second\r\n"
              "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 404u);
    EXPECT_EQ(r->reason, "Not  Found");
    // X-Name, x-name and Content-Length. The line without a colon is dropped without failing the
    // response, and a repeated name stays an entry of its own, in the order received.
    ASSERT_EQ(r->headers.size(), 3u);
    EXPECT_EQ(r->headers[0].first, "X-Name");
    // White space before the value is removed, white space after it is kept.
    EXPECT_EQ(r->headers[0].second, "spaced value  ");
    EXPECT_EQ(r->headers[1].first, "x-name");
    // The lookup ignores case and gives the first match, here the value of X-Name and not
    // "second".
    EXPECT_EQ(r->header("X-NAME"), "spaced value  ");
    // A header that is absent reads as an empty string, so the lookup alone cannot tell it from
    // one sent empty.
    EXPECT_EQ(r->header("missing"), "");
}

// A fixed bound on the head, apart from max_bytes: it fails with io_error and its own message,
// where a head over max_bytes gives exhausted.
TEST_F(Exchange, TheWholeHeadIsBounded) {
    // The head of /heads/N is 38 + 6 N bytes: 43684 lines make 262142 bytes,
    // one line more passes 262144.
    HttpRequest req = request("/heads/43684");
    auto r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    // One more than the number of lines asked for, because the head carries one header besides
    // them.
    EXPECT_EQ(r->headers.size(), 43685u);
    // The first is one line too many, 38 + 6 * 43685 = 262148 bytes. The second asks for a head of
    // about 12 MB and must end with the same refusal.
    for (const char* lines : {"43685", "2000000"}) {
        SCOPED_TRACE(lines);
        req = request(std::string("/heads/") + lines);
        r = http_exchange(req);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, "headers truncated: the response head passes 262144 bytes");
    }
}

// Heads with a 1xx status are read and dropped until a final one comes, and only the final one
// gives the status, headers and body framing. The exception is 101, which is the answer when the
// request asked for an upgrade and is skipped like the others when it did not.
TEST_F(Exchange, InterimResponsesAreSkipped) {
    const struct {
        const char* what;
        std::string response;
        std::uint32_t status;
        std::string body;
    } cases[] = {
        {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        {"103 with its own headers",
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 201 Made\r\nX: 1\r\n\r\nto the end", 201,
         "to the end"},
        {"several, then chunked",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 199 Whatever\r\n\r\n"
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n",
         404, "no"},
        {"101 that nobody asked for",
         "HTTP/1.1 101 Switching\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = fetch(c.response);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->header("Link"), "");  // the interim's headers are not the answer's
    }

    // An upgrade that was asked for is the answer.
    HttpRequest req = request(HttpPeer::canned("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"));
    // The header name is in lower case on purpose: the request counts as asking for an upgrade
    // whatever the case of the name.
    req.headers = {{"upgrade", "x"}, {"Connection", "Upgrade"}};
    auto r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 101u);
    // Here the 101's own headers are kept, unlike those of a skipped interim response.
    EXPECT_EQ(r->header("Upgrade"), "x");

    // Interim heads count against the head's bound: each is 57 bytes, and so
    // is the final head, so 4598 of them fit in 262144 bytes and 4599 do not.
    req = request("/interims/4598");
    r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "done");
    // One interim too many, then a million of them: both stop at the bound with the same message.
    for (const char* n : {"4599", "1000000"}) {
        SCOPED_TRACE(n);
        req = request(std::string("/interims/") + n);
        r = http_exchange(req);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.message, "headers truncated: the response head passes 262144 bytes");
    }
}

// Framing that contradicts itself or cannot be true is refused as invalid instead of being read in
// one of its possible ways. A minus sign is an error, although letters in Content-Length merely
// count as 0. Differing lengths are refused whether they come in two headers or in one list, and
// the message gives them in the order received. A status above 999 is refused also when it would
// not fit in 32 bits, so it cannot wrap round to a plausible code.
TEST_F(Exchange, LyingFraming) {
    const struct {
        const char* what;
        std::string response;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", error_kind::invalid,
         "negative Content-Length: -5"},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello",
         error_kind::invalid, "Content-Length values differ: 2 and 5"},
        {"a list that differs", "HTTP/1.1 200 OK\r\nContent-Length: 5, 2\r\n\r\nhello", error_kind::invalid,
         "Content-Length values differ: 5 and 2"},
        {"a negative second length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: -5\r\n\r\nhello",
         error_kind::invalid, "negative Content-Length: -5"},
        {"a negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
         error_kind::invalid, "negative chunk size"},
        {"a status of four digits", "HTTP/1.1 1000 Big\r\nContent-Length: 0\r\n\r\n", error_kind::invalid,
         "malformed status code: past 999"},
        {"a status past 32 bits", "HTTP/1.1 99999999999 Big\r\nContent-Length: 0\r\n\r\n", error_kind::invalid,
         "malformed status code: past 999"},
        {"an interim and then nothing", "HTTP/1.1 100 Continue\r\n\r\n", error_kind::io_error,
         "no final response after the interim 100"},
        {"an interim and then a lie", "HTTP/1.1 103 Early\r\n\r\nHTTP/1.1 2000 OK\r\n\r\n", error_kind::invalid,
         "malformed status code: past 999"},
        {"a trailer line over 16384 bytes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX: " + std::string(16400, 't') +
             "\r\n\r\n",
         error_kind::io_error, "trailers truncated: a trailer line passes 16384 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = fetch(c.response);
        ASSERT_FALSE(r.ok) << "status " << r->status << " body: " << r->body;
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.message, c.message);
    }

    // Lengths that agree are one length.
    for (const char* heads : {"Content-Length: 5\r\nContent-Length: 5\r\n", "Content-Length: 5, 5\r\n"}) {
        SCOPED_TRACE(heads);
        auto r = fetch(std::string("HTTP/1.1 200 OK\r\n") + heads + "\r\nhello");
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->body, "hello");
    }
}

// Trailers come after the body but share the 262144 bytes of the head, so the room left for them
// shrinks as the head grows. Here 47 + 8 * 32762 = 262143 bytes fit, and the next line would make
// 262151.
TEST_F(Exchange, TrailersCountAgainstTheHeadBound) {
    // The head is 47 bytes and each trailer line 8: 32762 lines fit in
    // 262144 bytes, one more does not; an endless stream stops there too.
    HttpRequest req = request("/trailers/32762");
    auto r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->body, "ab");
    // The larger count stands for a stream that in practice does not end; the exchange must stop
    // at the bound and not read it all.
    for (const char* n : {"32763", "100000000"}) {
        SCOPED_TRACE(n);
        req = request(std::string("/trailers/") + n);
        r = http_exchange(req);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, "trailers truncated: the response head and trailers pass 262144 bytes");
    }
    // A server that stops inside its trailers and stays silent: the read's
    // time-out ends the body.
    req = request(HttpPeer::canned(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n", "hold=1"));
    // The test has to wait this time-out out, so it replaces the 10 s from request(). Silence is
    // no failure at this point, because the chunk of size 0 has already made the body complete.
    req.timeout_ms = 300;
    r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->body, "ab");
}

// A line may hold 16384 bytes, its CR and LF not counted; one byte more is
// refused, and where the message names the bound it is that bound.
TEST_F(Exchange, LinesAtTheirBound) {
    // Ends right after the last chunk's size line, so whatever is appended is read as a trailer.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n";
    // "HTTP/1.1 200 " is 13 bytes, so the filler brings the line to exactly n. The subtraction is
    // unsigned: n must be at least 13 here, and at least 3 in the two builders below.
    const auto status_line = [](std::size_t n) { return "HTTP/1.1 200 " + std::string(n - 13, 'r'); };
    const auto header_line = [](std::size_t n) { return "A: " + std::string(n - 3, 'h'); };
    const auto trailer_line = [](std::size_t n) { return "T: " + std::string(n - 3, 't'); };
    {
        auto r = fetch(status_line(16384) + "\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->reason.size(), 16384u - 13);
        // One byte more, and the line is reported as missing, with the same words as for a
        // connection that sent nothing.
        r = fetch(status_line(16385) + "\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.message, "no status line");
    }
    // A bare LF ends a line as well as CR LF does, and the bound must be the same for both. If the
    // CR were counted, the CR LF round would fail at 16384 bytes.
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        auto r = fetch("HTTP/1.1 200 OK\r\n" + header_line(16384) + end + "Content-Length: 2\r\n\r\nok");
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->header("A").size(), 16384u - 3);
        // A header line that is too long has the same message as a head that was cut off; only the
        // trailer's message below names the bound.
        r = fetch("HTTP/1.1 200 OK\r\n" + header_line(16385) + end + "Content-Length: 2\r\n\r\nok");
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.message, "headers truncated");

        r = fetch(chunked + trailer_line(16384) + end + "\r\n");
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->body, "ab");
        r = fetch(chunked + trailer_line(16385) + end + "\r\n");
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, "trailers truncated: a trailer line passes 16384 bytes");
    }
    // A trailer line of the bound that the connection's end cuts off before
    // its LF is no line too long: the body ends there.
    auto r = fetch(chunked + trailer_line(16384) + "\r");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->body, "ab");
}

// A read that gives up because nothing came for the time-out says so, with
// its milliseconds, wherever in the response it waited; a server that ends
// the stream there keeps the words of a cut response (above), and one that
// is late but within the time-out is answered.
TEST_F(Exchange, AFailedReadOfTheTimeOutSaysSo) {
    const struct {
        const char* what;
        std::string response, opts;
        std::uint32_t timeout_ms;
        const char* message;
    } cases[] = {
        {"a status line 3 s late", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "late=3000&hold=1", 1500,
         "the read time-out (1500 ms) passed before the status line came"},
        {"a body that stalls", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", "hold=1", 1500,
         "the read time-out (1500 ms) passed before the response body was whole"},
        {"a large body that stalls",
         "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(70000, 'b'), "hold=1", 500,
         "the read time-out (500 ms) passed before the response body was whole"},
        {"a head that stalls", "HTTP/1.1 200 OK\r\nA: b\r\n", "hold=1", 500,
         "the read time-out (500 ms) passed before the response head was whole"},
        {"a chunk that stalls", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n012", "hold=1", 500,
         "the read time-out (500 ms) passed before the chunk was whole"},
        {"no chunk after the first", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "hold=1",
         500, "the read time-out (500 ms) passed before the next chunk came"},
        // Only the server's close ends a body without a length: one that
        // stops sending is cut, not whole.
        {"a body to the close that stalls", "HTTP/1.1 200 OK\r\n\r\nfirst half;", "hold=1", 500,
         "the read time-out (500 ms) passed before the server ended the body"},
        {"a body to the close that pauses past the time-out", "HTTP/1.1 200 OK\r\n\r\nfirst half;",
         "then=" + HttpPeer::b64url("second half") + "&pause=4000", 1500,
         "the read time-out (1500 ms) passed before the server ended the body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest req = request(HttpPeer::canned(c.response, c.opts));
        // Each case waits for its own time-out to pass, and the message must repeat this very
        // number.
        req.timeout_ms = c.timeout_ms;
        auto r = http_exchange(req);
        ASSERT_FALSE(r.ok) << "body: " << r->body;
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, c.message);
    }
    // Late by 1 s against a time-out of 4 s: being late is no error in itself. The length of 2
    // completes the body, so holding the connection open afterwards does no harm.
    HttpRequest req = request(HttpPeer::canned("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "late=1000&hold=1"));
    req.timeout_ms = 4000;
    auto r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->body, "ok");
    // A body to the close that pauses within the time-out, then closes, is
    // whole.
    req = request(HttpPeer::canned("HTTP/1.1 200 OK\r\n\r\nfirst half;",
                                   "then=" + HttpPeer::b64url("second half") + "&pause=500"));
    req.timeout_ms = 4000;
    r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 200u);
    // Both parts arrive joined, with nothing lost at the pause. The close that follows is what
    // makes a body without a length whole.
    EXPECT_EQ(r->body, "first half;second half");
}

// What went out, as the peer's echo route gives it back.
std::string sent_head(HttpRequest req) {
    auto r = http_exchange(req);
    EXPECT_TRUE(r.ok) << r.error.to_text();
    return r.ok ? r->body : std::string();
}

// Compares the whole request, so the order of the lines is fixed too: Host and Connection first,
// then what the exchange adds, and the caller's headers as given. A Host from the caller does not
// replace the exchange's own; both are sent.
TEST_F(Exchange, RequestHead) {
    HttpRequest req = request("/echo/a?b=1", "DELETE");
    req.headers = {{"X-One", "1"}, {"Host", "again"}};
    EXPECT_EQ(sent_head(req), "DELETE /echo/a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->port()) +
                                  "\r\nConnection: close\r\nX-One: 1\r\nHost: again\r\n\r\n");

    req = request("/echo", "POST");
    req.body = "xyz";
    // Changes the Connection line to keep-alive, and allows the connection to be pooled after the
    // answer.
    req.keep_alive = true;
    req.endpoint.user = "u";
    // Basic credentials are the base64 of user, colon and password, here u:p:w. The colon inside
    // the password needs no escape, because the first colon ends the user name.
    req.endpoint.password = "p:w";
    EXPECT_EQ(sent_head(req), "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->port()) +
                                  "\r\nConnection: keep-alive\r\nAuthorization: Basic dTpwOnc=\r\n"
                                  "Content-Length: 3\r\n\r\nxyz");
}

// The port is left out only when it is the default of the scheme in use: 443 is dropped with TLS
// and kept without it. request_head() builds the text without connecting, so no peer is needed.
TEST(ExchangeHead, HostCarriesTheNonDefaultPort) {
    const struct {
        bool tls;
        std::uint16_t port;
        const char* host_line;
    } cases[] = {{false, 80, "\r\nHost: h\r\n"},
                 {false, 443, "\r\nHost: h:443\r\n"},
                 {true, 443, "\r\nHost: h\r\n"},
                 {true, 8443, "\r\nHost: h:8443\r\n"}};
    for (const auto& c : cases) {
        HttpRequest req;
        // Moved in: GCC 12 at -O3 warns of an overlap (falsely) when the
        // literal is assigned here.
        req.endpoint.host = std::string(1, 'h');
        req.endpoint.tls = c.tls;
        req.endpoint.port = c.port;
        auto head = request_head(req);
        ASSERT_TRUE(head.ok);
        // The line breaks on both sides of the expected text make it match a whole line; without
        // the last one, "Host: h" would also be found in "Host: h:443".
        EXPECT_NE(head->find(c.host_line), std::string::npos) << *head;
        EXPECT_EQ(head->find("Content-Length"), std::string::npos);  // an empty body sends none
    }
}

// A line break in the path, the method or a header would let a value add lines of its own to the
// request, so these are refused as invalid before anything is sent. The path may hold no control
// character at all, a tab included. For a header name with a break in it, the message quotes just
// the part before the break.
TEST(ExchangeHead, RefusesLineBreaksBeforeConnecting) {
    const struct {
        const char* what;
        std::string path;
        std::string method;
        HeaderList headers;
        const char* message;
    } cases[] = {
        {"CR LF in the path", "/a\r\nX: y", "GET", {}, "the url holds a control character"},
        {"a tab in the path", "/a\tb", "GET", {}, "the url holds a control character"},
        {"LF in a header value", "/", "GET", {{"X-A", "1\nX-B: 2"}}, "the header \"X-A\" holds a line break"},
        {"CR in a header name", "/", "GET", {{"X-A\r\nX-B", "2"}}, "the header \"X-A\" holds a line break"},
        {"a space in the method", "/", "GET / HTTP/1.1\r\n", {}, "the method is not a single word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest req;
        req.endpoint.host = "127.0.0.1";
        // The exchange must not get as far as this port: an attempt to connect would end with
        // another message than the one expected here.
        req.endpoint.port = 1;
        req.endpoint.path = c.path;
        req.method = c.method;
        req.headers = c.headers;
        auto r = http_exchange(req);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, error_kind::invalid);
        EXPECT_EQ(r.error.message, c.message);
    }
    // An https request with no host set is refused, as the message says, for want of a trust store
    // and randomness. The name "h" never has to resolve.
    HttpRequest tls;
    tls.endpoint.tls = true;
    tls.endpoint.host = "h";
    auto r = http_exchange(tls);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.message,
              "an https request needs the machine's host boundary (for its trust store and its randomness); this "
              "caller gave none");
}

TEST_F(Exchange, CookieJarAndOwnCookieHeader) {
    // The jar belongs to the caller and a request only points to it, so it must outlive the
    // exchanges that use it. request() starts afresh each time, which is why the pointer is set
    // again for every request.
    CookieJar jar;
    HttpRequest req = request(HttpPeer::canned("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\n\r\n"));
    req.cookie_jar = &jar;
    ASSERT_TRUE(http_exchange(req).ok);
    ASSERT_EQ(jar.cookies.size(), 1u);

    req = request("/echo");
    req.cookie_jar = &jar;
    // Path=/ makes the cookie valid for /echo as well. The line breaks around the text show that
    // it is a complete header line.
    EXPECT_NE(sent_head(req).find("\r\nCookie: a=1\r\n"), std::string::npos);

    // The caller's own cookie header keeps the jar's out; the jar still learns.
    req = request(HttpPeer::canned("HTTP/1.1 200 OK\r\nSet-Cookie: b=2; Path=/\r\nContent-Length: 0\r\n\r\n"));
    req.cookie_jar = &jar;
    // In capitals here and in lower case further down, since the caller's cookie header must be
    // recognised in any case.
    req.headers = {{"COOKIE", "mine=1"}};
    ASSERT_TRUE(http_exchange(req).ok);
    // The b cookie was stored although the jar's cookies were not sent with that request: sending
    // and learning are separate.
    EXPECT_EQ(jar.cookies.size(), 2u);
    req = request("/echo");
    req.cookie_jar = &jar;
    req.headers = {{"cookie", "mine=1"}};
    const std::string head = sent_head(req);
    EXPECT_EQ(head.find("a=1"), std::string::npos);
    // The caller's header goes out as it was written, name in lower case included.
    EXPECT_NE(head.find("\r\ncookie: mine=1\r\n"), std::string::npos);

    // A failed exchange leaves the jar alone.
    req = request(HttpPeer::canned("HTTP/1.1 200 OK\r\nSet-Cookie: c=3; Path=/\r\nContent-Length: 9\r\n\r\nshort"));
    req.cookie_jar = &jar;
    EXPECT_FALSE(http_exchange(req).ok);
    EXPECT_EQ(jar.cookies.size(), 2u);
}

// A connection goes back to the pool only if the next response on it can be told apart: HTTP/1.1,
// no Connection: close in any case, a body that ends before the connection does, and no bytes left
// over. Leftover bytes such as EXTRA would otherwise be taken for the start of the next answer.
// The request sets keep_alive in each case, so the response alone decides.
TEST_F(Exchange, IdlePool) {
    // Must be the same text the exchange builds for these requests. With a different key the pool
    // would look empty, and the one case that expects a connection would fail.
    const std::string key = "http://127.0.0.1:" + std::to_string(peer->port()) + "|";
    // Takes connections until none is left and drops each at once, so that nothing an earlier test
    // pooled under this key is mistaken for this test's own.
    while (take_idle_connection(key)) {
    }
    const struct {
        std::string response;
        bool pooled;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\n\r\nto the end", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false},  // bytes left unread
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        HttpRequest req = request(HttpPeer::canned(c.response));
        req.keep_alive = true;
        auto r = http_exchange(req);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        auto pooled = take_idle_connection(key);
        EXPECT_EQ(pooled != nullptr, c.pooled);
        // Looking into the pool took the connection out, so it is put back for the next request to
        // find.
        if (pooled) keep_idle_connection(key, std::move(pooled));
        // The peer closed its end: the pooled connection fails on reuse and
        // is replaced without an error.
        HttpRequest again = request("/echo");
        // Needed for the request to use a pooled connection; in the first case it meets the one
        // whose far end is closed.
        again.keep_alive = true;
        auto second = http_exchange(again);
        ASSERT_TRUE(second.ok) << second.error.to_text();
        // The 10 characters "GET /echo " show that the echo route answered this request, and that
        // nothing left from the canned response was read in its place.
        EXPECT_EQ(second->body.compare(0, 10, "GET /echo "), 0);
        // The second exchange may have pooled its own connection, which would spoil the check of
        // the next case.
        while (take_idle_connection(key)) {
        }
    }
}

}  // namespace
