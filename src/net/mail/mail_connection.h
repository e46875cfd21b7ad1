// The byte stream under the mail clients: plain TCP or TLS from the first
// byte, an upgrade to TLS after the protocol's own STARTTLS exchange, and
// buffered line and exact reads, each bounded by the connection's time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/mail/mail_security.h"

namespace ovex::net {

class TlsClient;

// The longest line an IMAP server may send before its line feed.
inline constexpr std::size_t kImapLineLimit = 1048576;

class MailConnection {
public:
    MailConnection(hal::PlatformHost& host, std::string tls_home, std::uint32_t timeout_ms, std::string trust_store);
    ~MailConnection();
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    // security mail_security::tls: TLS from the first byte; anything else: plain TCP.
    Error connect(const std::string& host_name, std::uint16_t port, std::uint8_t security);
    // Takes an already open stream as the plain connection (in-process peers).
    void attach(std::unique_ptr<hal::Connection> connection);
    Result<std::string> read_line(std::size_t limit);
    Result<std::string> read_exact(std::size_t n);
    Error write(const char* data, std::size_t size);
    Error write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // Waits until the server has taken all that was written, under the
    // bound of the last write: a reply to a large write is not due before.
    Error wait_taken();
    Error start_tls();
    void close();
    bool secure() const { return tls_ != nullptr; }

    // One read from the server appended to the buffer.
    Error fill();

    // From now until clear_deadline, reads also end `ms` milliseconds from
    // now: the time-out of a single read never fires while a server keeps
    // sending, and this bounds the whole answer.
    void set_deadline(std::uint32_t ms);
    void clear_deadline() { deadline_ns_ = outer_deadline_ns_; }
    // One deadline over several exchanges (a whole sign-in): until
    // clear_outer_deadline, no wait, connect or handshake goes past `ms`
    // milliseconds from now, whatever each exchange's own deadline says.
    void set_outer_deadline(std::uint32_t ms);
    void clear_outer_deadline();

    hal::PlatformHost* host;
    std::string tls_home;
    std::string trust_store;
    std::uint32_t timeout_ms;
    std::string host_name;
    std::uint16_t port = 0;

private:
    std::string trust_path() const;
    bool past_deadline() const;
    // The time-out of one wait: the connection's, or what is left before
    // the deadline when that comes first.
    int wait_ms() const;
    Error deadline_passed() const;

    std::unique_ptr<hal::Connection> plain_;
    std::unique_ptr<TlsClient> tls_;
    std::string in_;
    std::size_t in_pos_ = 0;
    // Where the next search for a line feed starts, so no byte is scanned twice.
    std::size_t scan_pos_ = 0;
    bool closed_ = false;
    // Monotonic nanoseconds at which reads give up; 0 when there is no deadline.
    std::uint64_t deadline_ns_ = 0;
    std::uint64_t outer_deadline_ns_ = 0;
    std::uint32_t deadline_ms_ = 0;
    bool heard_since_deadline_ = false;
};

// A sign-in ends where this goes out of scope, however it ends: what follows
// it has the deadlines of its own exchanges only.
class SignInEnds {
public:
    explicit SignInEnds(MailConnection& c) : c_(c) {}
    ~SignInEnds() { c_.clear_outer_deadline(); }
    SignInEnds(const SignInEnds&) = delete;
    SignInEnds& operator=(const SignInEnds&) = delete;

private:
    MailConnection& c_;
};

}  // namespace ovex::net
