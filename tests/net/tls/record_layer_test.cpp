// Records sealed here open in python3-cryptography and the other way round,
// for every protection of both versions; then the record layer's edge rows
// over an in-memory transport.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "hal/platform_host.h"
#include "memory_connection.h"
#include "net/tls/tls_state.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using tls_test::hex;
using tls_test::MemoryConnection;
using tls_test::unhex;

namespace {

// This succeeds only if both the interpreter and the cryptography module are present.
const std::string kPython = "python3 -c 'import cryptography'";

// One record protection. With both aes_gcm and cbc false it is ChaCha20-Poly1305; aes256 picks the
// key size for GCM and CBC alike.
struct Suite {
    const char* name;  // the oracle's cipher field
    bool tls12;
    bool aes_gcm, aes256, cbc;
    // 0 for the AEAD suites; in the CBC rows 1 goes with SHA-1, 2 with SHA-256 and 3 with SHA-384.
    std::uint8_t mac;
};

// Tests further down pick rows by index (0, 1 and 9), so new rows belong at the end.
const Suite kSuites[] = {
    {"chacha", false, false, false, false, 0},         {"gcm128", false, true, false, false, 0},
    {"gcm256", false, true, true, false, 0},           {"chacha", true, false, false, false, 0},
    {"gcm128", true, true, false, false, 0},           {"gcm256", true, true, true, false, 0},
    {"cbc128-sha1", true, false, false, true, 1},      {"cbc256-sha1", true, false, true, true, 1},
    {"cbc128-sha256", true, false, false, true, 2},    {"cbc256-sha384", true, false, true, true, 3},
};

// One endpoint over an in-memory connection, with the same keys for reading and writing, so a
// record sealed with either set opens with the other. The connection holds a pointer to `sent`, so
// a Side has to stay where it was built.
struct Side {
    TlsState state;
    // Not owned: it points into state.transport and is good only while that transport is in place.
    MemoryConnection* conn;
    std::vector<std::uint8_t> sent;
    explicit Side(const Suite& s) : state(hal::platform_host(), "") {
        auto c = std::make_unique<MemoryConnection>();
        c->output = &sent;
        // The raw pointer has to be taken before the move, which leaves c null.
        conn = c.get();
        state.transport = std::move(c);
        state.tls12 = s.tls12;
        // In TLS 1.2 a GCM record carries eight bytes of its nonce in the clear; the other AEAD
        // rows send none.
        state.explicit_nonce = s.tls12 && s.aes_gcm;
        for (RecordKeys* k : {&state.read_keys, &state.write_keys}) {
            k->aes_gcm = s.aes_gcm;
            k->aes256 = s.aes256;
            k->cbc = s.cbc;
            k->mac_kind = s.mac;
            // The bytes run 1, 8, 15 up to 218, all different, so a key read from the wrong offset
            // would not match the reference.
            for (std::size_t i = 0; i < 32; ++i) k->key[i] = std::uint8_t(i * 7 + 1);
            for (std::size_t i = 0; i < 12; ++i) k->iv[i] = std::uint8_t(0xa0 + i);
            // TLS 1.2 GCM fixes only the first four nonce bytes, a0 a1 a2 a3 here; the other eight
            // travel with each record, so they are cleared in the stored IV.
            if (s.tls12 && s.aes_gcm) std::fill(k->iv.begin() + 4, k->iv.end(), 0);
            for (std::size_t i = 0; i < 48; ++i) k->mac_key[i] = std::uint8_t(0x30 + i);
            k->active = true;
            // Starting above zero makes a sequence number that is ignored show up as a mismatch.
            // The oracle lines below repeat this 5 as text, and the two must stay in step.
            k->sequence = 5;
        }
    }
    // Key, IV and MAC key in hex, split by spaces, as the oracle's lines expect them. The write
    // keys serve for both directions because the read keys are equal.
    std::string fields() const {
        const RecordKeys& k = state.write_keys;
        return hex(Bytes(k.key.begin(), k.key.end())) + " " + hex(Bytes(k.iv.begin(), k.iv.end())) + " " +
               hex(Bytes(k.mac_key.begin(), k.mac_key.end()));
    }
};

// Byte i is (i * 31 + 3) mod 256: 3, 34, 65 and so on. As 31 is odd, 256 bytes pass before the
// pattern repeats. The same n gives the same bytes, so the second pass can rebuild its data.
Bytes payload(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 31 + 3);
    return b;
}

}  // namespace

