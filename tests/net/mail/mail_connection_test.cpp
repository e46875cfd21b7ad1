/*
 * Drives a mail connection from scripted chunks instead of a network and checks how it buffers and
 * reports errors. Each chunk stands for what one read delivers, so the tests choose where lines
 * and literals are cut. Line reads and exact reads draw on the same buffer, and the tests mix them
 * to show that a failed or partial read loses no bytes. The script object also counts reads and
 * records what was written, which shows when the stream was left alone.
 */
#include <gtest/gtest.h>

#include "hal/platform_host.h"
#include "net/mail/mail_connection.h"
#include "script_connection.h"

using namespace ovex;
using namespace ovex::net;
using mail_test::attach_script;

namespace {

// No script is attached here, so the connection stays unopened and its reads and writes report
// "not connected".
MailConnection make_connection() { return MailConnection(hal::platform_host(), "", 1000, ""); }

}  // namespace

TEST(MailConnection, LineEndsAndSplitLines) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    // The CR that ends the first chunk belongs with the LF that starts the second, so the pair
    // must be recognised across two reads. A CR without an LF, as in "x\ry", is part of the line,
    // and a lone LF ends a line just as CR LF does.
    auto s = attach_script(c, {"one\r\ntwo\n\r\nx\ry\r", "\nspl", "it li", "ne\r\n"});
    for (const char* want : {"one", "two", "", "x\ry", "split line"}) {
        auto line = c.read_line(8192);
        ASSERT_TRUE(line.ok) << line.error.message;
        EXPECT_EQ(*line, want);
    }
    // The split line took one read per piece and none more.
    EXPECT_EQ(s->reads, 4);
}

TEST(MailConnection, LineLimitCountsOnlyUnreadBytesWithoutLineFeed) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    // After the first chunk exactly 8192 bytes are waiting with no line feed, which is still
    // within the limit. The CR LF that arrives next is not counted in the line's size.
    attach_script(c, {std::string(8192, 'a'), "\r\n"});
    auto exact = c.read_line(8192);
    ASSERT_TRUE(exact.ok) << exact.error.message;
    EXPECT_EQ(exact->size(), 8192u);

    MailConnection over(hal::platform_host(), "", 1000, "");
    // One byte more than the limit is waiting before any line feed has come, so the read is
    // refused.
    attach_script(over, {std::string(8193, 'b'), "\r\n"});
    auto refused = over.read_line(8192);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.kind, error_kind::exhausted);
    EXPECT_EQ(refused.error.message, "a line longer than the limit");
    // Nothing was consumed: a larger limit reads the same line whole.
    auto whole = over.read_line(9000);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole->size(), 8193u);

    // A line whose line feed is already buffered is given whatever its length.
    MailConnection buffered(hal::platform_host(), "", 1000, "");
    attach_script(buffered, {std::string(10000, 'c') + "\n"});
    EXPECT_TRUE(buffered.read_line(8192).ok);
}

TEST(MailConnection, TimeOutLeavesTheConnectionUsable) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    // The empty chunk plays a read that times out. "par" stays buffered over the failure, so the
    // second call completes the line to "partial".
    attach_script(c, {"par", "", "tial\r\n"});
    auto first = c.read_line(8192);
    ASSERT_FALSE(first.ok);
    EXPECT_EQ(first.error.kind, error_kind::busy);
    EXPECT_EQ(first.error.message, "timed out waiting for the server");
    auto again = c.read_line(8192);
    ASSERT_TRUE(again.ok) << again.error.message;
    EXPECT_EQ(*again, "partial");
}

TEST(MailConnection, EndedStreamFailsAtOnceUntilReconnected) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    auto s = attach_script(c, {"abc"});
    // Five bytes are wanted and three come before the stream ends, so the call fails, but the
    // three stay in the buffer.
    auto r = c.read_exact(5);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, error_kind::io_error);
    EXPECT_EQ(r.error.message, "the server closed the connection");
    const int reads = s->reads;
    for (int i = 0; i < 2; ++i) {
        auto later = c.read_line(8192);
        ASSERT_FALSE(later.ok);
        EXPECT_EQ(later.error.message, "the server closed the connection");
    }
    EXPECT_EQ(s->reads, reads) << "reads after the end must not touch the stream";
    // The bytes that came are still there for a smaller read.
    auto three = c.read_exact(3);
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(*three, "abc");
}

