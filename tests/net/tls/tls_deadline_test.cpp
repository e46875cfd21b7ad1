// One time-out bounds a whole TLS wait: a server that answers with records
// that carry nothing the client waits for (change_cipher_spec, tickets, key
// updates, empty application data), without end, cannot hold a handshake or
// a read past it. Lying servers and proxies in front of openssl s_server on
// 127.0.0.1, and endless records made in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "hal/platform_host.h"
#include "net/channel/exchange.h"
#include "net/channel/url.h"
#include "net/tls/tls_client.h"
#include "tls_oracle.h"

using namespace ovex;
using namespace ovex::net;
using namespace tls_oracle;

namespace {

// Two kinds of test share this time-out. The first three swap a made-up transport into a client
// whose keys are already installed, so they exercise read alone, with no socket or handshake. The
// last two run connect, read and http_exchange against peers in other processes. Where the
// deadline is under test, the error must name the time-out and the elapsed time must stay below
// three times this value, 4.5 s, which leaves room for a loaded machine.
constexpr int kTimeoutMs = 1500;

// The steady clock does not follow changes to the wall clock, so an adjustment during a test
// cannot bend the measured time.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records sealed with the server's TLS 1.3 keys, made as fast as the client
// reads them and never ending: `make` gives each next record's type and
// content; `data_after` records in, one application-data record "data".
struct EndlessRecords final : hal::Connection {
    // Must stay in step with the client's read keys, in secret and in sequence, or the client
    // cannot open the next record.
    RecordKeys server;
    std::function<std::pair<std::uint8_t, Bytes>()> make;
    bool sealed = true;         // false: the records go in the clear
    // Compared with made after it is raised, so 2000 means 1999 records from make and then the
    // data.
    std::uint64_t data_after = 0;  // 0: never
    std::uint64_t made = 0;
    Bytes pending;
    std::size_t at = 0;