// Two passes over the same suites and sizes: the first writes two oracle lines per case, then one
// oracle run answers them all, and the second pass reads the answers back. Both loops must keep
// the same order, since answers are matched by position alone.
TEST(RecordLayerOracle, SealedAndOpenedLikeTheReference) {
    VELTH_REQUIRE_ORACLE(kPython);
    // Empty, a single byte, either side of the 16-byte AES block, several blocks, and 16384, the
    // most plaintext a TLS record may hold.
    const std::size_t sizes[] = {0, 1, 15, 16, 100, 16384};
    std::ostringstream cases;
    std::vector<std::string> ours;
    for (const Suite& s : kSuites) {
        for (std::size_t n : sizes) {
            Side side(s);
            const Bytes data = payload(n);
            ASSERT_TRUE(side.state.write_record(23, data).kind == 0);
            // Sealing one record moves the counter by exactly one. The lines below still say 5,
            // the number this record was sealed under. An empty field is written as "-" so that it
            // does not vanish between spaces.
            EXPECT_EQ(side.state.write_keys.sequence, 6u);
            // Our record, opened by the reference.
            cases << "open " << (s.tls12 ? "12 " : "13 ") << s.name << " " << side.fields() << " 5 23 "
                  << (side.sent.empty() ? "-" : hex(side.sent)) << "\n";
            // The reference's record, sealed for us to open.
            cases << "seal " << (s.tls12 ? "12 " : "13 ") << s.name << " " << side.fields() << " 5 22 "
                  << (data.empty() ? "-" : hex(data)) << "\n";
            ours.push_back(std::string(s.name) + (s.tls12 ? "/1.2/" : "/1.3/") + std::to_string(n));
        }
    }
    auto out = velth_test::run_oracle("python3 '" + tls_test::source_path("tests/net/tls/record_oracle.py") + "'",
                                      cases.str());
    if (!out) VELTH_PEER_MISSING("python3-cryptography") << "the reference did not run here";
    std::istringstream lines(*out);
    std::size_t i = 0;
    for (const Suite& s : kSuites) {
        for (std::size_t n : sizes) {
            std::string opened, sealed;
            // Two answers per case, in the order they were asked: our record opened, then the
            // reference's record sealed.
            ASSERT_TRUE(std::getline(lines, opened) && std::getline(lines, sealed)) << ours[i];
            const Bytes data = payload(n);
            // The answer is the content type, a colon and the content in hex, so an empty payload
            // gives "23:".
            EXPECT_EQ(opened, "23:" + hex(data)) << ours[i];
            Side side(s);
            side.conn->input = unhex(sealed);
            std::uint8_t type = 0;
            auto got = side.state.read_record(1000, type);
            ASSERT_TRUE(got.ok) << ours[i] << ": " << got.error.message;
            // A protected TLS 1.3 record shows 23 on the outside, so getting 22 there means the
            // type came from the inner plaintext.
            EXPECT_EQ(type, 22) << ours[i];
            EXPECT_EQ(hex(got.value()), hex(data)) << ours[i];
            EXPECT_EQ(side.state.read_keys.sequence, 6u) << ours[i];
            ++i;
        }
    }
}

namespace {

// A bare record: type, two version bytes, then the body length with the high byte first. A body of
// 16641 bytes (0x4101) gives 0x41, 0x01. Nothing is encrypted here.
Bytes record(std::uint8_t type, const Bytes& body, std::uint8_t minor = 3) {
    Bytes r(5 + body.size());
    r[0] = type;
    r[1] = 3;
    r[2] = minor;
    r[3] = std::uint8_t(body.size() >> 8);
    r[4] = std::uint8_t(body.size());
    std::copy(body.begin(), body.end(), r.begin() + 5);
    return r;
}

// A TLS 1.3 record sealed by `keys` around an inner plaintext.
Bytes sealed13(RecordKeys keys, const Bytes& inner) {
    // The header is authenticated along with the content, so it must equal the one record()
    // writes. Its length counts the 16-byte tag: an inner plaintext of 5 bytes gives 21. `keys` is
    // a copy, so the caller's sequence number stays put.
    const Bytes header = {23, 3, 3, std::uint8_t((inner.size() + 16) >> 8), std::uint8_t(inner.size() + 16)};
    const Bytes sealed = keys.seal(header, inner);
    Bytes out = record(23, sealed);
    return out;
}

}  // namespace

