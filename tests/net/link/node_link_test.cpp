// Node-link frames, sealed links and the hello: in memory for the rules,
// and against a Python peer written from the wire format alone.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "bytes/deflate.h"
#include "crypto/aead.h"
#include "crypto/sha256.h"
#include "hal/platform_host.h"
#include "link_test_util.h"
#include "net/link/node_hello.h"
#include "net/link/node_link.h"
#include "oracle.h"

using namespace ovex;
using link_test::memory_pair;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

Bytes header(std::uint8_t type, std::uint32_t length) {
    Bytes h = text("OVXN");
    h.push_back(type);
    for (int i = 0; i < 4; ++i) h.push_back(std::uint8_t(length >> (8 * i)));
    return h;
}

void feed(link_test::MemoryConnection& to_reader_from, const Bytes& b) {
    to_reader_from.write_all(hal::ByteSpan(b));
}

const std::string kPeer = "python3 -c 'import cryptography'";

std::string peer_command(const std::string& args) {
    return std::string("python3 '") + VELTH_SOURCE_DIR + "/tests/net/link/node_peer.py' " + args;
}

// Runs the Python peer against a loopback listener; gives the accepted
// connection to `work` and returns what the peer printed.
std::optional<std::string> with_peer(const std::string& scenario,
                                     const std::function<void(std::shared_ptr<hal::Connection>)>& work) {
    auto listener = hal::tcp_listen(0, true);
    EXPECT_TRUE(listener.ok);
    if (!listener.ok) return std::nullopt;
    const std::string port = std::to_string(listener.value()->port());
    std::optional<std::string> out;
    std::size_t space = scenario.find(' ');
    std::thread peer([&] {
        out = velth_test::run_oracle(peer_command(scenario.substr(0, space) + " " + port +
                                                  (space == std::string::npos ? "" : scenario.substr(space))));
    });
    auto connection = listener.value()->accept(60000);
    EXPECT_TRUE(connection.ok) << connection.error.message;
    if (connection.ok) {
        std::shared_ptr<hal::Connection> shared(std::move(connection.value()));
        work(shared);
        shared->close();
    }
    peer.join();
    return out;
}

const std::uint64_t kValues[2] = {7, 8};

// A header, then `count` bytes of 0x5A made as they are read.
class LazyFrame final : public hal::Connection {
public:
    LazyFrame(Bytes head, std::size_t count) : head_(std::move(head)), left_(count) {}
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        for (std::size_t i = 0; i < out.size; ++i) {
            if (at_ < head_.size()) {
                out.data[i] = head_[at_++];
            } else if (left_ > 0) {
                out.data[i] = 0x5A;
                --left_;
            } else {
                return false;
            }
        }
        return true;
    }
    std::string description() const override { return "lazy"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan, int) override { return 0; }

private:
    Bytes head_;
    std::size_t at_ = 0;
    std::size_t left_;
};

}  // namespace

TEST(NodeFrames, EmptyAndLimitRows) {
    auto [a, b] = memory_pair();
    auto writer = make_plain_link(a);
    auto reader = make_plain_link(b);
    std::uint8_t type = 0;
    Bytes payload = {9};
    ASSERT_TRUE(writer->send(5, {}));
    ASSERT_TRUE(reader->receive(type, payload, 1000));
    EXPECT_EQ(type, 5);
    EXPECT_TRUE(payload.empty());

    // Exactly the limit is accepted; one more byte is refused before any
    // payload is read.
    {
        auto big = std::make_shared<LazyFrame>(header(1, kMaxFramePayload), kMaxFramePayload);
        auto lazy_reader = make_plain_link(big);
        ASSERT_TRUE(lazy_reader->receive(type, payload, 1000));
        EXPECT_EQ(payload.size(), kMaxFramePayload);
        EXPECT_EQ(payload.back(), 0x5A);
        payload = Bytes();
    }
    feed(*a, header(1, kMaxFramePayload + 1));
    feed(*a, text("abc"));
    EXPECT_FALSE(reader->receive(type, payload, 1000));
    std::uint8_t rest[3];
    EXPECT_TRUE(b->read_exact(hal::MutableByteSpan(rest, 3), 0));  // the payload was left unread

    feed(*a, text("OVXM"));
    feed(*a, Bytes{1, 0, 0, 0, 0});
    EXPECT_FALSE(reader->receive(type, payload, 1000));
}

TEST(NodeFrames, ZeroTimeoutLooksAtBufferedBytes) {
    auto [a, b] = memory_pair();
    b->report_count = true;
    auto reader = make_plain_link(b);
    std::uint8_t type;
    Bytes payload;
    Bytes frame = header(3, 2);
    frame.insert(frame.end(), {0xAA, 0xBB});
    feed(*a, Bytes(frame.begin(), frame.begin() + 8));
    EXPECT_FALSE(reader->receive(type, payload, 0));  // 8 buffered: nothing consumed
    feed(*a, Bytes(frame.begin() + 8, frame.end()));
    ASSERT_TRUE(reader->receive(type, payload, 0));
    EXPECT_EQ(payload, (Bytes{0xAA, 0xBB}));
}