TEST(MailConnection, ExactReadsAndWrites) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    auto s = attach_script(c, {"hel", "lo wor", "ld\r\n"});
    // Taken before the zero-length read, which must succeed without touching the stream.
    const int before = s->reads;
    auto none = c.read_exact(0);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(*none, "");
    EXPECT_EQ(s->reads, before);
    // Takes "hel" and the first two bytes of the second chunk. The remaining " wor" stays buffered
    // and is joined with "ld" by the line read.
    auto hello = c.read_exact(5);
    ASSERT_TRUE(hello.ok);
    EXPECT_EQ(*hello, "hello");
    auto rest = c.read_line(100);
    ASSERT_TRUE(rest.ok);
    EXPECT_EQ(*rest, " world");
    EXPECT_EQ(c.write("A0001 NOOP\r\n").kind, error_kind::ok);
    EXPECT_EQ(s->written, "A0001 NOOP\r\n");
    s->open = false;
    Error w = c.write("x");
    EXPECT_EQ(w.kind, error_kind::io_error);
    EXPECT_EQ(w.message, "the connection closed while writing");
}

TEST(MailConnection, NothingOpen) {
    MailConnection c = make_connection();
    EXPECT_EQ(c.read_line(10).error.message, "not connected");
    EXPECT_EQ(c.read_exact(1).error.message, "not connected");
    EXPECT_EQ(c.write("x").message, "not connected");
    Error e = c.start_tls();
    EXPECT_EQ(e.kind, error_kind::invalid);
    EXPECT_EQ(e.message, "STARTTLS with no open connection");
}

TEST(MailConnection, StartTlsRefusesBytesAfterTheConsent) {
    MailConnection c(hal::platform_host(), "", 1000, "");
    // Both lines arrive in one chunk, so "EXTRA" is already buffered when TLS is to start. It came
    // in plain text and cannot belong to the encrypted stream, so start_tls must refuse before any
    // handshake.
    auto s = attach_script(c, {"A0001 OK go ahead\r\nEXTRA\r\n"});
    ASSERT_TRUE(c.read_line(100).ok);
    Error e = c.start_tls();
    EXPECT_EQ(e.kind, error_kind::corrupt);
    EXPECT_EQ(e.message, "the server sent data after agreeing to STARTTLS and before the handshake");
    // The plain connection is untouched and its bytes still unread.
    EXPECT_FALSE(c.secure());
    auto extra = c.read_line(100);
    ASSERT_TRUE(extra.ok);
    EXPECT_EQ(*extra, "EXTRA");
    EXPECT_TRUE(s->open);
}

TEST(MailConnection, CompactionKeepsUnreadBytes) {
    // Far more than the compaction threshold, read line by line across reads.
    std::vector<std::string> chunks;
    // 40 lines of 4002 bytes make 160,080 in all. Neighbouring lines use different letters, so
    // bytes shifted or repeated by a move of the buffer would show in the comparison.
    for (int i = 0; i < 40; ++i) chunks.push_back(std::string(4000, char('a' + i % 26)) + "\r\n");
    MailConnection c(hal::platform_host(), "", 1000, "");
    attach_script(c, chunks);
    for (int i = 0; i < 40; ++i) {
        auto line = c.read_line(8192);
        ASSERT_TRUE(line.ok) << i;
        ASSERT_EQ(*line, std::string(4000, char('a' + i % 26))) << i;
    }
}

TEST(MailConnection, CompactionAfterExactReads) {
    // Exact reads past the compaction threshold, then lines that were already buffered.
    std::vector<std::string> chunks(10, std::string(10000, 'x'));
    // Nine chunks of 10,000 and these 9988 make 99,988 filler bytes, exactly the 70,000 + 29,988
    // read below. The next unread byte is then the "t" of "tail".
    chunks.back() = std::string(9988, 'x') + "tail\r\nnext\r\n";
    MailConnection c(hal::platform_host(), "", 1000, "");
    attach_script(c, chunks);
    ASSERT_TRUE(c.read_exact(70000).ok);
    ASSERT_TRUE(c.read_exact(29988).ok);
    for (const char* want : {"tail", "next"}) {
        auto line = c.read_line(8192);
        ASSERT_TRUE(line.ok) << line.error.message;
        EXPECT_EQ(*line, want);
    }
}