    // Replaces pending with one whole record, header included; called only once the last one has
    // been handed out in full.
    void next() {
        ++made;
        const bool data = data_after != 0 && made == data_after;
        // make is not called for the data record, so a change of keys that make would do does not
        // happen before it.
        auto [type, content] = data ? std::pair<std::uint8_t, Bytes>{23, {'d', 'a', 't', 'a'}} : make();
        pending.clear();
        at = 0;
        // The data record is sealed even when the others go in the clear.
        if (!sealed && !data) {
            // The length goes high byte first: type 20 with the content {1} becomes 20 3 3 0 1 1.
            pending = {type, 3, 3, std::uint8_t(content.size() >> 8), std::uint8_t(content.size())};
            pending.insert(pending.end(), content.begin(), content.end());
            return;
        }
        // TLS 1.3 hides the real type as the last byte of the plaintext; the outer header says 23
        // whatever is inside.
        content.push_back(type);
        // The header is authenticated with the body, so it must state the sealed length, 16 bytes
        // of tag included, before sealing. Empty application data gives 0 + 1 + 16 = 17, the
        // 20-byte ticket 20 + 1 + 16 = 37.
        const Bytes header = {23, 3, 3, std::uint8_t((content.size() + 16) >> 8), std::uint8_t(content.size() + 16)};
        const Bytes body = server.seal(header, content);
        // The sequence number is part of each record's nonce, so it moves on by one per sealed
        // record.
        ++server.sequence;
        pending = header;
        pending.insert(pending.end(), body.begin(), body.end());
    }
    // Ignores its time-out and has bytes for every call with room in out, so the transport never
    // reports a wait that ran out: the client has to watch the clock itself. One call gives at
    // most the rest of one record, so a small buffer gets it in pieces.
    int read_some(hal::MutableByteSpan out, int) override {
        if (at == pending.size()) next();
        const std::size_t n = std::min(out.size, pending.size() - at);
        std::memcpy(out.data, pending.data() + at, n);
        at += n;
        return int(n);
    }
    bool read_exact(hal::MutableByteSpan, int) override { return false; }
    // Whatever the client writes is dropped and reported as sent, so writing cannot be what ends a
    // read.
    bool write_all(hal::ByteSpan) override { return true; }
    std::string description() const override { return "endless"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
};

// A client put straight into the state after a handshake, reading from EndlessRecords.
struct FloodedClient {
    std::unique_ptr<TlsClient> client = std::make_unique<TlsClient>(hal::platform_host(), "");
    // Not owned: the client's state holds the transport, so this pointer must not be used once the
    // client has closed.
    EndlessRecords* records = nullptr;
    FloodedClient() {
        auto c = std::make_unique<EndlessRecords>();
        records = c.get();
        client->state->transport = std::move(c);
        client->state->read_keys.install_traffic_secret(Bytes(32, 3));
        client->state->write_keys.install_traffic_secret(Bytes(32, 4));
        client->state->resumption_secret = Bytes(32, 9);
        client->state->cache_key = "flood";
        // Taken after the secret is installed, so both ends start from the same keys.
        records->server = client->state->read_keys;
    }
};

// make is given the stream itself because the key-update row has to change its keys between
// records.
struct FloodRow {
    const char* what;
    bool sealed;
    std::function<std::pair<std::uint8_t, Bytes>(EndlessRecords&)> make;
};

std::vector<FloodRow> flood_rows() {
    const Bytes ticket = {4, 0, 0, 16, 0, 0, 0, 60, 0, 0, 0, 1, 1, 0xaa, 0, 2, 1, 1, 0, 0};
    return {
        {"empty application data", true, [](EndlessRecords&) { return std::pair<std::uint8_t, Bytes>{23, {}}; }},
        {"session tickets", true, [ticket](EndlessRecords&) { return std::pair<std::uint8_t, Bytes>{22, ticket}; }},
        {"key updates", true,
         [](EndlessRecords& r) {
             // The record after an update goes under the next secret.
             if (r.made > 1)
                 r.server.install_traffic_secret(hkdf_expand_label(false, r.server.secret, "traffic upd", {}, 32));
             // next() raises made before it calls make and seals afterwards. The first update
             // (made is 1) therefore goes under the starting secret, the second under the one
             // derived from it, and so on.
             return std::pair<std::uint8_t, Bytes>{22, {24, 0, 0, 1, 0}};
         }},
    };
}

}  // namespace

TEST(TlsDeadline, EndlessRecordsWithoutDataEndTheReadAtItsTimeOut) {
    for (const FloodRow& row : flood_rows()) {
        TicketCache::clear();
        FloodedClient f;
        f.records->sealed = row.sealed;
        EndlessRecords* r = f.records;
        r->make = [r, &row] { return row.make(*r); };
        const auto start = std::chrono::steady_clock::now();
        auto got = f.client->read(kTimeoutMs);
        const double took = seconds_since(start);
        ASSERT_FALSE(got.ok) << row.what << ": read " << (got.ok ? got.value().size() : 0) << " bytes";
        EXPECT_EQ(got.error.kind, error_kind::busy) << row.what;
        EXPECT_EQ(got.error.message, "the peer sent no application data in time") << row.what;
        EXPECT_LT(took, 3.0 * kTimeoutMs / 1000) << row.what;
        // More than one record drawn shows that the read went on past the first and was ended by
        // the clock.
        EXPECT_GT(r->made, 1u) << row.what;
        // The stream keeps its place: the client is still usable.
        EXPECT_FALSE(f.client->closed) << row.what;
    }
}

TEST(TlsDeadline, EndlessChangeCipherSpecEndsTheReadAtTheFirst) {
    // After the handshake the record is an error, not one more to skip, in
    // TLS 1.2 as in TLS 1.3.
    for (const bool tls12 : {false, true}) {
        FloodedClient f;
        f.client->state->tls12 = tls12;
        f.records->sealed = false;
        // Counted here: closing the client frees the records' stream.
        int made = 0;
        f.records->make = [&made] {
            ++made;
            return std::pair<std::uint8_t, Bytes>{20, {1}};
        };
        // A minute is far more than needed, so a client that skipped these records would show up
        // in the message and the count, not as an early time-out.
        auto got = f.client->read(60000);
        ASSERT_FALSE(got.ok) << (tls12 ? "TLS 1.2" : "TLS 1.3");
        EXPECT_EQ(got.error.message, "the server sent change_cipher_spec after the handshake");
        EXPECT_EQ(made, 1) << (tls12 ? "TLS 1.2" : "TLS 1.3");
        EXPECT_TRUE(f.client->closed);
    }
}

TEST(TlsDeadline, DataBehindManyEmptyRecordsIsStillRead) {
    // Empty records are skipped rather than read as the end of the stream.
    for (const FloodRow& row : flood_rows()) {
        if (std::string(row.what) == "key updates") continue;  // the data record would need the next secret too
        TicketCache::clear();
        FloodedClient f;
        f.records->sealed = row.sealed;
        f.records->data_after = 2000;
        EndlessRecords* r = f.records;
        r->make = [r, &row] { return row.make(*r); };
        auto got = f.client->read(60000);
        ASSERT_TRUE(got.ok) << row.what << ": " << got.error.to_text();
        EXPECT_EQ(std::string(got.value().begin(), got.value().end()), "data") << row.what;
        // Only the four bytes of "data" count; the 1999 records before it add nothing.
        EXPECT_EQ(f.client->info.bytes_received, 4u) << row.what;
    }
}

TEST(TlsDeadlineOracle, LyingServersAndFloodingProxiesEndAtTheTimeOut) {
    REQUIRE_PEERS();
    struct Row {
        const char* what;
        const char* server;  // s_server's arguments; empty: a lying server alone
        const char* mode;    // the liar's kind or the proxy's mode
        bool handshake_fails;
        const char* message;
        ErrorKind kind = error_kind::busy;
    };
    const Row rows[] = {
        {"change_cipher_spec without end before the ServerHello", "", "flood", true,
         "the server did not finish the handshake in time"},
        {"one change_cipher_spec, then silence", "", "once", true, "the peer sent nothing in time"},
        {"a ServerHello trickled a byte at a time", "", "trickle", true,
         "the server did not finish the handshake in time"},
        {"change_cipher_spec without end after a TLS 1.3 ServerHello", "-www -tls1_3", "flood-handshake", true,
         "the server did not finish the handshake in time"},
        {"change_cipher_spec without end after a TLS 1.2 ServerHello", "-www -tls1_2", "flood-handshake", true,
         "the server did not finish the handshake in time"},
        {"change_cipher_spec without end in place of the answer", "-www -tls1_3", "flood-answer", false,
         "the server sent change_cipher_spec after the handshake", error_kind::corrupt},
        {"change_cipher_spec without end in place of a TLS 1.2 answer", "-www -tls1_2", "flood-answer", false,
         "the server sent change_cipher_spec after the handshake", error_kind::corrupt},
    };
    for (const Row& r : rows) {
        TicketCache::clear();
        // Declared before front, so that the proxy is shut down first and the server behind it
        // last.
        std::unique_ptr<TlsPeer> server;
        std::unique_ptr<TlsPeer> front;
        if (*r.server) {
            server = std::make_unique<TlsPeer>("server", server_args("rsa", r.server));
            ASSERT_TRUE(server->ready()) << r.what;
            front = std::make_unique<TlsPeer>("proxy", std::to_string(server->port()) + " " + r.mode);
        } else {
            front = std::make_unique<TlsPeer>("liar", r.mode);
        }
        ASSERT_TRUE(front->ready()) << r.what;
        TlsClient client(hal::platform_host(), pki().bundle());
        auto start = std::chrono::steady_clock::now();
        // The one time-out covers the whole handshake, which the trickling server tests: each byte
        // arrives, yet the total must still run out.
        Error e = client.connect("localhost", front->port(), kTimeoutMs);
        if (!r.handshake_fails) {
            ASSERT_EQ(e.kind, 0) << r.what << ": " << e.to_text();
            const std::string request = "GET / HTTP/1.0\r\n\r\n";
            ASSERT_EQ(client.write(ByteView(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())).kind,
                      0);
            // The read has a time-out of its own, so the clock starts again and the handshake is
            // not charged to it.
            start = std::chrono::steady_clock::now();
            auto got = client.read(kTimeoutMs);
            ASSERT_FALSE(got.ok) << r.what;
            // From here a failed read and a failed handshake go through the same checks. The
            // corrupt rows end at the record itself, so they meet the time bound as well.
            e = got.error;
        }
        const double took = seconds_since(start);
        EXPECT_EQ(e.kind, r.kind) << r.what << ": " << e.to_text();
        EXPECT_EQ(e.message, r.message) << r.what;
        EXPECT_LT(took, 3.0 * kTimeoutMs / 1000) << r.what;
    }
}

TEST(TlsDeadlineOracle, HttpGetAgainstAFloodSaysTheTimeOutPassed) {
    REQUIRE_PEERS();
    TlsPeer liar("liar", "flood");
    ASSERT_TRUE(liar.ready());
    auto ep = channel::parse_url("https://127.0.0.1:" + std::to_string(liar.port()) + "/");
    ASSERT_TRUE(ep.ok);
    channel::HttpRequest req;
    req.endpoint = ep.value();
    req.host = &hal::platform_host();
    req.trust_store_file = pki().bundle();
    req.timeout_ms = kTimeoutMs;
    const auto start = std::chrono::steady_clock::now();
    auto got = channel::http_exchange(req);
    const double took = seconds_since(start);
    ASSERT_FALSE(got.ok);
    // Only the words about time are looked for, so the test does not depend on what http_exchange
    // puts around the TLS client's message.
    EXPECT_NE(got.error.message.find("in time"), std::string::npos) << got.error.to_text();
    EXPECT_LT(took, 3.0 * kTimeoutMs / 1000);
}
