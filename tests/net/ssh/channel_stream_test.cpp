// The forwarded stream over a scripted server: what it reads, how it ends,
// and that a session which dies under it ends it too.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "hal/platform_host.h"
#include "net/ssh/direct_tcpip.h"

using namespace ovex;
using namespace ovex::net;
using ssh_test::FakeTransport;
using ssh_test::plain_packet;

namespace {

Bytes confirmation() {
    Bytes p{91};
    put_u32(p, 0);
    put_u32(p, 7);
    put_u32(p, 1 << 20);
    put_u32(p, 32768);
    return p;
}

Bytes data(const std::string& text) {
    Bytes p{94};
    put_u32(p, 0);
    put_string(p, text);
    return p;
}

struct Bed {
    SshSession session{hal::platform_host(), ""};
    Bytes written;
    Bed(const std::vector<Bytes>& packets) {
        auto t = std::make_unique<FakeTransport>();
        t->output = &written;
        t->queue(plain_packet(confirmation()));
        for (const auto& p : packets) t->queue(plain_packet(p));
        session.attach_transport(std::move(t));
        session.server_identification = "SSH-2.0-X";
    }
};

int read_some(hal::Connection& c, std::string& into, int timeout_ms = 1000) {
    std::uint8_t buf[64];
    const int n = c.read_some(hal::MutableByteSpan(buf, sizeof buf), timeout_ms);
    if (n > 0) into.append(reinterpret_cast<const char*>(buf), std::size_t(n));
    return n;
}

}  // namespace

TEST(ChannelStream, ReadsThenEndsWhenTheServerCloses) {
    Bed bed({data("abcd"), Bytes{96, 0, 0, 0, 0}, Bytes{97, 0, 0, 0, 0}});
    auto stream = open_direct_tcpip(bed.session, "db", 5432);
    ASSERT_TRUE(stream.ok) << stream.error.message;
    hal::Connection& c = **stream;
    EXPECT_EQ(c.description(), "db:5432 via SSH-2.0-X");
    EXPECT_EQ(c.native_handle(), -1);
    EXPECT_EQ(open_direct_tcpip(bed.session, "db", 5432).error.message, "this session's channel is already open");
    std::uint8_t ten[10];
    EXPECT_FALSE(c.read_exact(hal::MutableByteSpan(ten, sizeof ten), 1000));
    EXPECT_EQ(c.buffered_bytes(), 4) << "what came is kept";
    std::string got;
    EXPECT_EQ(read_some(c, got), 4);
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(read_some(c, got), -1);
    EXPECT_FALSE(c.is_open());
}

// The transport ends with the channel still open and no CLOSE seen: the
// stream must not look alive for ever.
TEST(ChannelStream, ADeadSessionEndsTheStream) {
    Bed bed({data("xy")});
    auto stream = open_direct_tcpip(bed.session, "db", 5432);
    ASSERT_TRUE(stream.ok) << stream.error.message;
    hal::Connection& c = **stream;
    std::string got;
    EXPECT_EQ(read_some(c, got), 2);
    EXPECT_EQ(read_some(c, got), -1);
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(got, "xy");
}
