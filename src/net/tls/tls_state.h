// What one TLS connection keeps (TlsState) and what its last handshake
// negotiated (TlsInfo). The record layer's keys join TlsState with the
// record layer; the identity fields are filled here, by
// load_client_certificate (trust_store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "net/tls/certificate.h"
#include "net/tls/pem.h"
#include "net/tls/record_keys.h"

namespace ovex::net {

struct TlsInfo {
    std::string version = "TLS 1.3";
    std::string cipher_suite = "TLS_CHACHA20_POLY1305_SHA256";
    std::string group = "x25519";
    std::string signature_scheme;
    std::string peer_subject;  // common name of the server's leaf
    std::string peer_issuer;   // common name of the leaf's issuer
    std::string peer_trust;    // how the chain was accepted
    std::uint8_t resumed = 0;
    std::uint8_t client_certificate_sent = 0;
    std::uint64_t peer_chain_length = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
};

// One time-out over a whole wait (a handshake, one read of application
// data): records that bring nothing the caller waits for never start it
// again. A negative time-out waits without limit. The first record is
// always read, even when the time is up, so a wait of 0 still takes what
// has arrived.
class TlsDeadline {
public:
    TlsDeadline(hal::PlatformHost& host, int timeout_ms, const char* late_text)
        : host_(host),
          end_ns_(timeout_ms < 0 ? 0 : host.monotonic_ns() + std::uint64_t(timeout_ms) * 1000000u),
          unlimited_(timeout_ms < 0),
          late_text_(late_text) {}
    // -1 without limit; 0 once passed.
    int left_ms() const {
        if (unlimited_) return -1;
        const std::uint64_t now = host_.monotonic_ns();
        return now >= end_ns_ ? 0 : int((end_ns_ - now + 999999u) / 1000000u);
    }
    bool passed() const { return !unlimited_ && host_.monotonic_ns() >= end_ns_; }
    const char* late_text() const { return late_text_; }
    bool started = false;  // a record has been asked for already

private:
    hal::PlatformHost& host_;
    std::uint64_t end_ns_;
    bool unlimited_;
    const char* late_text_;
};

struct TlsState {
    TlsState(hal::PlatformHost& h, std::string trust) : host(h), trust_path(std::move(trust)) {}

    hal::PlatformHost& host;
    std::string trust_path;                       // the CA bundle; client.crt/.key sit beside it
    std::unique_ptr<hal::Connection> transport;  // null before connect and after close
    RecordKeys write_keys;
    RecordKeys read_keys;
    std::vector<std::uint8_t> transcript;
    std::vector<crypto::Certificate> peer_chain;  // leaf first
    bool tls12 = false;
    // Until the server's first application data: it asked for this
    // machine's certificate, and whether one went out. An alert then is
    // most likely its verdict on that certificate.
    bool certificate_requested = false;
    bool certificate_offered = false;
    bool explicit_nonce = false;
    bool sha384 = false;
    std::vector<crypto::Certificate> client_chain;  // from client.crt, leaf first
    crypto::PrivateKey client_key;                  // from client.key
    // Why client.crt and client.key beside the bundle could not be loaded
    // at the last handshake; empty when they were, or are not both there.
    std::string identity_problem;
    std::vector<std::uint8_t> resumption_secret;
    std::string cache_key;  // ticket_cache_key: the server and the bundle it was checked against
    std::uint16_t cipher_suite_code = 0;
    std::string peer_subject;
    std::string peer_issuer;
    std::string peer_trust;
    // The part of a record that came before a read timed out: the next read
    // goes on with it, so a short wait never loses the stream's place.
    std::vector<std::uint8_t> inbound;
    // The rest of a sealed record that a watching write left unsent when
    // the peer had something to read: it goes out before any later record.
    std::vector<std::uint8_t> unsent;

    // The record layer (record_layer.cpp).
    Result<void> fill_inbound(std::size_t n, const TlsDeadline& deadline);
    Result<Bytes> read_record(int timeout_ms, std::uint8_t& content_type);
    // The next record within what is left of the deadline; once it passed,
    // only the first record asked for is still waited on (for what has
    // arrived), later ones give kind busy with the deadline's words.
    Result<Bytes> read_record(TlsDeadline& deadline, std::uint8_t& content_type);
    Result<void> write_record(std::uint8_t content_type, ByteView plaintext);
    // The record as it goes on the wire; the write keys move on by one.
    Bytes seal_record(std::uint8_t content_type, ByteView plaintext);
    Bytes transcript_hash() const { return net::transcript_hash(sha384, transcript); }
};

}  // namespace ovex::net
