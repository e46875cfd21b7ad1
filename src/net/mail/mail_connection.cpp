/*
 * Carries the bytes of a mail session over one stream, held either in plain_ or in tls_. Line and
 * exact reads take from in_ and call fill() when it runs short; in_pos_ marks what has been
 * consumed and scan_pos_ how far the line feed search has got. Waits come from wait_ms(), which
 * weighs the connection's time-out against the nearer deadline, so a deadline must be set before
 * the exchange it bounds. A failed read leaves the buffered bytes in place, and close() clears the
 * state so that connect() or attach() can start again.
 */
#include "net/mail/mail_connection.h"

#include <cstring>

#include "net/tls/tls_client.h"
#include "net/tls/trust_store.h"

namespace ovex::net {

namespace {
constexpr std::size_t kPlainReadSize = 16384;
// Consumed bytes are erased only beyond this mark and once they exceed half the buffer, so an
// erase moves fewer bytes than it drops: with 70000 of 100000 consumed, 30000 move.
constexpr std::size_t kCompactAfter = 65536;
}  // namespace

MailConnection::MailConnection(hal::PlatformHost& h, std::string home, std::uint32_t timeout, std::string trust)
    : host(&h), tls_home(std::move(home)), trust_store(std::move(trust)), timeout_ms(timeout) {}

// Defined here because the header only forward-declares TlsClient, and unique_ptr needs the
// complete type to destroy it.
MailConnection::~MailConnection() { close(); }

std::string MailConnection::trust_path() const {
    return trust_store.empty() ? trust_store_path(*host, tls_home) : trust_store;
}

Error MailConnection::connect(const std::string& name, std::uint16_t port_number, std::uint8_t security) {
    // Drops any earlier stream and its buffered bytes, but not the deadlines: an outer deadline
    // set beforehand still bounds this connect.
    close();
    // Kept beyond this call because start_tls() passes the name and port to the handshake.
    host_name = name;
    port = port_number;
    if (security == mail_security::tls) {
        // Held locally until the connect succeeds, so after a failure tls_ stays null and secure()
        // is false.
        auto client = std::make_unique<TlsClient>(*host, trust_path());
        Error e = client->connect(host_name, port, wait_ms());
        if (e.kind != error_kind::ok) return e;
        tls_ = std::move(client);
        return {};
    }
    auto c = hal::tcp_connect(host_name, port, wait_ms());
    if (!c.ok) return c.error;
    plain_ = std::move(c.value());
    return {};
}

void MailConnection::attach(std::unique_ptr<hal::Connection> connection) {
    close();
    plain_ = std::move(connection);
}

void MailConnection::set_deadline(std::uint32_t ms) {
    deadline_ms_ = ms;
    deadline_ns_ = host->monotonic_ns() + static_cast<std::uint64_t>(ms) * 1000000u;
    // The outer deadline caps this one: asking for 30 s with 10 s left of the outer gives 10 s.
    if (outer_deadline_ns_ != 0 && outer_deadline_ns_ < deadline_ns_) deadline_ns_ = outer_deadline_ns_;
    heard_since_deadline_ = false;
}

void MailConnection::set_outer_deadline(std::uint32_t ms) {
    outer_deadline_ns_ = host->monotonic_ns() + static_cast<std::uint64_t>(ms) * 1000000u;
    deadline_ms_ = ms;
    deadline_ns_ = outer_deadline_ns_;
    heard_since_deadline_ = false;
}

void MailConnection::clear_outer_deadline() {
    // Equality means the outer deadline is the one in force. A nearer deadline set by
    // set_deadline() is left running.
    if (deadline_ns_ == outer_deadline_ns_) deadline_ns_ = 0;
    outer_deadline_ns_ = 0;
}

int MailConnection::wait_ms() const {
    int wait = static_cast<int>(timeout_ms);
    if (deadline_ns_ != 0) {
        const std::uint64_t now = host->monotonic_ns();
        // Rounds up, so 1 ns left still gives a wait of 1 ms; 0 is returned only at or past the
        // deadline.
        const std::uint64_t left_ms = now >= deadline_ns_ ? 0 : (deadline_ns_ - now + 999999u) / 1000000u;
        if (left_ms < static_cast<std::uint64_t>(wait)) wait = static_cast<int>(left_ms);
    }
    return wait;
}

Error MailConnection::fill() {
    // An end of stream is remembered, so later calls fail at once until close() resets the flag.
    if (closed_) return {error_kind::io_error, "the server closed the connection"};
    if (past_deadline()) return deadline_passed();
    const int wait = wait_ms();
    if (in_pos_ > kCompactAfter && 2 * in_pos_ > in_.size()) {
        in_.erase(0, in_pos_);
        // Exact reads move in_pos_ past the line search's mark.
        scan_pos_ = scan_pos_ > in_pos_ ? scan_pos_ - in_pos_ : 0;
        in_pos_ = 0;
    }
    if (tls_) {
        auto r = tls_->read(wait);
        // A read cut short by the deadline comes back as busy; it is reported as the deadline's
        // failure, while other errors pass through unchanged.
        if (!r.ok) return r.error.kind == error_kind::busy && past_deadline() ? deadline_passed() : r.error;
        if (r->empty()) {
            closed_ = true;
            return {error_kind::io_error, "the server closed the connection"};
        }
        in_.append(reinterpret_cast<const char*>(r->data()), r->size());
        heard_since_deadline_ = true;
        return {};
    }
    if (!plain_) return {error_kind::io_error, "not connected"};
    const std::size_t old = in_.size();
    // Grows the buffer so the read lands directly in it, then cuts it back to what arrived; on a
    // time-out or failure the old length is restored.
    in_.resize(old + kPlainReadSize);
    const int n = plain_->read_some(hal::MutableByteSpan(in_.data() + old, kPlainReadSize), wait);
    in_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) {
        heard_since_deadline_ = true;
        return {};
    }
    // Zero bytes on an open stream is a time-out, which leaves closed_ unset so the caller may
    // read again. Anything else counts as the end.
    if (n == 0 && plain_->is_open())
        return past_deadline() ? deadline_passed() : Error{error_kind::busy, "timed out waiting for the server"};
    closed_ = true;
    return {error_kind::io_error, "the server closed the connection"};
}

