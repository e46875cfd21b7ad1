// The request reader against a scripted connection: each step of the
// script is what one receive gives (bytes, a time-out, or the end), and a
// step may arrive only after a delay, which a receive with a shorter
// time-out sees as silence. Delays pass on the connection's own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ui/web/request_reader.h"

using namespace ovex::userland::velth;
using ovex::hal::MutableByteSpan;

namespace {

// One arrival in the script. The delay counts from the moment the step before it was used up, not
// from the start of the read, so gaps add up: three steps of 1,000 ms each end at 3,000 ms.
struct Step {
    std::string bytes;  // empty: the peer ends the stream
    int delay_ms = 0;
};

class Scripted final : public ovex::hal::Connection {
  public:
    explicit Scripted(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
    // Kept apart from the script, so a test can compare all that the reader sent, such as the 100
    // Continue line, with what it should have sent.
    bool write_all(ovex::hal::ByteSpan bytes) override {
        written.append(reinterpret_cast<const char*>(bytes.data), bytes.size);
        return true;
    }
    std::string written;  // what the reader sent back
    // Always fails, so a request can be read here only through read_some, where the delays and the
    // clock are kept.
    bool read_exact(MutableByteSpan, int) override { return false; }
    std::string description() const override { return "scripted"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    // Gives 0 both for a time-out and for the end of the stream. The caller has to ask is_open()
    // to tell them apart, because only the end clears open_.
    int read_some(MutableByteSpan out, int timeout_ms) override {
        ++reads;
        if (!open_) return 0;
        // The clock stands still here, so a script that has run out brings no deadline nearer.
        if (steps_.empty()) return 0;  // silence: a time-out
        Step& s = steps_.front();
        // The wait is taken off the step's delay, so several short waits add up to one long one.
        // With 60,000 ms to go and a time-out of 30,000, the call gives 0, moves the clock to
        // 30,000 and leaves 30,000 for the next call. A delay equal to the time-out still
        // delivers, and a negative time-out waits for as long as the step needs.
        if (timeout_ms >= 0 && s.delay_ms > timeout_ms) {
            s.delay_ms -= timeout_ms;
            now += timeout_ms;
            return 0;
        }
        // Time passes before the step is looked at, so an end with a delay of 100 also moves the
        // clock by 100.
        now += s.delay_ms;
        // The step stays in the queue, but with open_ cleared each later call returns before it
        // gets this far.
        if (s.bytes.empty()) {
            open_ = false;
            return 0;
        }
        // A receive never joins two steps: it gives at most one step's bytes, and fewer when the
        // caller's buffer is smaller. That is what lets a test decide where a line is cut.
        const std::size_t n = std::min(out.size, s.bytes.size());
        std::memcpy(out.data, s.bytes.data(), n);
        s.bytes.erase(0, n);
        // What is left of the step has already arrived, so the next receive gets it without a
        // second wait.
        s.delay_ms = 0;
        // A step that has been read to its end must go at once. Left in place with no bytes, it
        // would look like the end of the stream on the next call.
        if (s.bytes.empty()) steps_.pop_front();
        return static_cast<int>(n);
    }
    // Counts the calls that give nothing too, so a test can show that no further receive was even
    // tried.
    int reads = 0;
    // Public because times_of hands it to the reader as its clock, and the tests compare it with
    // the moment a read should have ended.
    std::int64_t now = 0;  // milliseconds passed

  private:
    std::deque<Step> steps_;
    bool open_ = true;
};

// The end comes right after the bytes, with no delay. A reader that waits for more than `s` holds
// therefore sees a closed peer and not a time-out.
std::vector<Step> bytes_then_end(const std::string& s) { return {{s}, {""}}; }


// ---------------------------------------------------------------- serve

struct ServeRead {
    // What one read gave, for tests that need no status. `head` comes without the blank line that
    // closes it.
    bool ok;
    bool too_large;
    std::string head, body;
};

// Runs with the default times, no gate and the default body limit.
ServeRead serve(const std::string& wire) {
    Scripted c(bytes_then_end(wire));
    ServeRead r{};
    r.ok = read_request(c, r.head, r.body, r.too_large);
    return r;
}

// Reads a request given as `steps`: taken where `status` is 0, else refused
// with that status, and never counted too large.
void expect_status(std::vector<Step> steps, std::int32_t want, const std::string& what) {
    // Most callers here pass a script with or without an end; one without an end shows that the
    // refusal came from the bytes alone.
    Scripted c(std::move(steps));
    std::string h, b;
    bool too_large = false;
    // Starts at a value that is no answer, so a reader that forgot to set the status would fail
    // the rows that want 0 as well.
    std::int32_t status = -1;
    EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, &status), want == 0) << what;
    EXPECT_EQ(status, want) << what;
    EXPECT_FALSE(too_large) << what;
}

TEST(ServeReader, BodiesByContentLength) {
    // Bytes after the blank line are no part of a request without a length, and they must not turn
    // up in its body.
    ServeRead r = serve("GET /a HTTP/1.1\r\nHost: x\r\n\r\nleftover");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.head, "GET /a HTTP/1.1\r\nHost: x");
    EXPECT_EQ(r.body, "") << "no Content-Length, no body";

