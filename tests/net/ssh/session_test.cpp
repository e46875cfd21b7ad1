/*
 * Drives SshSession against a scripted server: a FakeTransport hands out queued bytes and collects
 * what the client writes. Most tests queue an identification line and then unencrypted packets,
 * run the version exchange, which carries on into the key exchange, and judge the error that ends
 * it. No script completes a handshake, so "the peer closed the connection" means that all queued
 * input was accepted. The later tests skip the transport or the script and call the negotiation,
 * key derivation and rekey logic directly.
 */
#include <gtest/gtest.h>

#include "hal/platform_host.h"
#include "net/ssh/key_exchange.h"
#include "net/ssh/ssh_session.h"
#include "fake_transport.h"

using namespace ovex;
using namespace ovex::net;
using ssh_test::FakeTransport;
using ssh_test::plain_packet;

namespace {

// A session joined to a fake transport. The session owns the transport; the raw pointer stays
// valid only as long as the session keeps it, and is there so that tests can queue server bytes
// after attaching.
struct Bed {
    SshSession session{hal::platform_host(), ""};
    Bytes written;
    FakeTransport* transport = nullptr;
    Bed() {
        auto t = std::make_unique<FakeTransport>();
        t->output = &written;
        // The pointer has to be taken before the move below, which leaves t empty.
        transport = t.get();
        session.attach_transport(std::move(t));
    }
    Error run() { return session.exchange_versions({"u", "h", 22}, 1000); }
    // The client's KEXINIT: the first packet after the identification line.
    std::vector<std::string> client_lists() {
        const std::size_t start = std::string(written.begin(), written.end()).find("\r\n") + 2;
        // Skips the packet header, which is four bytes of length and one of padding length, then
        // the message type and the 16-byte cookie. The reader then stands at the first name list.
        // The four lists read are key exchange, host key, and the ciphers for each direction.
        SshReader r(written, start + 5 + 17);
        std::vector<std::string> lists;
        for (int i = 0; i < 4; ++i) lists.push_back(read_string_text(r));
        return lists;
    }
};

// Builds an unencrypted KEXINIT payload as a server would send it. The defaults are the client's
// own lists, so a test changes only the list it wants to disagree on.
Bytes server_kexinit(const std::string& kex, const std::string& host_keys = kDefaultHostKeyList,
                     const std::string& ciphers = kDefaultCipherList) {
    // One type byte, set to 20 below, and a 16-byte cookie whose content does not matter here.
    Bytes p(17, 0xAA);
    p[0] = 20;
    put_string(p, kex);
    put_string(p, host_keys);
    put_string(p, ciphers);
    put_string(p, ciphers);
    // The MAC, compression and language lists, two of each, are left empty. The flag for a guessed
    // packet and the reserved number follow.
    for (int i = 0; i < 6; ++i) put_string(p, "");
    p.push_back(0);
    put_u32(p, 0);
    return p;
}

}  // namespace

TEST(SshVersions, BannerLinesThenTheIdentification) {
    Bed bed;
    // One banner line ends in CR LF and the next in a bare LF; both must be passed over before the
    // identification.
    bed.transport->queue("Welcome\r\nsecond line\nSSH-2.0-Test_9\r\n");
    auto e = bed.run();
    EXPECT_EQ(e.kind, error_kind::io_error);
    EXPECT_EQ(e.message, "the peer closed the connection");
    EXPECT_EQ(bed.session.server_identification, "SSH-2.0-Test_9");
    const std::string sent(bed.written.begin(), bed.written.end());
    // The 16 characters of the identification plus CR LF make 18.
    EXPECT_EQ(sent.substr(0, 18), "SSH-2.0-OVEX_1.0\r\n");
}

TEST(SshVersions, OneNinetyNineIsTwo) {
    Bed bed;
    bed.transport->queue("SSH-1.99-Old\r\n");
    // Running out of input, instead of an "unsupported" error, shows that 1.99 got past the
    // version check.
    EXPECT_EQ(bed.run().message, "the peer closed the connection");
    EXPECT_EQ(bed.session.server_identification, "SSH-1.99-Old");
}