TEST(RecordLayer, EdgeRows) {
    const Suite chacha13 = kSuites[0];
    // Its MAC is 48 bytes. A 48-byte body leaves 32 after the 16-byte IV, too few for that MAC; 90
    // is not a multiple of 16; 96 is six whole blocks, so it passes the length checks and fails
    // only at authentication.
    const Suite cbc384 = kSuites[9];
    struct Row {
        const char* what;
        Suite suite;
        bool keys;  // read keys active
        // Called with the reading side's own keys, so a row can seal a record that side will open,
        // or ignore them and send plain bytes.
        std::function<Bytes(const RecordKeys&)> input;
        int want_type;  // -1: failure
        std::string want;  // content in hex, or the error message
        // Starts at 5 and becomes 6 once a record has authenticated, even if its content is then
        // refused, as with the all-zero plaintext. Plain and rejected records leave it at 5.
        std::uint64_t sequence_after;
    };
    // Two rows mark out the length limit: a plain body of 16641 bytes is accepted, while 18433 is
    // refused, one more than the 16384 + 2048 that TLS 1.2 allows a protected record.
    const Row rows[] = {
        {"empty plain record", chacha13, false, [](const RecordKeys&) { return record(22, {}); }, 22, "", 5},
        {"empty record once keys are set", chacha13, true, [](const RecordKeys&) { return record(23, {}); }, -1,
         "record too short to hold a tag", 5},
        {"padding after the inner type", chacha13, true,
         [](const RecordKeys& k) { return sealed13(k, {0xaa, 22, 0, 0, 0}); }, 22, "aa", 6},
        {"all-zero inner plaintext", chacha13, true, [](const RecordKeys& k) { return sealed13(k, {0, 0}); }, -1,
         "a record with no content type", 6},
        {"change_cipher_spec after keys", chacha13, true, [](const RecordKeys&) { return record(20, {1}); }, 20,
         "01", 5},
        {"plain handshake after keys", chacha13, true, [](const RecordKeys&) { return record(22, {4, 0, 0, 0}); },
         -1, "an unprotected record arrived after encryption began", 5},
        {"plain alert after keys", chacha13, true, [](const RecordKeys&) { return record(21, {1, 0}); }, -1,
         "an unprotected record arrived after encryption began", 5},
        {"old version bytes, long body", chacha13, false,
         [](const RecordKeys&) { return record(22, Bytes(16641, 9), 1); }, 22, hex(Bytes(16641, 9)), 5},
        {"corrupted tag", chacha13, true,
         [](const RecordKeys& k) {
             // The tag comes last in the record, so flipping a bit of the last byte damages the
             // tag and leaves the ciphertext as it was.
             Bytes r = sealed13(k, {1, 2, 23});
             r.back() ^= 1;
             return r;
         },
         -1, "record authentication failed", 5},
        {"CBC body too short for its MAC", cbc384, true, [](const RecordKeys&) { return record(23, Bytes(48, 0)); },
         -1, "a CBC record of an impossible length", 5},
        {"CBC body not whole blocks", cbc384, true, [](const RecordKeys&) { return record(23, Bytes(90, 0)); }, -1,
         "a CBC record of an impossible length", 5},
        {"CBC garbage", cbc384, true, [](const RecordKeys&) { return record(23, Bytes(96, 0x41)); }, -1,
         "record authentication failed", 5},
        {"a plain-text greeting", chacha13, false,
         [](const RecordKeys&) {
             // The first byte is '*', 42, while TLS content types such as handshake and alert lie
             // in the low twenties.
             const std::string greeting = "* OK ready\r\n";
             return Bytes(greeting.begin(), greeting.end());
         },
         -1, "the peer does not speak TLS", 5},
        {"longer than any record", chacha13, false, [](const RecordKeys&) { return record(23, Bytes(18433, 0)); },
         -1, "a record longer than TLS allows", 5},
    };
    for (const Row& r : rows) {
        Side side(r.suite);
        // Side turns the keys on; rows that test the time before encryption turn them off again
        // for reading.
        side.state.read_keys.active = r.keys;
        side.conn->input = r.input(side.state.read_keys);
        std::uint8_t type = 0;
        auto got = side.state.read_record(1000, type);
        if (r.want_type < 0) {
            ASSERT_FALSE(got.ok) << r.what;
            EXPECT_EQ(got.error.message, r.want) << r.what;
        } else {
            ASSERT_TRUE(got.ok) << r.what << ": " << got.error.message;
            EXPECT_EQ(type, r.want_type) << r.what;
            EXPECT_EQ(hex(got.value()), r.want) << r.what;
        }
        // Checked after failures as well as successes, since a counter that moved on a rejected
        // record would spoil the records after it.
        EXPECT_EQ(side.state.read_keys.sequence, r.sequence_after) << r.what;
    }
}