bool MailConnection::past_deadline() const { return deadline_ns_ != 0 && host->monotonic_ns() >= deadline_ns_; }

Error MailConnection::deadline_passed() const {
    // A server that has sent nothing at all is simply silent.
    if (!heard_since_deadline_) return {error_kind::busy, "timed out waiting for the server"};
    return {error_kind::busy, "the server did not finish answering within " + std::to_string(deadline_ms_) + " ms"};
}

Result<std::string> MailConnection::read_line(std::size_t limit) {
    // read_exact() moves in_pos_ alone, so the mark may lag behind bytes already consumed.
    if (scan_pos_ < in_pos_) scan_pos_ = in_pos_;
    for (;;) {
        const void* hit = scan_pos_ < in_.size() ? std::memchr(in_.data() + scan_pos_, '\n', in_.size() - scan_pos_) : nullptr;
        if (hit) {
            const std::size_t i = static_cast<const char*>(hit) - in_.data();
            std::size_t end = i;
            // The test against in_pos_ keeps a CR that an earlier exact read consumed from being
            // taken as part of this line.
            if (i > in_pos_ && in_[i - 1] == '\r') end = i - 1;
            std::string line = in_.substr(in_pos_, end - in_pos_);
            in_pos_ = i + 1;
            scan_pos_ = in_pos_;
            return line;
        }
        // Reached only when no line feed is buffered; it stops in_ from growing without end when
        // the server never finishes a line.
        if (in_.size() - in_pos_ > limit) return Error{error_kind::exhausted, "a line longer than the limit"};
        scan_pos_ = in_.size();
        Error e = fill();
        if (e.kind != error_kind::ok) return e;
    }
}

Result<std::string> MailConnection::read_exact(std::size_t n) {
    // Bytes gathered before a failure stay in in_, so a repeated call resumes where this one
    // stopped.
    while (in_.size() - in_pos_ < n) {
        Error e = fill();
        if (e.kind != error_kind::ok) return e;
    }
    std::string out = in_.substr(in_pos_, n);
    in_pos_ += n;
    return out;
}

Error MailConnection::write(const char* data, std::size_t size) {
    if (past_deadline()) return deadline_passed();
    // A server that stops reading holds a write no longer than it may keep
    // a read waiting.
    if (tls_) {
        if (tls_->state && tls_->state->transport) tls_->state->transport->set_write_timeout(wait_ms());
        return tls_->write(ByteView(reinterpret_cast<const std::uint8_t*>(data), size));
    }
    if (!plain_) return {error_kind::io_error, "not connected"};
    plain_->set_write_timeout(wait_ms());
    if (!plain_->write_all(hal::ByteSpan(data, size))) {
        const std::string why = plain_->failure_text();
        return {error_kind::io_error, why.empty() ? "the connection closed while writing" : why};
    }
    return {};
}

Error MailConnection::wait_taken() {
    if (tls_) return tls_->wait_taken();
    if (!plain_) return {error_kind::io_error, "not connected"};
    if (plain_->wait_taken()) return {};
    const std::string why = plain_->failure_text();
    return {error_kind::io_error, why.empty() ? "the connection closed while writing" : why};
}

Error MailConnection::start_tls() {
    if (tls_) return {};
    if (!plain_) return {error_kind::invalid, "STARTTLS with no open connection"};
    // Bytes still here arrived in plain text; kept, they would later be read as if they had come
    // through TLS.
    if (in_pos_ < in_.size())
        return {error_kind::corrupt, "the server sent data after agreeing to STARTTLS and before the handshake"};
    in_.clear();
    in_pos_ = scan_pos_ = 0;
    tls_ = std::make_unique<TlsClient>(*host, trust_path());
    Error e = tls_->handshake(std::move(plain_), host_name, port, wait_ms());
    // Without the reset, secure() would report true after a failed handshake.
    if (e.kind != error_kind::ok) tls_.reset();
    return e;
}

void MailConnection::close() {
    if (tls_) tls_->close();
    if (plain_) plain_->close();
    tls_.reset();
    plain_.reset();
    in_.clear();
    in_pos_ = scan_pos_ = 0;
    closed_ = false;
}

}  // namespace ovex::net