TEST(SshVersions, Refusals) {
    {
        Bed bed;
        // Lines before the identification are bounded too: 513 characters are too many even for a
        // banner line.
        bed.transport->queue(std::string(512, 'x') + "\n" + std::string(513, 'y') + "\n");
        auto e = bed.run();
        EXPECT_EQ(e.kind, error_kind::corrupt);
        EXPECT_EQ(e.message, "version line too long");
    }
    {
        Bed bed;
        // The search for an identification gives up after 64 other lines, so the valid one in
        // place 65 is not accepted. The message then ends with nothing after the colon, because no
        // identification was recorded.
        for (int i = 0; i < 64; ++i) bed.transport->queue("hello\n");
        bed.transport->queue("SSH-2.0-late\n");
        auto e = bed.run();
        EXPECT_EQ(e.kind, error_kind::unsupported);
        EXPECT_EQ(e.message, "the peer is not an SSH-2.0 server: ");
    }
    {
        Bed bed;
        bed.transport->queue("SSH-1.5-ancient\n");
        EXPECT_EQ(bed.run().message, "the peer is not an SSH-2.0 server: SSH-1.5-ancient");
    }
}

TEST(SshKeyExchange, FirstKexinitAsksForStrictModeLast) {
    Bed bed;
    bed.transport->queue("SSH-2.0-x\r\n");
    bed.run();
    const auto lists = bed.client_lists();
    // The marker is not a real algorithm. It goes after the real names, so the default order of
    // preference is unchanged.
    EXPECT_EQ(lists[0], std::string(kDefaultKexList) + ",kex-strict-c-v00@openssh.com");
    EXPECT_EQ(lists[1], kDefaultHostKeyList);
    EXPECT_EQ(lists[2], kDefaultCipherList);
}

TEST(SshKeyExchange, NothingInCommonNamesTheServersList) {
    Bed bed;
    bed.transport->queue("SSH-2.0-Peer\r\n");
    bed.transport->queue(plain_packet(server_kexinit("diffie-hellman-group14-sha256,diffie-hellman-group16-sha512")));
    auto e = bed.run();
    EXPECT_EQ(e.kind, error_kind::unsupported);
    EXPECT_EQ(e.message,
              "no key exchange in common with SSH-2.0-Peer (it offers "
              "diffie-hellman-group14-sha256,diffie-hellman-group16-sha512)");

    Bed ciphers;
    ciphers.transport->queue("SSH-2.0-Peer\r\n");
    // Key exchange and host key both agree here, so the cipher is the first list to fail and the
    // one the message names.
    ciphers.transport->queue(plain_packet(server_kexinit("curve25519-sha256", "ssh-ed25519", "aes128-ctr")));
    EXPECT_EQ(ciphers.run().message, "no cipher in common with SSH-2.0-Peer (it offers aes128-ctr)");
}

