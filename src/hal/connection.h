// Byte-stream endpoints: the Connection interface every stream of the
// system implements (TCP here; TLS, SSH channels and others elsewhere), the
// TCP and named-pipe makers, and TCP listeners. Only IPv4 is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::hal {

// Time-outs are milliseconds; a negative time-out waits without limit.
class Connection {
public:
    virtual ~Connection() = default;
    // Sends everything; false (and the connection ends) on failure.
    virtual bool write_all(ByteSpan bytes) = 0;
    // Fills the whole span. A time-out gives false and leaves the connection
    // open, but bytes already taken are lost: callers close after it.
    virtual bool read_exact(MutableByteSpan out, int timeout_ms) = 0;
    virtual std::string description() const = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual int native_handle() const = 0;
    virtual std::int64_t buffered_bytes() const = 0;
    // Bytes read; 0 on time-out or when the peer ended the stream; -1 on error.
    virtual int read_some(MutableByteSpan out, int timeout_ms) = 0;
    // Why the last failed read or write failed, when the stream knows more
    // than a socket does (a TLS alert, a refused certificate); empty otherwise.
    virtual std::string failure_text() const { return {}; }
    // Bounds every later write: once the peer has taken no byte for
    // timeout_ms, the write fails, the connection ends and failure_text()
    // says the peer stopped reading. Negative, the default, waits without
    // limit. Streams that cannot wait for room ignore it.
    virtual void set_write_timeout(int timeout_ms) { (void)timeout_ms; }
    // Waits until the peer has taken all that was written, under the write
    // time-out: false, as for a write, once it takes nothing for that long.
    // True at once without a time-out, or where the stream cannot tell.
    virtual bool wait_taken() { return true; }
    // For a sender that watches for an answer while it sends (a server may
    // refuse a request before it has taken it): write_all and wait_taken,
    // but their waits also end as soon as the peer has sent something to
    // read. write_until_readable gives the bytes sent, all of them or fewer
    // once something came (0 when it was there at once), -1 on failure as
    // write_all; wait_taken_until_readable gives 1 all taken, 0 something
    // came first, -1 as a failed wait_taken. Calls one after another share
    // the write time-out's clock (a peer that sends without end while it
    // takes nothing is still stopped by it); another write or wait, or
    // set_write_timeout, starts it again. Streams that cannot tell send and
    // wait as the plain calls do.
    virtual std::int64_t write_until_readable(ByteSpan bytes) {
        return write_all(bytes) ? static_cast<std::int64_t>(bytes.size) : -1;
    }
    virtual int wait_taken_until_readable() { return wait_taken() ? 1 : -1; }
    // Ends the sending side once what was written has gone: the peer reads
    // the end of the stream while reading here goes on. Streams that cannot
    // half-close ignore it.
    virtual void shutdown_write() {}
};

// The words of a write that a peer held past its time-out.
inline std::string stalled_peer_text(int timeout_ms) {
    return "the peer stopped reading: nothing was taken for " + std::to_string(timeout_ms) + " ms";
}

// Hands every call to another connection, so that a wrapper overrides only
// the calls it changes.
class ForwardingConnection : public Connection {
public:
    explicit ForwardingConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}
    bool write_all(ByteSpan bytes) override { return inner_->write_all(bytes); }
    bool read_exact(MutableByteSpan out, int timeout_ms) override { return inner_->read_exact(out, timeout_ms); }
    std::string description() const override { return inner_->description(); }
    void close() override { inner_->close(); }
    bool is_open() const override { return inner_->is_open(); }
    int native_handle() const override { return inner_->native_handle(); }
    std::int64_t buffered_bytes() const override { return inner_->buffered_bytes(); }
    int read_some(MutableByteSpan out, int timeout_ms) override { return inner_->read_some(out, timeout_ms); }
    std::string failure_text() const override { return inner_->failure_text(); }
    void set_write_timeout(int timeout_ms) override { inner_->set_write_timeout(timeout_ms); }
    bool wait_taken() override { return inner_->wait_taken(); }
    std::int64_t write_until_readable(ByteSpan bytes) override { return inner_->write_until_readable(bytes); }
    int wait_taken_until_readable() override { return inner_->wait_taken_until_readable(); }
    void shutdown_write() override { inner_->shutdown_write(); }

private:
    std::shared_ptr<Connection> inner_;
};

class Listener {
public:
    virtual ~Listener() = default;
    // busy with an empty message when nobody connected within the time-out.
    virtual Result<std::unique_ptr<Connection>> accept(int timeout_ms) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void close() = 0;
    // For wait_readable: a new connection waiting counts as readable.
    virtual int native_handle() const { return -1; }
    // Written, with no allocation, to a connection accepted when there is
    // no memory to hand it over, which is then closed once what its client
    // sent is read (a tenth of a second at most); by default it is just
    // closed. The bytes must outlive the listener.
    virtual void set_refusal(ByteSpan bytes) { (void)bytes; }
};

// host is a name or a dotted IPv4 address.
Result<std::unique_ptr<Connection>> tcp_connect(const std::string& host, std::uint16_t port, int timeout_ms);
// port 0 lets the system choose; loopback binds 127.0.0.1, otherwise every address.
Result<std::unique_ptr<Listener>> tcp_listen(std::uint16_t port, bool loopback);
// Bound to one dotted IPv4 address ("" for every address); invalid when the
// address is not one. Names are not looked up.
Result<std::unique_ptr<Listener>> tcp_listen_on(const std::string& address, std::uint16_t port, int backlog);
// A Windows named pipe; on POSIX a local (AF_UNIX) stream socket at the path.
Result<std::unique_ptr<Connection>> pipe_connect(const std::string& path, int timeout_ms);

// The first IPv4 address of host, in network byte order.
Result<std::uint32_t> resolve_ipv4(const std::string& host);
// Starts Windows sockets once per process; does nothing elsewhere.
void winsock_start();
// The system's text for a socket error code; "winsock error N" when it has none.
std::string socket_error_text(int code);
void pause_ms(int ms);
// Waits until at least one of the handles (native_handle() of connections
// and listeners) has bytes, a waiting connection, an end or an error, or the
// time-out passes. `ready[i]` tells which; gives how many, 0 on time-out and
// -1 on failure. Negative handles are never ready.
int wait_readable(const std::vector<int>& handles, std::vector<std::uint8_t>& ready, int timeout_ms);

}  // namespace ovex::hal
