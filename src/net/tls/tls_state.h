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
    std::vector<std::uint8_t> resumption_secret;
    std::string cache_key;  // host ":" port
    std::uint16_t cipher_suite_code = 0;
    std::string peer_subject;
    std::string peer_issuer;
    std::string peer_trust;
    // The part of a record that came before a read timed out: the next read
    // goes on with it, so a short wait never loses the stream's place.
    std::vector<std::uint8_t> inbound;

    // The record layer (record_layer.cpp).
    Result<void> fill_inbound(std::size_t n, int timeout_ms);
    Result<Bytes> read_record(int timeout_ms, std::uint8_t& content_type);
    Result<void> write_record(std::uint8_t content_type, ByteView plaintext);
    Bytes transcript_hash() const { return net::transcript_hash(sha384, transcript); }
};

}  // namespace ovex::net