    // The field's name is in capitals, its value has blanks before it, and 15 bytes follow the
    // head. The body is the first 5 of them.
    r = serve("POST / HTTP/1.1\r\nCONTENT-LENGTH:   5\r\n\r\nhello, and more");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "hello");

}

// A length that cannot be read leaves the body's end unknown: answered 400,
// never taken as no body, a negative one too. One too large for any number
// is a length past the limit.
TEST(ServeReader, UnreadableLengthsAreRefused) {
    // A list such as "5, 5" is read because its members agree. The last row is the odd one: the
    // read fails with status 0 and sets too_large instead, so a caller has to look at both before
    // it picks an answer.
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
        {"0x5", false, 400, false, ""},         {"-1", false, 400, false, ""},
        {"5, abc", false, 400, false, ""},      {"99999999999999999999999", false, 0, true, ""},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(std::string("POST / HTTP/1.1\r\nContent-Length: ") + row.value + "\r\n\r\nhello"));
        std::string h, b;
        bool too_large = false;
        std::int32_t status = -1;
        EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, &status), row.ok) << row.value;
        EXPECT_EQ(status, row.status) << row.value;
        EXPECT_EQ(too_large, row.too_large) << row.value;
        // After a refusal the body is left unchecked; its content means something only when the
        // read succeeded.
        if (row.ok) {
            EXPECT_EQ(b, row.body) << row.value;
        }
    }
}

