#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "crypto/ed25519.h"
#include "relay_test_util.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"

using namespace ovex;
using namespace ovex::vistarune;
using relay_test::bytes;
using relay_test::tcp_pair;
using relay_test::text;

TEST(RelayAddress, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"192.0.2.7", true, "192.0.2.7", 7431, ""},
        {"192.0.2.7:9000", true, "192.0.2.7", 9000, ""},
        {"relay.example:65535", true, "relay.example", 65535, ""},
        {"https://192.0.2.7", true, "192.0.2.7", 443, "/ovex-remote"},
        {"https://192.0.2.7/a/b", true, "192.0.2.7", 443, "/a/b"},
        {"https://192.0.2.7:8443/x", true, "192.0.2.7", 8443, "/x"},
        {"HTTPS://192.0.2.7", false, "", 0, ""},  // the prefix is case-sensitive: ':' then "//..."
        {":9000", false, "", 0, ""},
        {"192.0.2.7:", false, "", 0, ""},
        {"192.0.2.7:0", false, "", 0, ""},
        {"192.0.2.7:65536", false, "", 0, ""},
        {"192.0.2.7:123456", false, "", 0, ""},
        {"192.0.2.7:9o00", false, "", 0, ""},
        {"user@192.0.2.7", false, "", 0, ""},
        {"192.0.2.7#x", false, "", 0, ""},
        {"a b", false, "", 0, ""},
        {"host/path", false, "", 0, ""},
        {"", false, "", 0, ""},
        {"https://", false, "", 0, ""},
        {"https://h/a b", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        RelayAt at;
        at.key = "kept";
        EXPECT_EQ(parse_relay_address(c.text, at), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(at.host, c.host) << c.text;
        EXPECT_EQ(at.port, c.port) << c.text;
        EXPECT_EQ(at.path, c.path) << c.text;
        EXPECT_EQ(at.key, "kept") << c.text;
    }
}

TEST(RelayAddress, TextFormSurvivesAReparse) {
    for (const char* t : {"192.0.2.7:7431", "relay.example:9000", "https://relay.example/ovex-remote",
                          "https://relay.example:8443/x"}) {
        RelayAt at;
        at.key = "secret key text";
        ASSERT_TRUE(parse_relay_address(t, at)) << t;
        EXPECT_EQ(at.to_text(), t);
        EXPECT_EQ(at.to_text().find("secret"), std::string::npos);
        RelayAt again;
        ASSERT_TRUE(parse_relay_address(at.to_text(), again));
        EXPECT_EQ(again.host, at.host);
        EXPECT_EQ(again.port, at.port);  // an https port other than 443 comes back
        EXPECT_EQ(again.path, at.path);
    }
}

TEST(RelayFrames, LengthRulesOnAStream) {
    auto p = tcp_pair();
    ASSERT_TRUE(p.client && p.server);
    std::vector<uint8_t> big(8191, 0x5A);
    ASSERT_TRUE(relay_send_frame(*p.client, 'Q', big));
    EXPECT_FALSE(relay_send_frame(*p.client, 'Q', std::vector<uint8_t>(8192)));  // cannot be framed
    ASSERT_TRUE(relay_send_frame(*p.client, 'P', {}));
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(relay_read_frame(*p.server, type, payload, 2000));
    EXPECT_EQ(type, 'Q');
    EXPECT_EQ(payload, big);
    ASSERT_TRUE(relay_read_frame(*p.server, type, payload, 2000));
    EXPECT_EQ(type, 'P');
    EXPECT_TRUE(payload.empty());

    for (uint32_t bad : {0u, 8193u}) {
        auto q = tcp_pair();
        ASSERT_TRUE(q.client && q.server);
        uint8_t header[5] = {uint8_t(bad), uint8_t(bad >> 8), 0, 0, 'Q'};
        ASSERT_TRUE(q.client->write_all(hal::ByteSpan(header, 5)));
        EXPECT_FALSE(relay_read_frame(*q.server, type, payload, 2000)) << bad;
        EXPECT_FALSE(q.server->is_open()) << bad;
    }
}