TEST(NodeFrames, AClaimedLengthIsNotAllocatedBeforeItArrives) {
    std::ifstream status("/proc/self/status");
    if (!status) GTEST_SKIP() << "needs /proc/self/status for the peak resident size";
    auto peak_kib = [] {
        std::ifstream s("/proc/self/status");
        std::string line;
        while (std::getline(s, line)) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return 0L;
    };
    // Reset the peak to the present size, so earlier tests do not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    auto [a, b] = memory_pair();
    auto reader = make_plain_link(b);
    const long before = peak_kib();
    for (int i = 0; i < 4; ++i) {
        feed(*a, header(112, 256u << 20));
        feed(*a, Bytes(1000, 1));  // a little of it, then the peer goes quiet
        std::uint8_t type;
        Bytes payload;
        EXPECT_FALSE(reader->receive(type, payload, 100));
    }
    EXPECT_LT(peak_kib() - before, 4 * 1024) << "KiB added to the peak";
}

TEST(SecureLink, CountersDirectionsAndCompression) {
    auto [a, b] = memory_pair();
    SessionKey key{};
    key[0] = 1;
    auto initiator = make_secure_link(a, key, true);
    auto responder = make_secure_link(b, key, false);
    std::uint8_t type;
    Bytes payload;
    ASSERT_TRUE(initiator->send(1, text("one")));
    // Counter 1 on the wire, type 0x7E.
    EXPECT_EQ(b->buffered_bytes(), -1);
    ASSERT_TRUE(responder->receive(type, payload, 100));
    EXPECT_EQ(payload, text("one"));

    // Compression: 32,767 bytes of plaintext stay sealed as they are;
    // 32,768 zeros go as 0x7D when compression is on.
    initiator->set_compress(true);
    // Structured bindings named by init-captures: clang 14 captures them no other way.
    auto frame_type_of_next = [&, &a = a, &b = b](std::size_t payload_size) {
        Bytes p(payload_size, 0);
        EXPECT_TRUE(initiator->send(1, p));
        std::uint8_t head[9];
        std::uint8_t t = 0;
        Bytes body;
        // Peek the frame type by reading it raw and re-feeding it.
        EXPECT_TRUE(b->read_exact(hal::MutableByteSpan(head, 9), 0));
        std::uint32_t n = head[5] | head[6] << 8 | head[7] << 16 | std::uint32_t(head[8]) << 24;
        body.resize(n);
        EXPECT_TRUE(b->read_exact(hal::MutableByteSpan(body), 0));
        Bytes again(head, head + 9);
        again.insert(again.end(), body.begin(), body.end());
        feed(*a, again);
        EXPECT_TRUE(responder->receive(t, payload, 100));
        EXPECT_EQ(payload, p);
        return head[4];
    };
    EXPECT_EQ(frame_type_of_next(32766), 0x7E);  // with its type byte: 32,767
    EXPECT_EQ(frame_type_of_next(32767), 0x7D);
    initiator->set_compress(false);
    EXPECT_EQ(frame_type_of_next(32767), 0x7E);

    // A message reflected to its sender fails: the direction byte differs.
    ASSERT_TRUE(responder->send(1, text("to initiator")));
    auto [c, d] = memory_pair();
    auto same_side = make_secure_link(c, key, true);
    auto other_same_side = make_secure_link(d, key, true);
    ASSERT_TRUE(same_side->send(1, text("x")));
    EXPECT_FALSE(other_same_side->receive(type, payload, 100));

    // A 24-byte sealed payload is refused unopened.
    feed(*a, header(0x7E, 24));
    feed(*a, Bytes(24, 0));
    EXPECT_FALSE(responder->receive(type, payload, 100));
}

// A sealed frame as the initiator (direction 1) would send it.
Bytes sealed_frame(const SessionKey& key, std::uint8_t frame_type, std::uint64_t counter, const Bytes& plaintext) {
    std::array<std::uint8_t, 12> nonce{};
    Bytes aad{1};
    nonce[0] = 1;
    for (int i = 0; i < 8; ++i) {
        nonce[1 + i] = std::uint8_t(counter >> (8 * i));
        aad.push_back(std::uint8_t(counter >> (8 * i)));
    }
    const Bytes sealed = crypto::aead_seal(key, nonce, aad, plaintext);
    const Bytes head = header(frame_type, std::uint32_t(8 + sealed.size()));
    Bytes frame(head.size() + 8 + sealed.size());
    std::copy(head.begin(), head.end(), frame.begin());
    std::copy(aad.begin() + 1, aad.end(), frame.begin() + long(head.size()));
    std::copy(sealed.begin(), sealed.end(), frame.begin() + long(head.size() + 8));
    return frame;
}

