#include "vistarune/session/wire.h"

#include <gtest/gtest.h>

using namespace ovex::vistarune;

TEST(ByteCodec, WritesLittleEndianAndSpans) {
    ByteWriter w;
    w.put_u8(1);
    w.put_u16(0x0302);
    w.put_u32(0x07060504);
    w.put_u64(0x0f0e0d0c0b0a0908ull);
    w.put_string("abc");
    std::vector<uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(w.bytes(), want);

    ByteReader r(w.bytes());
    EXPECT_EQ(r.get_u8(), 1);
    EXPECT_EQ(r.get_u16(), 0x0302);
    EXPECT_EQ(r.get_u32(), 0x07060504u);
    EXPECT_EQ(r.get_u64(), 0x0f0e0d0c0b0a0908ull);
    EXPECT_EQ(r.get_string(), "abc");
    EXPECT_TRUE(r.ok());
}

TEST(ByteCodec, ShortReadsClearOkAndStayPut) {
    uint8_t three[3] = {1, 2, 3};
    ByteReader r(three, 3);
    EXPECT_EQ(r.get_u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.get_u8(), 0);  // never read, though the byte is there
    EXPECT_EQ(r.position(), 0u);

    std::vector<uint8_t> msg = {10, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
    ByteReader s(msg);
    EXPECT_EQ(s.get_string(), "");
    EXPECT_FALSE(s.ok());

    // A length near 2^64 must not wrap past the bounds test.
    std::vector<uint8_t> huge(8, 0xFF);
    huge.push_back('x');
    ByteReader h(huge);
    EXPECT_EQ(h.get_string(), "");
    EXPECT_FALSE(h.ok());
}

TEST(ByteCodec, AddressesRoundTripAndPrint) {
    const uint8_t ip[4] = {192, 0, 2, 7};
    UdpAddress a = UdpAddress::from_ipv4(ip, 7431);
    EXPECT_EQ(a.to_text(), "192.0.2.7:7431");
    ByteWriter w;
    w.put_address(a);
    ASSERT_EQ(w.size(), 18u);
    ByteReader r(w.bytes());
    EXPECT_EQ(r.get_address(), a);

    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8::1]:80"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[::1]:80"},
        {{0xfe, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "[fe80:1::]:80"},
        {{0x20, 0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "[2001:0:1::1:0:1]:80"},
    };
    for (const Case& c : cases) {
        UdpAddress b;
        std::memcpy(b.address, c.bytes.data(), 16);
        b.port = 80;
        EXPECT_EQ(b.to_text(), c.text);
    }
    EXPECT_TRUE(UdpAddress{}.empty());
    EXPECT_FALSE(a.empty());
}