TEST(RelayFrames, CutterTakesFramesAsTheyComplete) {
    std::vector<uint8_t> stream;
    ByteWriter w(stream);
    w.put_u32(1);
    w.put_u8('P');
    w.put_u32(4);
    w.put_u8('I');
    w.put_raw("abc", 3);
    FrameCutter cut;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    std::vector<std::pair<uint8_t, std::string>> got;
    // One byte at a time: a frame appears exactly when its last byte does.
    for (size_t i = 0; i < stream.size(); ++i) {
        cut.push(&stream[i], 1);
        while (cut.next(type, payload) == FrameCutter::Step::frame) got.push_back({type, text(payload)});
        if (i == 4) {
            EXPECT_EQ(got.size(), 1u);
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::make_pair(uint8_t('I'), std::string("abc")));
    EXPECT_EQ(cut.buffered(), 0u);

    FrameCutter bad;
    const uint8_t zero[5] = {0, 0, 0, 0, 'P'};
    bad.push(zero, 5);
    EXPECT_EQ(bad.next(type, payload), FrameCutter::Step::bad_length);
    EXPECT_EQ(bad.next(type, payload), FrameCutter::Step::bad_length);
    FrameCutter big;
    const uint8_t over[5] = {0x01, 0x20, 0, 0, 'P'};  // 8193
    big.push(over, 5);
    EXPECT_EQ(big.next(type, payload), FrameCutter::Step::bad_length);
}

TEST(RelayAddressList, CountsAreCappedAndCutListsFail) {
    std::vector<UdpAddress> twenty;
    for (uint8_t i = 0; i < 20; ++i) {
        const uint8_t v4[4] = {192, 0, 2, i};
        twenty.push_back(UdpAddress::from_ipv4(v4, uint16_t(1000 + i)));
    }
    // A writer puts at most 16.
    std::vector<uint8_t> written;
    ByteWriter w(written);
    put_address_list(w, twenty);
    EXPECT_EQ(written.size(), 1u + 16 * 18);
    EXPECT_EQ(written[0], 16);

    // A reader of a list that says 20 and holds 20 takes the first 16.
    std::vector<uint8_t> raw;
    ByteWriter rw(raw);
    rw.put_u8(20);
    for (const auto& a : twenty) rw.put_address(a);
    ByteReader r(raw);
    auto got = read_address_list(r);
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[15], twenty[15]);

    // Two announced, one and a half present: malformed.
    std::vector<uint8_t> cut(raw.begin(), raw.begin() + 1 + 18 + 9);
    cut[0] = 2;
    ByteReader rc(cut);
    auto partial = read_address_list(rc);
    EXPECT_FALSE(rc.ok());
    EXPECT_EQ(partial.size(), 1u);
}

namespace {

// Plays the relay's part of an upgrade on the server end of a pair: reads
// the request to its blank line, answers with the given text and then the
// nonce frame.
std::string serve_upgrade(hal::Connection& server, const std::string& answer) {
    std::string request;
    uint8_t byte;
    while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
        if (!server.read_exact(hal::MutableByteSpan(&byte, 1), 2000)) break;
        request.push_back(char(byte));
    }
    server.write_all(hal::ByteSpan(answer));
    relay_send_frame(server, 'N', std::vector<uint8_t>(16, 7));
    return request;
}

}  // namespace

TEST(RelayUpgrade, SendsTheRequestAndLeavesTheFramesOnTheStream) {
    RelayAt at;
    ASSERT_TRUE(parse_relay_address("https://relay.example/r/x", at));
    auto p = tcp_pair();
    ASSERT_TRUE(p.client && p.server);
    std::string request;
    std::thread relay([&] { request = serve_upgrade(*p.server, "HTTP/1.1 101 Whatever it says\r\nX: y\r\n\r\n"); });
    auto r = relay_upgrade(*p.client, at, 2000);
    relay.join();
    EXPECT_EQ(r.kind, error_kind::ok) << r.message;
    EXPECT_EQ(request,
              "GET /r/x HTTP/1.1\r\nHost: relay.example\r\nConnection: Upgrade\r\nUpgrade: ovex-remote\r\n\r\n");
    uint8_t type = 0;
    std::vector<uint8_t> nonce;
    ASSERT_TRUE(relay_read_frame(*p.client, type, nonce, 2000));
    EXPECT_EQ(type, 'N');
    EXPECT_EQ(nonce.size(), 16u);
}