// The limit is 1 MiB, 1,048,576 bytes: a length of just that is read, one byte more is refused.
TEST(ServeReader, BodyLimitIsCheckedBeforeTheBody) {
    for (std::uint64_t length : {1048576ull, 1048577ull}) {
        const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        std::vector<Step> steps = {{head}};
        // The larger length gets no body in its script. The single receive counted below is the
        // one that brought the head, so the length field alone decided.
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

// A head that asks for 100 Continue is sent it when its body is wanted and
// none of it has come, before the reader waits for it; never when the body
// is refused (past the limit, no place at the gate), not there, already
// begun, or the client is HTTP/1.0.
TEST(ServeReader, AHeadThatAsksToContinueIsSentItOnceItsBodyIsWanted) {
    // Left open, without the closing blank line, so each row can add its own framing field. The
    // capital C in the value checks that it is matched in any case.
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\n";
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    struct Row {
        const char* what;
        std::vector<Step> steps;
        bool sent;
        bool read;
        // Places at the gate for this row. Only the row that sets 0 finds none free, and it must
        // get neither the 100 Continue nor a body.
        int gate_most = 4;
    } rows[] = {
        {"a length", {{post + "Content-Length: 5\r\n\r\n"}, {"hello"}}, true, true},
        {"chunks", {{post + "Transfer-Encoding: chunked\r\n\r\n"}, {"5\r\nhello\r\n0\r\n\r\n"}}, true, true},
        {"a body begun", {{post + "Content-Length: 5\r\n\r\nhe"}, {"llo"}}, false, true},
        {"a body all here", {{post + "Content-Length: 5\r\n\r\nhello"}}, false, true},
        {"no body", {{post + "\r\n"}}, false, true},
        {"past the limit", {{post + "Content-Length: 2000000\r\n\r\n"}}, false, false},
        {"no place at the gate", {{post + "Content-Length: 5\r\n\r\n"}, {"hello"}}, false, false, 0},
        {"an HTTP/1.0 client",
         {{"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"}, {"hello"}}, false, true},
    };
    for (Row& row : rows) {
        // These scripts have no end step, so a row that is read succeeds on its bytes alone,
        // without the peer closing.
        Scripted c(row.steps);
        BodyGate gate;
        gate.most = row.gate_most;
        std::string h, b;
        bool too_large = false, refused = false;
        EXPECT_EQ(read_request(c, h, b, too_large, {}, &gate, &refused), row.read) << row.what;
        // The whole output is compared, so a 100 Continue sent twice, or any other byte the reader
        // wrote, would fail the row.
        EXPECT_EQ(c.written, row.sent ? kContinue : "") << row.what;
        if (row.read) {
            // The row with an empty body is picked out by its text, so a change to that row's
            // `what` has to be made here too.
            EXPECT_EQ(b, std::string(row.what) == "no body" ? "" : "hello") << row.what;
        }
    }
}

// A head past the limit is refused with the status that names what grew:
// 414 for a request line, 431 for fields, as soon as the limit is passed; a
// head of just the limit is read.
TEST(ServeReader, HugeHeadsAreRefusedByWhatGrew) {
    const std::string fields = "GET / HTTP/1.1\r\nX: ";
    // The 4 bytes taken off are the CRLF CRLF that ends the head, so the whole comes to
    // kServeHeadLimit bytes with the blank line counted. The row one byte past the limit is this
    // same text with a single "a" put in.
    const std::string at_limit = fields + std::string(kServeHeadLimit - fields.size() - 4, 'a') + "\r\n\r\n";
    struct Row {
        const char* what;
        std::string wire;
        std::int32_t status;
    } rows[] = {
        {"a 70,000-byte target", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"a 65,536-byte value", fields + std::string(65536, 'a') + "\r\n\r\n", 431},
        {"a value that never ends", fields + std::string(70000, 'a'), 431},
        {"a head one byte past the limit", fields + "a" + at_limit.substr(fields.size()), 431},
        {"a head of just the limit", at_limit, 0},
    };
    // No end: a refusal must not wait for one.
    for (const Row& row : rows) expect_status({{row.wire}}, row.status, row.what);
}

// Times on the scripted connection's clock.
ServeTimes times_of(Scripted& c, std::int64_t head_ms, std::int64_t body_ms = -1, std::int64_t rate = 500) {
    // `c` is held by reference in the clock, so it has to outlive the read. Below, -1 for head_ms
    // means no deadline for the head, body_ms is the slack a body starts with, and a rate of 500
    // bytes a second makes each byte worth 2 ms.
    ServeTimes t;
    t.head_ms = head_ms;
    t.body_ms = body_ms;
    t.body_min_rate = rate;
    t.clock = [&c] { return c.now; };
    return t;
}

// One byte at a time, each `gap_ms` after the one before.
std::vector<Step> trickled(const std::string& s, int gap_ms) {
    // The first byte waits for the gap as well, so n bytes end at n * gap_ms: the 18 bytes of a
    // short GET at 500 ms each are complete at 9,000.
    std::vector<Step> steps;
    for (char ch : s) steps.push_back({std::string(1, ch), gap_ms});
    return steps;
}

// `bytes` after `head`, in pieces of `piece` bytes each `gap_ms` after the last.
std::vector<Step> paced(const std::string& head, std::size_t bytes, std::size_t piece, int gap_ms) {
    std::vector<Step> steps = {{head}};
    // The last piece may be short but takes a full gap. 400,000 bytes in pieces of 4,096 make 98
    // pieces, and at 500 ms each the last one comes at 49,000 ms.
    for (std::size_t sent = 0; sent < bytes; sent += piece)
        steps.push_back({std::string(std::min(piece, bytes - sent), 'b'), gap_ms});
    return steps;
}

std::string length_head(std::size_t n) { return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n"; }

// The head has one fixed deadline that no arriving byte moves; the body has a limit that moves on
// with each byte. The statuses differ as well: a head that runs out of time ends with 0, a body
// with 408.
TEST(ServeReader, OneDeadlineForTheHeadAndAPaceForTheBody) {
    const std::string get = "GET / HTTP/1.1\r\n\r\n";  // 18 bytes
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::int64_t head_ms, body_ms;
        bool ok;
        // Checked to the millisecond. In the trickled body, 20 bytes have come by 20,000 ms and
        // have moved the limit to 20,000 + 20 * 2 = 20,040. The next byte is due at 21,000, so the
        // read gives up at 20,040.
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
             // The first 2,000 bytes are in by 200 ms and the rest comes at 200 + 9,900 = 10,100.
             // That is past the 10,000 ms of slack counted from the start, so the row fails if the
             // slack is treated as one deadline for the whole body.
             std::vector<Step> s = paced(length_head(4000), 2000, 1000, 100);
             s.push_back({std::string(2000, 'b'), 9900});
             return s;
         }(), 10000, 10000, true, 10100, 0},
        {"a body that stops, however much came before", [] {
             // These 100,000 bytes arrive at once and would be worth 200,000 ms at 2 ms each, yet
             // the read must end at 10,000. Time earned by a fast start is not saved up beyond the
             // slack.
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
        // The clock moves by the time-out the reader asked for, so where a row gives up, an exact
        // match also shows that it did not ask to wait past its limit.
        EXPECT_EQ(c.now, row.ended_by) << row.what;
        EXPECT_EQ(status, row.status) << row.what;
        EXPECT_FALSE(too_large) << row.what;
    }
}

// A chunked upload is read whole, never handed on as an empty body; framing
// that leaves the body's end in doubt is answered, not guessed at.
TEST(ServeReader, ChunkedBodiesAndFramingInDoubt) {
    // Status 0 with ok false has two meanings here: the peer closed before the body was complete,
    // or, with too_large set, the body was past its limit. In the row on that limit, hex 100000 is
    // 1,048,576 bytes, which just fits, and the one-byte chunk after it does not.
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
             // 101 lines of 6 bytes are 606 bytes, far below the trailer's limit in bytes, so only
             // the number of lines can refuse this one.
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
        // An end follows each wire, so a reader that waited for a missing CR would meet the closed
        // peer and report 0, as in the row that ends before its last chunk. The 400 wanted for
        // bare LFs shows that it stopped at the line itself.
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
        // The size "a" is hex for 10, one for each digit of the data. Five bytes have come by
        // 5,000 ms and move the limit to 5,000 + 5 * 2 = 5,010; the sixth is due at 6,000.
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
        // Each piece is 4,104 bytes with its framing, worth about 8 s at 500 bytes a second, and
        // comes after half a second, so the pace is kept easily. Hex 1000 is 4,096, hence the
        // 409,600 bytes in the end.
        for (int i = 0; i < 100; ++i) steps.push_back({"1000\r\n" + std::string(4096, 'b') + "\r\n", 500});
        steps.push_back({"0\r\n\r\n", 500});
        Scripted c(steps);
        std::string h, b;
        bool too_large = false;
        EXPECT_TRUE(read_request(c, h, b, too_large, times_of(c, 10000, 10000)));
        EXPECT_EQ(b.size(), 409600u);
    }
    BodyGate gate;
    // No request may wait for body bytes, which splits the two cases below: one needs no wait and
    // is read, the other has to wait and is turned away.
    gate.most = 0;
    {
        Scripted c(bytes_then_end(head + "5\r\nhello\r\n0\r\n\r\n"));
        std::string h, b;
        bool too_large = false, refused = false;
        EXPECT_TRUE(read_request(c, h, b, too_large, {}, &gate, &refused)) << "all here: no place needed";
        EXPECT_EQ(b, "hello");
    }
    {
        // The first receive holds 3 of the chunk's 5 bytes, so the reader would have to wait for
        // the rest.
        Scripted c({{head + "5\r\nhel"}, {"lo\r\n0\r\n\r\n"}});
        std::string h, b;
        bool too_large = false, refused = false;
        EXPECT_FALSE(read_request(c, h, b, too_large, {}, &gate, &refused));
        EXPECT_TRUE(refused) << "a body still to come with every place taken";
    }
    // A place that was counted but not given back would show here, and would be lost to later
    // requests that share the gate.
    EXPECT_EQ(gate.reading.load(), 0);
}

TEST(ServeReader, HeaderValues) {
    // The text has the form read_request hands back, with no blank line at its end. The rows fix
    // what header_value does: it drops spaces before the value but keeps a tab there and the
    // blanks after it, takes the first of two equal names, and gives an empty text for a name that
    // is not there.
    const std::string head = "GET / HTTP/1.1\r\nAccept:  text/html  \r\nX-Tab:\tv\r\ncookie: a=1\r\nCookie: b=2";
    struct Row {
        const char* name;
        const char* value;
    } rows[] = {{"accept", "text/html  "}, {"x-tab", "\tv"}, {"cookie", "a=1"}, {"get / http", ""}, {"host", ""}};
    for (const Row& row : rows) EXPECT_EQ(header_value(head, row.name), row.value) << row.name;
}

// Every way of cutting the same bytes gives the same reading: whole, a byte
// at a time, and in pieces of 7.
std::vector<std::vector<Step>> cuts(const std::string& wire) {
    std::vector<std::vector<Step>> out = {bytes_then_end(wire)};
    // Single bytes put a cut inside every CRLF and every number. Pieces of 7 make the cuts drift
    // against the lines, so that a receive often ends one line and begins the next.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
        std::vector<Step> steps;
        for (std::size_t at = 0; at < wire.size(); at += piece) steps.push_back({wire.substr(at, piece)});
        // Ends the cut scripts the way bytes_then_end does, so the three readings differ only in
        // where the bytes are split.
        steps.push_back({""});
        out.push_back(std::move(steps));
    }
    return out;
}

