/*
 * Exercises the SSH wire encoding and the binary packet layer without a network. Packets are
 * sealed with one SshCipherState and opened with another that starts out equal, so both sides must
 * advance their sequence number or GCM counter in step. The remaining tests pin exact sizes,
 * counter carries, length limits and padding rules with small hand-made inputs.
 */
#include <gtest/gtest.h>

#include "hal/platform_host.h"
#include "net/ssh/ssh_packet.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// Two calls with the same cipher give equal states, which is how a test gets a matching sender and
// receiver.
SshCipherState keyed(const std::string& cipher) {
    SshCipherState s;
    Bytes key(cipher_key_size(cipher));
    // Key bytes run 1, 8, 15 and so on, and wrap at 256: index 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 1);
    Bytes iv;
    // Four fixed bytes, then an 8-byte big-endian counter at 254. Two packets take it to 256, so
    // the round trip also crosses a byte carry.
    if (is_gcm_cipher(cipher)) iv = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0xFE};
    s.install(cipher, key, iv);
    s.sequence = 5;
    return s;
}

// Opens a packet the way a reader of a stream would: the 4-byte head first, which tells how many
// bytes follow, tag included, then the rest. The input must hold at least 4 bytes.
Result<Bytes> open_sealed(SshCipherState& receiver, const Bytes& sealed) {
    std::span<const std::uint8_t, 4> head(sealed.data(), 4);
    auto rest_size = read_packet_length(receiver, head);
    if (!rest_size.ok) return rest_size.error;
    if (*rest_size != sealed.size() - 4) return Error(error_kind::corrupt, "size differs");
    return open_packet(receiver, head, std::span<const std::uint8_t>(sealed).subspan(4));
}

const char* kCiphers[] = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com"};

}  // namespace

TEST(SshWire, EncodesMpintsAndStrings) {
    Bytes out;
    // The two leading zeros go, then one comes back because 0x80 has its top bit set and would
    // read as negative: three bytes in all. Zero itself becomes an empty string.
    put_mpint(out, Bytes{0, 0, 0x80, 1});
    EXPECT_EQ(out, (Bytes{0, 0, 0, 3, 0, 0x80, 1}));
    out.clear();
    put_mpint(out, Bytes{0, 0, 0});
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0}));
    out.clear();
    put_mpint(out, Bytes{0x7f});
    put_string(out, "ab");
    EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 0x7f, 0, 0, 0, 2, 'a', 'b'}));
}

TEST(SshWire, ReaderFailsAndStaysFailed) {
    const Bytes three{0, 0, 1};
    SshReader r(three);
    EXPECT_TRUE(r.read_string().empty());
    EXPECT_TRUE(r.failed);
    // Three bytes cannot hold a 4-byte length, and the failed read leaves the position at the end.
    EXPECT_EQ(r.position, 3u);

    const Bytes longer{0, 0, 0, 9, 'x'};
    SshReader s(longer);
    EXPECT_EQ(read_string_text(s), "");
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.read_u8(), 'x');  // bytes can still be read, but the failure sticks
    EXPECT_TRUE(s.failed);
}

TEST(SshPacket, SealedSizesOfAnEmptyPayload) {
    SshCipherState clear;
    // In clear the length counts towards the block: 4 length, 1 padding count and 11 padding make
    // 16. With the ciphers it does not: 1 and 15 for GCM, 1 and 7 for chacha20, each with a
    // 16-byte tag.
    EXPECT_EQ(seal_packet(clear, Bytes{}, hal::platform_host()).size(), 16u);
    auto gcm = keyed("aes256-gcm@openssh.com");
    EXPECT_EQ(seal_packet(gcm, Bytes{}, hal::platform_host()).size(), 4u + 16 + 16);
    auto chacha = keyed("chacha20-poly1305@openssh.com");
    EXPECT_EQ(seal_packet(chacha, Bytes{}, hal::platform_host()).size(), 4u + 8 + 16);
    EXPECT_EQ(chacha.sequence, 6u);
}

TEST(SshPacket, EveryCipherRoundTripsAndCatchesAFlippedBit) {
    for (const char* cipher : kCiphers) {
        for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 32768u}) {
            Bytes payload(n);
            for (std::size_t i = 0; i < n; ++i) payload[i] = std::uint8_t(i);
            auto sender = keyed(cipher);
            auto receiver = keyed(cipher);
            const Bytes first = seal_packet(sender, payload, hal::platform_host());
            const Bytes second = seal_packet(sender, payload, hal::platform_host());
            auto a = open_sealed(receiver, first);
            ASSERT_TRUE(a.ok) << cipher << " " << n << ": " << a.error.message;
            EXPECT_EQ(*a, payload);
            Bytes flipped = second;
            // The tag is the last 16 bytes, so this hits the fourth byte from the end of the
            // encrypted body, inside the padding. The length in the head stays intact, and only
            // the tag can reveal the change.
            flipped[flipped.size() - 20] ^= 1;
            auto bad = open_sealed(receiver, flipped);
            ASSERT_FALSE(bad.ok) << cipher;
            EXPECT_EQ(bad.error.kind, error_kind::denied);
            EXPECT_EQ(bad.error.message, "packet authentication tag mismatch");
            EXPECT_EQ(receiver.sequence, 6u) << "a refused packet does not count";
            // The untouched packet must still open, so the refusal may not have moved the GCM
            // counter either.
            auto b = open_sealed(receiver, second);
            ASSERT_TRUE(b.ok) << cipher << " " << n;
            EXPECT_EQ(*b, payload);
        }
    }
}

TEST(SshPacket, GcmCounterCarriesAndKeepsItsFixedPart) {
    auto s = keyed("aes128-gcm@openssh.com");
    // 0xFFFF plus one carries into the third byte from the end.
    s.iv = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    seal_packet(s, Bytes{1}, hal::platform_host());
    EXPECT_EQ(s.iv, (Bytes{9, 9, 9, 9, 0, 0, 0, 0, 0, 1, 0, 0}));
    // A full counter wraps to zero, and the carry must not spill into the four fixed bytes.
    s.iv = {9, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    seal_packet(s, Bytes{1}, hal::platform_host());
    EXPECT_EQ(s.iv, (Bytes{9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SshPacket, LengthBounds) {
    SshCipherState clear;
    auto length = [&](std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        return read_packet_length(clear, std::span<const std::uint8_t, 4>(b, 4));
    };
    EXPECT_EQ(length(7).error.message, "implausible packet length");
    EXPECT_EQ(length(7).error.kind, error_kind::corrupt);
    // The limit is 1 MiB, or 1048576, and is itself allowed. In clear there is no tag, so the
    // bytes still to read equal the length.
    EXPECT_FALSE(length(1048577).ok);
    ASSERT_TRUE(length(1048576).ok);
    EXPECT_EQ(*length(1048576), 1048576u);
    auto gcm = keyed("aes256-gcm@openssh.com");
    // 24 is within the limits but not a multiple of the 16-byte block that GCM bodies must fill.
    const std::uint8_t b[4] = {0, 0, 0, 24};
    EXPECT_FALSE(read_packet_length(gcm, std::span<const std::uint8_t, 4>(b, 4)).ok);
}

TEST(SshPacket, PaddingMustFitTheBody) {
    EXPECT_EQ(strip_padding(Bytes{}).error.message, "padding longer than the packet");
    // The first byte counts the padding: 3 are claimed and 2 follow. A count of 2 uses up the
    // whole body and leaves a valid empty payload.
    EXPECT_FALSE(strip_padding(Bytes{3, 1, 2}).ok);
    auto empty = strip_padding(Bytes{2, 1, 2});
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty->empty());
}