TEST(RelayUpgrade, AnythingButA11StatusOf101IsTheWrongAddress) {
    for (const char* answer : {"HTTP/1.0 101 Switching Protocols\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 10",
                               ""}) {
        RelayAt at;
        ASSERT_TRUE(parse_relay_address("https://relay.example", at));
        auto p = tcp_pair();
        ASSERT_TRUE(p.client && p.server);
        std::thread relay([&] {
            serve_upgrade(*p.server, answer);
            p.server->close();
        });
        auto r = relay_upgrade(*p.client, at, 2000);
        relay.join();
        EXPECT_EQ(r.kind, error_kind::io_error) << answer;
        EXPECT_EQ(r.message, "Wrong address") << answer;
    }
}

TEST(RelayUpgrade, HttpsAddressesFailPlainlyUntilTlsIsThere) {
    RelayAt at;
    ASSERT_TRUE(parse_relay_address("https://127.0.0.1:1", at));
    auto r = relay_connect(at, 500);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, error_kind::io_error);
}

namespace {

// A relay that sends a first frame of its choosing, then answers whatever
// comes with one frame.
struct Scripted {
    uint8_t first_type;
    std::vector<uint8_t> first_payload;
    uint8_t answer_type;
    std::string answer;
    bool hang_up_after_nonce = false;
};

Result<void> exchange_with(const Scripted& s, std::vector<uint8_t>& seen, const Identity* signer = nullptr) {
    auto p = tcp_pair();
    if (!p.client || !p.server) return Error(error_kind::io_error, "no loopback pair");
    std::thread relay([&] {
        relay_send_frame(*p.server, s.first_type, s.first_payload);
        if (s.hang_up_after_nonce) {
            p.server->close();
            return;
        }
        uint8_t type;
        if (relay_read_frame(*p.server, type, seen, 2000)) relay_send_frame(*p.server, s.answer_type, bytes(s.answer));
    });
    RelayAt at = relay_test::loopback_relay(1);
    uint8_t type = 0;
    std::vector<uint8_t> answer;
    auto r = relay_open_exchange(*p.client, at, 'Q', bytes("body"), signer, type, answer);
    p.client.reset();  // the fake relay's read ends with the stream
    relay.join();
    return r;
}

}  // namespace

TEST(RelayDial, OpeningExchangeOutcomes) {
    const std::vector<uint8_t> nonce(16, 3);
    std::vector<uint8_t> seen;
    auto e = exchange_with({'N', nonce, 'E', "Wrong relay key"}, seen);
    EXPECT_EQ(e.kind, error_kind::denied);
    EXPECT_EQ(e.message, "Wrong relay key");
    // The first frame carried the key's proof over the body.
    ASSERT_EQ(seen.size(), 32u + 4);
    const Proof expected = relay_proof(relay_test::kKey, nonce, 'Q', bytes("body"));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
    EXPECT_EQ(text({seen.begin() + 32, seen.end()}), "body");

    for (const Scripted& wrong : {Scripted{'M', nonce, 'Q', ""}, Scripted{'N', std::vector<uint8_t>(15), 'Q', ""}}) {
        auto r = exchange_with(wrong, seen);
        EXPECT_EQ(r.kind, error_kind::io_error);
        EXPECT_EQ(r.message, "Wrong address");
    }
    Scripted silent{'N', nonce, 'Q', ""};
    silent.hang_up_after_nonce = true;
    auto c = exchange_with(silent, seen);
    EXPECT_EQ(c.message, "Connection closed");
    EXPECT_EQ(exchange_with({'N', nonce, 'Q', "fine"}, seen).kind, error_kind::ok);
}

TEST(RelayDial, SignerAppendsTheStatementSignature) {
    const std::vector<uint8_t> nonce(16, 9);
    const Identity me = Identity::generate();
    std::vector<uint8_t> seen;
    ASSERT_EQ(exchange_with({'N', nonce, 'K', ""}, seen, &me).kind, error_kind::ok);
    ASSERT_EQ(seen.size(), 32u + 4 + 64);
    std::array<uint8_t, 64> signature;
    std::memcpy(signature.data(), seen.data() + 36, 64);
    EXPECT_TRUE(crypto::ed25519_verify(relay_statement(nonce), signature, me.public_key));
    // The proof covers the signature too.
    const Proof expected = relay_proof(relay_test::kKey, nonce, 'Q', {seen.begin() + 32, seen.end()});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
}