// A head another reader could frame differently (a proxy before the
// server, the other server of the project) is refused with 400 however its
// bytes are cut, never read one way here and another way there; an ordinary
// one of every kind is read.
TEST(ServeReader, HeadsReadersCouldFrameTwoWaysAreRefused) {
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
    struct Row {
        const char* what;
        // The row with a NUL gives its length by hand, since a plain literal would stop at the
        // NUL: 6 bytes before it, the NUL, "b" and two CRLFs make 12. A change to that text needs
        // a new count.
        std::string wire;
        std::int32_t status;  // 0: read
    } rows[] = {
        {"an ordinary head", get + "Accept: */*\r\nX-Empty:\r\nX-Tab: a\tb\r\nX-Latin: \xE9t\xE9\r\n\r\n", 0},
        {"HTTP/1.0 with a length", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", 0},
        {"no headers at all", "GET /x?y=1 HTTP/1.1\r\n\r\n", 0},
        {"two Content-Lengths that differ", post + "Content-Length: 0\r\nContent-Length: 31\r\n\r\n", 400},
        {"a blank before the colon", post + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"a tab before the colon", get + "X-A\t: 1\r\n\r\n", 400},
        {"a line folded with a space", post + "X-A: a\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a line folded with a tab", get + "X-A: a\r\n\tb\r\n\r\n", 400},
        {"a line with no colon", get + "no colon here\r\n\r\n", 400},
        {"a header with no name", get + ": value\r\n\r\n", 400},
        {"a name that is no token", get + "X(A): 1\r\n\r\n", 400},
        {"a bare LF in a value", post + "X-A: a\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a bare CR in a value", post + "X-A: a\rTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a NUL in a value", get + std::string("X-A: a\0b\r\n\r\n", 12), 400},
        {"a coding in an HTTP/1.0 request", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a request line of two words", "GET /\r\n\r\n", 400},
        {"a request line of four words", "GET / x HTTP/1.1\r\n\r\n", 400},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"no target", "GET  HTTP/1.1\r\n\r\n", 400},
        {"a version that is not HTTP", "GET / HTTX/1.1\r\n\r\n", 400},
        {"a version with a trailing blank", "GET / HTTP/1.1 \r\n\r\n", 400},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"a control byte in the target", "GET /\x01 HTTP/1.1\r\n\r\n", 400},
        {"a blank line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400},
        {"a head of bare LFs", "GET /api HTTP/1.1\nHost: x\n\n", 400},
        {"LF fields under a CRLF line", "GET /api HTTP/1.1\r\nHost: x\n\n", 400},
        {"a head ending CRLF LF", "GET /api HTTP/1.1\r\nHost: x\r\n\n", 400},
        {"an absolute-form target", "GET http://y:81/api/x?q=1 HTTP/1.1\r\nHost: y:81\r\n\r\n", 0},
        {"an https target with no path", "GET HTTPS://y?q=1 HTTP/1.1\r\nHost: y\r\n\r\n", 0},
        {"a target of no form", "GET api HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a URI of another scheme", "GET ftp://y/api HTTP/1.1\r\nHost: y\r\n\r\n", 400},
        {"a URI with a user", "GET http://u@y/api HTTP/1.1\r\nHost: y\r\n\r\n", 400},
        {"* for OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"* for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"host:port for CONNECT", "CONNECT y:443 HTTP/1.1\r\nHost: y:443\r\n\r\n", 0},
        {"host:port for GET", "GET y:443 HTTP/1.1\r\nHost: y\r\n\r\n", 400},
        {"a method in small letters", "get /api HTTP/1.1\r\nHost: x\r\n\r\n", 501},
        {"a method in mixed letters", "Post /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 501},
        {"two Host fields", get + "Host: y\r\n\r\n", 400},
        {"a Host with a blank inside", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"a Host with a path", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"a Host with a port of letters", "GET / HTTP/1.1\r\nHost: a:b\r\n\r\n", 400},
        {"an IPv6 Host with a port", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 0},
        {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 0},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505},
        {"HTTP/1.2, read as 1.1", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", 0},
    };
    for (const Row& row : rows) {
        for (std::vector<Step>& steps : cuts(row.wire)) expect_status(std::move(steps), row.status, row.what);
        // Rows made with bare LFs have no CRLF CRLF. There find gives npos, and substr then takes
        // the whole wire as the head.
        const std::string head = row.wire.substr(0, row.wire.find("\r\n\r\n"));
        // serve_framing is asked directly as well, so that it and the reader cannot drift apart.
        // `bad` goes with 400 alone: a head answered 501 or 505 is framed clearly and must not be
        // called bad.
        EXPECT_EQ(serve_framing(head).kind == ServeFraming::Kind::bad, row.status == 400) << row.what;
    }
}

// The chunk rows readers differ on, and the honest ones beside them, however
// the bytes are cut.
TEST(ServeReader, ChunkLinesReadersCouldTakeTwoWaysAreRefused) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string ones;
    // Six bytes on the wire carry one byte of body, so framing is five sixths of the input. The
    // letter changes from chunk to chunk, so a lost, doubled or swapped chunk shows up in the
    // body.
    for (int i = 0; i < 3000; ++i) ones += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
    std::string ones_body;
    // Has to use the same letters as the loop above, without the framing.
    for (int i = 0; i < 3000; ++i) ones_body += static_cast<char>('a' + i % 26);
    struct Row {
        const char* what;
        // Leading zeros do not make a size large: twenty digits that end in 5 are still 5. The row
        // on the line's limit is made of zeros alone, a valid size by its value, so only its
        // length can get it refused. The text with a NUL has its length, 19, counted by hand.
        std::string chunks;
        std::int32_t status;  // 0: read
        std::string body;
    } rows[] = {
        {"3000 chunks of one byte", ones + "0\r\n\r\n", 0, ones_body},
        {"capital hex and leading zeros", "00A\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},
        {"blanks before an extension", "5 \t;a=\"b c\"\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"blanks after the size", "5 \r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"a size of 15 digits", "00000000000005\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"a size of 20 digits", "00000000000000000005\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"+5", "+5\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"0x5", "0x5\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"a blank before the size", " 5\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"5zz", "5zz\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"-0", "-0\r\n\r\n", 400, ""},
        {"an empty size line", "\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"no hex digits", "zz\r\n\r\n", 400, ""},
        {"junk after chunk data", "5\r\nhelloXY\r\n0\r\n\r\n", 400, ""},
        {"a CR alone after chunk data", "5\r\nhello\rX0\r\n\r\n", 400, ""},
        {"a bare LF after a size line", "5\nhello\r\n0\r\n\r\n", 400, ""},
        {"a bare LF after the last chunk", "5\r\nhello\r\n0\n\r\n", 400, ""},
        {"a bare CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"a NUL in an extension", std::string("5;a\0b\r\nhello\r\n0\r\n\r\n", 19), 400, ""},
        {"a trailer line with no colon", "0\r\nno colon\r\n\r\n", 400, ""},
        {"a folded trailer line", "0\r\nX: 1\r\n 2\r\n\r\n", 400, ""},
        {"a size line past its limit", std::string(kChunkLineLimit + 2, '0') + "\r\n\r\n", 400, ""},
    };
    for (const Row& row : rows) {
        for (std::vector<Step>& steps : cuts(head + row.chunks)) {
            Scripted c(steps);
            std::string h, b;
            bool too_large = false;
            std::int32_t status = -1;
            EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, &status), row.status == 0) << row.what;
            EXPECT_EQ(status, row.status) << row.what;
            if (row.status == 0) {
                EXPECT_EQ(b, row.body) << row.what;
            }
        }
    }
}

// The front door's body limit is its own, not the serve command's.
TEST(ServeReader, ABodyLimitGivenIsTheOneHeld) {
    // Sizes of 10 and 11 stand on either side of the limit given. The chunked rows reach them as 5
    // + 5 and 5 + 6, so the limit has to hold for the sum of the chunks and not for each one.
    struct Row {
        std::string wire;
        bool ok;
    } rows[] = {
        {length_head(10) + std::string(10, 'b'), true},
        {length_head(11) + std::string(11, 'b'), false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\nworld!\r\n0\r\n\r\n", false},
    };
    for (const Row& row : rows) {
        Scripted c(bytes_then_end(row.wire));
        std::string h, b;
        bool too_large = false;
        // The limit is the last argument, so the gate and the two outputs before it are passed as
        // null, which read_request accepts.
        EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, nullptr, std::uint64_t{10}), row.ok)
            << row.wire;
        EXPECT_EQ(too_large, !row.ok) << row.wire;
        if (row.ok) {
            EXPECT_EQ(b.size(), 10u);
        }
    }
}

// Every byte of a chunked body is held to its pace, the size lines,
// extensions and trailer as much as the data: a line trickled a byte at a
// time is given up once the slack is spent, however short each wait, while
// whole chunks at a slow link's pace, or after a pause inside the slack,
// are read to the end.
TEST(ServeReader, AChunkedBodyIsHeldToItsPaceToTheLastByte) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Joins `first` to the head in one step without delay. The clock is still at 0 when the slow
    // part starts, and the rows can count their times from there.
    const auto after = [&](const std::string& first, std::vector<Step> rest) {
        rest.insert(rest.begin(), Step{head + first});
        return rest;
    };
    // The last piece waits for a gap too, which makes count + 1 gaps in all: 12 chunks 5,000 ms
    // apart end at 13 * 5,000 = 65,000, and 100 chunks 500 ms apart at 50,500.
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
        // A range, because the bytes that came move the limit a little. With a byte each 4,000 ms,
        // seven have come by 28,000 and add at most 14 ms to the slack of 30,000, so the eighth,
        // due at 32,000, is too late. Rows that send whole lines or chunks earn slightly more and
        // are allowed up to 34,000.
        std::int64_t earliest, latest;  // the clock when the read ended
        std::size_t body;
    } rows[] = {
        {"a size line trickled", after("", trickled(std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", 4000)), false,
         30000, 32000, 0},
        {"an extension trickled", after("5;", trickled("name=value\r\nhello\r\n0\r\n\r\n", 4000)), false, 30000,
         32000, 0},
        {"a trailer line trickled", after("5\r\nhello\r\n0\r\n", trickled("X-Sum: 12345678\r\n\r\n", 4000)), false,
         30000, 32000, 0},
        {"trailer lines coming whole, slowly", after("0\r\n", every("X: 1\r\n", 90, 4000, "\r\n")), false, 30000,
         34000, 0},
        {"chunks between pauses below the pace", after("", every("1\r\nb\r\n", 20, 4000, "0\r\n\r\n")), false,
         30000, 34000, 0},
        {"4 KiB chunks 5 s apart", after("", every(chunk, 12, 5000, "0\r\n\r\n")), true, 65000, 65000, 12 * 4096},
        {"4 KiB chunks at a slow link's pace", after("", every(chunk, 100, 500, "0\r\n\r\n")), true, 50500, 50500,
         100 * 4096},
        {"a pause inside the slack", after("5\r\nhello\r\n", {{"0\r\nX: 1\r\n\r\n", 25000}}), true, 25000, 25000,
         5},
    };
    for (Row& row : rows) {
        Scripted c(row.steps);
        std::string h, b;
        bool too_large = false;
        std::int32_t status = -1;
        // Head and body get the same 30,000 ms, but the head is there at 0, so the times checked
        // below belong to the body.
        const bool ok = read_request(c, h, b, too_large, times_of(c, 30000, 30000), nullptr, nullptr, &status);
        EXPECT_EQ(ok, row.ok) << row.what;
        EXPECT_GE(c.now, row.earliest) << row.what;
        EXPECT_LE(c.now, row.latest) << row.what;
        if (row.ok) {
            EXPECT_EQ(b.size(), row.body) << row.what;
        } else {
            EXPECT_EQ(status, 408) << row.what;
        }
    }
}

// The trailer is dropped, so it is bounded as a head is: in bytes and in lines.
TEST(ServeReader, TrailersAreBoundedInBytesAndLines) {
    const auto lines = [](int n, const std::string& line) {
        std::string t;
        for (int i = 0; i < n; ++i) t += line;
        return t;
    };
    // The sizes count "X: " and the CRLF: 3 + 2,043 + 2 is 2,048, and two such lines fill 4,096
    // bytes exactly, while one more letter in each gives 4,098. The single line is 4,099 bytes, so
    // the limit in bytes must hold inside a line and not just between lines.
    struct Row {
        const char* what;
        std::string trailer;
        bool ok;
    } rows[] = {
        {"100 short lines", lines(100, "X: 1\r\n"), true},
        {"101 short lines", lines(101, "X: 1\r\n"), false},
        {"4 KiB in two lines", lines(2, "X: " + std::string(2043, 'a') + "\r\n"), true},
        {"past 4 KiB in two lines", lines(2, "X: " + std::string(2044, 'a') + "\r\n"), false},
        {"one line past 4 KiB", "X: " + std::string(4094, 'a') + "\r\n", false},
    };
    for (const Row& row : rows) {
        // A chunk of one byte comes first, so the trailer follows a real body. Each row is read in
        // three cuts, since a limit checked once per receive could give a different result for
        // whole and for trickled input.
        for (std::vector<Step>& steps : cuts("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" +
                                             row.trailer + "\r\n")) {
            Scripted c(steps);
            std::string h, b;
            bool too_large = false;
            std::int32_t status = -1;
            EXPECT_EQ(read_request(c, h, b, too_large, {}, nullptr, nullptr, &status), row.ok) << row.what;
            EXPECT_EQ(status, row.ok ? 0 : 400) << row.what;
        }
    }
}

TEST(ServeReader, SmallTextOperations) {
    // Both spaces and tabs go from the ends; the blank between the words stays.
    EXPECT_EQ(trim_http_space(" \t a b \t"), "a b");
    // parse_int_prefix skips white space, takes a sign, and stops at the first character that is
    // no digit. Text without digits gives 0, the same as a real 0, and a number too large is held
    // at INT64_MAX. It is thus looser than the rule for Content-Length above, where "+5", "5x" and
    // an empty value are refused.
    struct Row {
        const char* text;
        int base;
        std::int64_t value;
    } rows[] = {{" \r\n+42x", 10, 42}, {"-17", 10, -17}, {"0x1F", 16, 31}, {"ff", 16, 255}, {"", 10, 0},
                {"x", 16, 0},          {"99999999999999999999", 10, INT64_MAX}};
    for (const Row& row : rows) EXPECT_EQ(parse_int_prefix(row.text, row.base), row.value) << row.text;
}

TEST(ServeReader, SharedHeaderLookupAndLowering) {
    // ORIGIN and origin are the same name to find_header, and the order of the list decides which
    // one is found.
    const HttpHeaders headers = {{"Host", "a"}, {"ORIGIN", "http://a"}, {"origin", "second"}, {"X-Empty", ""}};
    ASSERT_NE(find_header(headers, "origin"), nullptr);
    EXPECT_EQ(*find_header(headers, "Origin"), "http://a") << "the first of that name, any case";
    // A field with an empty value still gives a pointer; null is kept for a name that is absent.
    // The assertion comes first so that the line after it does not read through a null pointer.
    ASSERT_NE(find_header(headers, "x-empty"), nullptr);
    EXPECT_EQ(*find_header(headers, "x-empty"), "");
    EXPECT_EQ(find_header(headers, "hos"), nullptr) << "whole names only";
    EXPECT_EQ(find_header({}, "host"), nullptr);
    // The two bytes in the middle are one letter in UTF-8. Changing either by itself would break
    // the character, so only A to Z are lowered.
    EXPECT_EQ(lower_ascii("Content-LENGTH: \xC3\x89Z"), "content-length: \xC3\x89z") << "bytes past ASCII kept";
}

}  // namespace