// Both records are sealed under sequence 5. The second can open only if the failed one left the
// counter alone and was taken whole from the stream.
TEST(RecordLayer, CorruptRecordLeavesTheSequenceSoTheNextOpens) {
    Side side(kSuites[1]);
    Bytes bad = sealed13(side.state.read_keys, {7, 23});
    // Five header bytes and two of ciphertext come first, so index 7 is the first byte of the tag.
    bad[7] ^= 0x80;
    const Bytes good = sealed13(side.state.read_keys, {8, 23});
    side.conn->input = bad;
    side.conn->input.insert(side.conn->input.end(), good.begin(), good.end());
    std::uint8_t type = 0;
    auto first = side.state.read_record(1000, type);
    ASSERT_FALSE(first.ok);
    EXPECT_EQ(first.error.kind, error_kind::denied);
    auto second = side.state.read_record(1000, type);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(hex(second.value()), "08");
}

TEST(RecordLayer, RecordCutByTimeOutsReadsWholeOnceTheRestArrives) {
    // A record whose header, or whose body, is cut by a wait that runs out
    // is read whole by the next call: the stream keeps its place.
    Side side(kSuites[0]);
    // With stay_open set, running out of input looks like a silent peer and gives busy; without it
    // the same point reads as a closed connection.
    side.conn->stay_open = true;
    const std::uint64_t start = side.state.read_keys.sequence;
    const Bytes first = sealed13(side.state.read_keys, {1, 2, 3, 23});
    // The second record will be read after the first has moved the counter on, so it has to be
    // sealed one number higher.
    RecordKeys later = side.state.read_keys;
    ++later.sequence;
    const Bytes second = sealed13(later, {4, 23});
    std::uint8_t type = 0;
    // The header is 5 bytes, so 3 cuts inside it, and 9 cuts four bytes into the 20-byte body.
    for (std::size_t cut : {std::size_t(3), std::size_t(9)}) {
        side.conn->input.assign(first.begin(), first.begin() + std::ptrdiff_t(cut));
        // The input was replaced, so the connection's read position has to go back to its start.
        side.conn->position = 0;
        auto waiting = side.state.read_record(10, type);
        ASSERT_FALSE(waiting.ok);
        EXPECT_EQ(waiting.error.kind, error_kind::busy) << cut;
        // The rest is appended and the position left alone, so the bytes already handed over are
        // not sent again. The read succeeds only if the state kept them from the call that timed
        // out.
        side.conn->input.insert(side.conn->input.end(), first.begin() + std::ptrdiff_t(cut), first.end());
        side.conn->input.insert(side.conn->input.end(), second.begin(), second.end());
        auto whole = side.state.read_record(10, type);
        ASSERT_TRUE(whole.ok) << cut << ": " << whole.error.to_text();
        EXPECT_EQ(hex(whole.value()), "010203");
        auto next = side.state.read_record(10, type);
        ASSERT_TRUE(next.ok) << cut << ": " << next.error.to_text();
        EXPECT_EQ(hex(next.value()), "04");
        // Two records were opened, so the counter stands two higher; it is put back so that the
        // same sealed bytes open in the next round.
        side.state.read_keys.sequence = start;
    }
}

// Tells apart three endings: a peer that stays silent, one that closes within a record, and a
// connection that is down when we write.
TEST(RecordLayer, SilenceAndClosedPeerAreTold) {
    Side side(kSuites[0]);
    side.conn->stay_open = true;
    std::uint8_t type = 0;
    auto quiet = side.state.read_record(10, type);
    EXPECT_EQ(quiet.error.kind, error_kind::busy);
    EXPECT_EQ(quiet.error.message, "the peer sent nothing in time");
    side.conn->stay_open = false;
    // Four of the five header bytes and then the end of input, so the close falls in the middle of
    // a header.
    side.conn->input = {22, 3, 3, 0};
    auto closed = side.state.read_record(10, type);
    EXPECT_EQ(closed.error.kind, error_kind::io_error);
    EXPECT_EQ(closed.error.message, "the peer closed the connection");
    side.conn->open = false;
    // write_record returns the error itself and not a Result, so the message is read from it
    // directly.
    auto write = side.state.write_record(23, Bytes{1});
    EXPECT_EQ(write.message, "the connection dropped while sending");
}