TEST(SshKeyExchange, StrictServerAllowsNothingElse) {
    const std::string strict = "curve25519-sha256,kex-strict-s-v00@openssh.com";
    {
        // An IGNORE in front of the KEXINIT could have pushed a real message out.
        Bed bed;
        bed.transport->queue("SSH-2.0-Peer\r\n");
        bed.transport->queue(plain_packet(Bytes{2, 0, 0, 0, 0}));
        bed.transport->queue(plain_packet(server_kexinit(strict)));
        auto e = bed.run();
        EXPECT_EQ(e.kind, error_kind::corrupt);
        EXPECT_EQ(e.message, "the server's KEXINIT was not its first packet in a strict key exchange");
    }
    {
        Bed bed;
        bed.transport->queue("SSH-2.0-Peer\r\n");
        bed.transport->queue(plain_packet(server_kexinit(strict)));
        // A DEBUG message: type 4, a display flag and two empty strings. It is harmless in itself,
        // but strict mode ends the exchange on it.
        bed.transport->queue(plain_packet(Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        auto e = bed.run();
        EXPECT_EQ(e.kind, error_kind::corrupt);
        EXPECT_EQ(e.message, "unexpected message type 4 during key exchange");
        // The flag is set as soon as the server's KEXINIT has been read, so it holds although the
        // exchange failed afterwards.
        EXPECT_TRUE(bed.session.strict_kex);
    }
    {
        // Without strict mode the same DEBUG is passed over and a GLOBAL_REQUEST
        // wanting a reply gets REQUEST_FAILURE.
        Bed bed;
        bed.transport->queue("SSH-2.0-Peer\r\n");
        bed.transport->queue(plain_packet(server_kexinit("curve25519-sha256")));
        bed.transport->queue(plain_packet(Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        Bytes global{80};
        put_string(global, "keepalive@example");
        // The want-reply flag. It is what makes the client answer with a packet of its own, which
        // the sequence number below counts.
        global.push_back(1);
        bed.transport->queue(plain_packet(global));
        Bytes reply{31};
        put_string(reply, "k");
        // A Curve25519 public value has 32 bytes. With 31 the reply is malformed, which ends the
        // run at a known point, after the DEBUG and the global request have been handled.
        put_bytes(reply, Bytes(31, 1));
        put_string(reply, "s");
        bed.transport->queue(plain_packet(reply));
        auto e = bed.run();
        EXPECT_EQ(e.message, "malformed key exchange reply");
        EXPECT_FALSE(bed.session.strict_kex);
        // KEXINIT, ECDH_INIT, then REQUEST_FAILURE: three packets sent.
        EXPECT_EQ(bed.session.send_direction.sequence, 3u);
    }
}

TEST(SshKeyExchange, ConfiguredListsNamingNothingFailFirst) {
    SshSession session(hal::platform_host(), "");
    SshConnectOptions options;
    options.ciphers = {"aes128-ctr", "3des-cbc"};
    // The unknown name and the repeat are dropped while the configured order is kept, leaving two
    // names.
    options.kex_algorithms = {"ecdh-sha2-nistp384", "bogus", "ecdh-sha2-nistp384", "curve25519-sha256"};
    session.apply_options(options);
    EXPECT_EQ(*session.offered_kex, "ecdh-sha2-nistp384,curve25519-sha256");
    // A list that was not configured falls back to the default.
    EXPECT_EQ(*session.offered_host_keys, kDefaultHostKeyList);
    Bytes written;
    auto t = std::make_unique<FakeTransport>();
    t->output = &written;
    session.attach_transport(std::move(t));
    // No cipher name survived, so the exchange must stop before it sends anything; the empty
    // output below confirms it.
    auto e = session.key_exchange(nullptr, nullptr, 1000);
    EXPECT_EQ(e.kind, error_kind::unsupported);
    EXPECT_TRUE(e.message.starts_with("the configured KexAlgorithms, HostKeyAlgorithms or Ciphers name nothing"));
    EXPECT_TRUE(written.empty());
}

TEST(SshKeyExchange, ClientOrderDecides) {
    SshSession session(hal::platform_host(), "");
    // The server puts aes128-gcm first and the client prefers chacha20-poly1305. The first client
    // name that the server also has wins.
    auto agreed = negotiate_algorithm(session, kDefaultCipherList, "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com",
                                      "cipher");
    ASSERT_TRUE(agreed.ok);
    EXPECT_EQ(*agreed, "chacha20-poly1305@openssh.com");
}

TEST(SshKeyExchange, KeysLongerThanOneDigest) {
    const Bytes k{0x80, 1}, h(32, 2), id(32, 3);
    // SHA-256 yields 32 bytes at a time, so a 64-byte key needs a second digest appended to the
    // first. The first half must therefore equal the 32-byte key made from the same input.
    const Bytes key = derive_key("curve25519-sha256", k, h, id, 'C', 64);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 32), derive_key("curve25519-sha256", k, h, id, 'C', 32));
    // This exchange uses SHA-512, whose 64 bytes are cut down to the 32 asked for.
    EXPECT_EQ(derive_key("ecdh-sha2-nistp521", k, h, id, 'C', 32).size(), 32u);
    EXPECT_EQ(exchange_hash("ecdh-sha2-nistp521", h).size(), 64u);
    EXPECT_EQ(exchange_hash("ecdh-sha2-nistp384", h).size(), 48u);
    // chacha20-poly1305 takes its nonce from the packet sequence number, so it needs no derived
    // IV, while GCM needs 12 bytes.
    EXPECT_TRUE(derive_iv("x", k, h, id, 'A', "chacha20-poly1305@openssh.com").empty());
    EXPECT_EQ(derive_iv("x", k, h, id, 'A', "aes128-gcm@openssh.com").size(), 12u);
}

TEST(SshSessionTest, DisconnectWithoutAConnection) {
    SshSession session(hal::platform_host(), "");
    session.established = true;
    session.disconnect();
    EXPECT_FALSE(session.established);
    EXPECT_EQ(session.receive_packet(10).error.message, "not connected");
    EXPECT_EQ(session.send_packet(Bytes{1}).message, "not connected");
}

TEST(SshSessionTest, RekeyAfterOneGibibyte) {
    SshSession session(hal::platform_host(), "");
    session.bytes_sent = 1000;
    // Traffic counts both directions since the last exchange: 1000 + 2^30 - 1000 is exactly 2^30,
    // which is not yet over the limit. The single byte added later tips it.
    session.bytes_received = kSshRekeyBytes;
    session.traffic_at_last_kex = 1000;
    EXPECT_FALSE(session.rekey_due()) << "not before the exchange is established";
    session.established = true;
    EXPECT_FALSE(session.rekey_due()) << "2^30 bytes are not yet more than 2^30";
    session.bytes_sent += 1;
    EXPECT_TRUE(session.rekey_due());
    // Without a transport the write that would rekey says why it cannot.
    session.channel.open = true;
    EXPECT_EQ(session.write(Bytes{1}).message, "not connected or not encrypted");
}
