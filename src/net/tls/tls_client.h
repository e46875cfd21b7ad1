// The system's TLS client: one TCP connection carried as TLS 1.3, or TLS 1.2
// when the server chooses it, with session tickets kept process-wide, and
// the adapter that makes a connected client a plain byte stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/tls/tls_state.h"
#include "net/tls/trust_store.h"

namespace ovex::net {

struct SessionTicket {
    Bytes psk;
    Bytes ticket;
    std::uint32_t age_add = 0;
    std::uint32_t lifetime_s = 0;
    std::uint64_t received_ms = 0;
    std::uint8_t sha384 = 0;
    std::uint16_t cipher_suite_code = 0;
    std::string peer_subject;
    std::string peer_issuer;
    std::string peer_trust;
};

// Process-wide, one ticket per key. The key names the server (name and
// port) and the trust bundle the session was checked against, by its path
// and by what it held, so a client trusting other roots, or the same
// bundle once a certificate has left it, never resumes a session it would
// not check the same way now: resumption checks no certificate.
struct TicketCache {
    static void store(const std::string& key, const SessionTicket& ticket);
    // Removes the entry; gives it when it has not expired.
    static std::optional<SessionTicket> take(const std::string& key, hal::PlatformHost& host);
    static void clear();
};

// bundle_digest names the bundle's bytes (load_trust_roots gives it).
std::string ticket_cache_key(const std::string& host, std::uint16_t port, const std::string& trust_path,
                             const std::string& bundle_digest);

class TlsClient {
public:
    TlsClient(hal::PlatformHost& host, std::string trust_path);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    Result<void> connect(const std::string& host, std::uint16_t port, int timeout_ms);
    Result<void> handshake(std::unique_ptr<hal::Connection> connection, const std::string& host,
                           std::uint16_t port, int timeout_ms);
    // Application data; empty at the end of the stream.
    Result<Bytes> read(int timeout_ms);
    Result<void> write(ByteView bytes);
    // Waits until the server has taken every record written, under the
    // transport's write time-out: an answer is not due before that.
    Result<void> wait_taken();
    // The watching forms of write and wait_taken (hal::Connection's
    // write_until_readable and wait_taken_until_readable): the bytes taken
    // into records, of which the last may still be partly unsent; and true
    // once all is taken, false when the server sent something first.
    Result<std::size_t> write_until_readable(ByteView bytes);
    Result<bool> wait_taken_until_readable();
    void close();
    Result<void> load_client_certificate(const std::string& cert_path, const std::string& key_path);

    TlsInfo info;
    bool closed = false;
    std::unique_ptr<TlsState> state;

private:
    struct Hello;
    // One deadline covers the whole handshake, however many records come.
    Error handshake_tls13(Hello& hello, const TrustRoots& roots, const std::string& host, TlsDeadline& deadline);
    Error handshake_tls12(Hello& hello, const TrustRoots& roots, const std::string& host, TlsDeadline& deadline);
    void take_post_handshake(ByteView body);
    // The error of an alert from the server: its verdict on this machine's
    // certificate when it reads as one, else the prefix and its name.
    Error refusal(ByteView alert, const char* prefix) const;
    // write_record; a failed write is explained by an alert waiting unread.
    Error send(std::uint8_t type, ByteView message, int timeout_ms);
    // The error of a failed write, or the alert waiting unread that says why.
    Error explain_failed_write(Error failed, int timeout_ms);
    // Sends what a watching write left of its last record: true once it all
    // went, false when the server had something to read first.
    Result<bool> send_unsent();
    // Application data read while looking for an alert after a failed
    // write: the next read gives it.
    Bytes held_data_;
};

class TlsClientConnection final : public hal::Connection {
public:
    TlsClientConnection(std::unique_ptr<TlsClient> client, std::string description);
    ~TlsClientConnection() override;
    bool write_all(hal::ByteSpan bytes) override;
    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override;
    std::string description() const override { return description_; }
    void close() override;
    // Not once a write failed, though what the server sent can still be read.
    bool is_open() const override { return !closed_ && !write_failed_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan out, int timeout_ms) override;
    // The TLS client's own words for the failure that closed the adapter.
    std::string failure_text() const override { return failure_; }
    // Bounds the writes of the connection underneath.
    void set_write_timeout(int timeout_ms) override;
    // Records go out as they are sealed: what is not yet taken waits in
    // the connection underneath.
    bool wait_taken() override;
    std::int64_t write_until_readable(hal::ByteSpan bytes) override;
    int wait_taken_until_readable() override;

    TlsClient& client() { return *client_; }

private:
    std::size_t take_buffered(std::uint8_t* out, std::size_t n);
    void fail(const Error& error);
    void fail_write(const Error& error);

    std::unique_ptr<TlsClient> client_;
    std::string description_;
    Bytes buffer_;
    std::size_t offset_ = 0;
    bool closed_ = false;
    bool write_failed_ = false;  // nothing more is sent; reading goes on
    std::string failure_;
};

// Connects and wraps the client as a byte stream named by the host.
Result<std::unique_ptr<hal::Connection>> open_tls_connection(hal::PlatformHost& host, const std::string& trust_path,
                                                             const std::string& server, std::uint16_t port,
                                                             int timeout_ms);

// Names used in messages and TlsInfo.
const char* tls_suite_name(std::uint16_t code);

}  // namespace ovex::net