TEST(SecureLink, CompressedMessagesMustInflateToTheirSize) {
    auto [a, b] = memory_pair();
    SessionKey key{};
    key[5] = 3;
    auto responder = make_secure_link(b, key, false);
    Bytes message(40000, 'q');
    message[0] = 1;
    Bytes deflated;
    bytes::deflate_append(message, 1, deflated);
    auto packed = [&](std::uint32_t size_field) {
        Bytes p(4 + deflated.size());
        for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(size_field >> (8 * i));
        std::copy(deflated.begin(), deflated.end(), p.begin() + 4);
        return p;
    };
    struct Row {
        std::uint32_t size_field;
        bool accepted;
    } rows[] = {{0, false}, {39999, false}, {40001, false}, {40000, true}};
    std::uint64_t counter = 0;
    for (const auto& row : rows) {
        feed(*a, sealed_frame(key, 0x7D, ++counter, packed(row.size_field)));
        std::uint8_t type = 0;
        Bytes payload;
        EXPECT_EQ(responder->receive(type, payload, 100), row.accepted) << row.size_field;
        if (row.accepted) {
            EXPECT_EQ(type, 1);
            EXPECT_EQ(payload.size(), 39999u);
        }
    }
    // Bytes after the stream's end are refused too.
    Bytes trailing = packed(40000);
    trailing.push_back(0);
    feed(*a, sealed_frame(key, 0x7D, ++counter, trailing));
    std::uint8_t type;
    Bytes payload;
    EXPECT_FALSE(responder->receive(type, payload, 100));
}

TEST(NodeLinkOracle, FramesByteForByte) {
    VELTH_REQUIRE_ORACLE(kPeer);
    auto out = with_peer("frames", [](std::shared_ptr<hal::Connection> c) {
        auto link = make_plain_link(c);
        EXPECT_TRUE(link->send(1, text("abc")));
        EXPECT_TRUE(link->send(127, {}));
    });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "4f56584e0103000000616263" "4f56584e7f00000000\n");
}

TEST(NodeLinkOracle, SealedMessagesBothWays) {
    VELTH_REQUIRE_ORACLE(kPeer);
    SessionKey key;
    for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i * 7 + 1);
    std::vector<std::string> accepted;
    auto out = with_peer("sealed " + hex(key), [&](std::shared_ptr<hal::Connection> c) {
        auto link = make_secure_link(c, key, true);
        link->set_compress(true);
        EXPECT_TRUE(link->send(1, text("hello")));
        EXPECT_TRUE(link->send(1, Bytes(32767, 0)));  // 32,768 with the type: compressed
        EXPECT_TRUE(link->send(3, Bytes(32766, 0)));  // 32,767: not
        for (int i = 0; i < 9; ++i) {
            std::uint8_t type;
            Bytes payload;
            if (link->receive(type, payload, 20000)) {
                accepted.push_back(std::to_string(type) + ":" + (payload.size() > 16 ? std::to_string(payload.size())
                                                                                      : std::string(payload.begin(), payload.end())));
                if (type == 2) break;
            }
        }
    });
    ASSERT_TRUE(out.has_value());
    const std::string zeros32767 = hex(crypto::sha256(Bytes(32767, 0))).substr(0, 16);
    const std::string zeros32766 = hex(crypto::sha256(Bytes(32766, 0))).substr(0, 16);
    EXPECT_EQ(*out, "7e 1 1 5 " + hex(crypto::sha256(text("hello"))).substr(0, 16) + "\n" +
                        "7d 2 1 32767 " + zeros32767 + "\n7e 3 3 32766 " + zeros32766 + "\n");
    // Counters 1, 2, 5 pass; a second 5, a 4, a bad size and a reflected
    // message do not; the link goes on after each.
    EXPECT_EQ(accepted, (std::vector<std::string>{"1:a", "1:b", "1:c", "1:40000", "2:end"}));
}

TEST(NodeHelloOracle, EqualWrongAndSeveralTokens) {
    VELTH_REQUIRE_ORACLE(kPeer);
    hal::PlatformHost& host = hal::platform_host();
    struct Row {
        const char* scenario;
        std::vector<std::string> tokens;
        const char* error;  // nullptr: success with the peer's key
    } rows[] = {
        {"hello-initiate secret-token", {"secret-token"}, nullptr},
        {"hello-initiate second", {"first", "second", "third"}, nullptr},
        {"hello-initiate wrong", {"first", "second"}, "peer did not prove the token"},
        {"hello-initiate first short", {"first"}, "no valid handshake"},
        {"hello-initiate first", {}, "peer did not prove the token"},
    };
    for (const auto& row : rows) {
        Result<SessionKey> result(error_kind::invalid, "not run");
        std::uint64_t peer_values[2] = {0, 0};
        Bytes peer_extra;
        auto out = with_peer(row.scenario, [&](std::shared_ptr<hal::Connection> c) {
            auto link = make_plain_link(c);
            result = node_hello_respond_tokens(*link, row.tokens, host, kValues, peer_values, peer_extra, text("ours"));
        });
        ASSERT_TRUE(out.has_value()) << row.scenario;
        if (row.error) {
            ASSERT_FALSE(result.ok) << row.scenario;
            EXPECT_EQ(result.error.kind, error_kind::denied);
            EXPECT_EQ(result.error.message, row.error);
            EXPECT_EQ(*out, "closed\n");
            continue;
        }
        ASSERT_TRUE(result.ok) << row.scenario << ": " << result.error.message;
        EXPECT_EQ(*out, hex(result.value()) + " 7 8 " + hex(text("ours")) + "\n") << row.scenario;
        EXPECT_EQ(peer_values[0], 11u);
        EXPECT_EQ(peer_values[1], 22u);
        EXPECT_EQ(peer_extra, text("extra"));
    }
}

TEST(NodeHelloOracle, AnswersAndRefusals) {
    VELTH_REQUIRE_ORACLE(kPeer);
    hal::PlatformHost& host = hal::platform_host();
    struct Row {
        const char* mode;
        ErrorKind kind;  // ok: success
        const char* message;
    } rows[] = {
        {"ok", error_kind::ok, ""},
        {"wrong-key", error_kind::denied, "node did not prove the token"},
        {"short", error_kind::denied, "malformed handshake reply"},
        {"refuse-kind4", 4, "node: hello"},
        {"refuse-long", 4, "node: "},
        // Mended: a refusal never reads as success, and a byte naming no
        // kind becomes a denial.
        {"refuse-empty", error_kind::denied, "node: "},
        {"refuse-zero", error_kind::denied, "node: ok"},
        {"refuse-kind99", error_kind::denied, "node: no"},
    };
    for (const auto& row : rows) {
        Result<SessionKey> result(error_kind::invalid, "not run");
        std::uint64_t peer_values[2] = {0, 0};
        Bytes peer_extra;
        auto out = with_peer(std::string("hello-respond token ") + row.mode, [&](std::shared_ptr<hal::Connection> c) {
            auto link = make_plain_link(c);
            result = node_hello_initiate(*link, "token", host, kValues, peer_values, peer_extra, text("mine"));
        });
        ASSERT_TRUE(out.has_value()) << row.mode;
        if (row.kind == error_kind::ok) {
            ASSERT_TRUE(result.ok) << result.error.message;
            EXPECT_EQ(*out, hex(result.value()) + " 7 8 " + hex(text("mine")) + "\n");
            EXPECT_EQ(peer_values[0], 33u);
            EXPECT_EQ(peer_extra, text("back"));
            continue;
        }
        ASSERT_FALSE(result.ok) << row.mode;
        EXPECT_EQ(result.error.kind, row.kind) << row.mode;
        EXPECT_EQ(result.error.message, row.message) << row.mode;
    }
}

TEST(NodeHello, BothSidesAgreeAndKeysAreFresh) {
    hal::PlatformHost& host = hal::platform_host();
    SessionKey keys[2];
    for (auto& key : keys) {
        auto listener = hal::tcp_listen(0, true);
        ASSERT_TRUE(listener.ok);
        Result<SessionKey> client_result(error_kind::invalid, "not run");
        std::thread client([&] {
            auto c = hal::tcp_connect("127.0.0.1", listener.value()->port(), 10000);
            if (!c.ok) return;
            auto link = make_plain_link(std::shared_ptr<hal::Connection>(std::move(c.value())));
            std::uint64_t values[2];
            Bytes extra;
            client_result = node_hello_initiate(*link, "tok", host, kValues, values, extra, {});
        });
        auto accepted = listener.value()->accept(10000);
        ASSERT_TRUE(accepted.ok);
        auto link = make_plain_link(std::shared_ptr<hal::Connection>(std::move(accepted.value())));
        std::uint64_t values[2];
        Bytes extra;
        auto server_result = node_hello_respond(*link, "tok", host, kValues, values, extra, {});
        client.join();
        ASSERT_TRUE(server_result.ok && client_result.ok) << server_result.error.message << client_result.error.message;
        EXPECT_EQ(server_result.value(), client_result.value());
        key = server_result.value();
    }
    EXPECT_NE(keys[0], keys[1]);
}
