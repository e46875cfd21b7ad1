// The byte streams of the HTTP client: plain TCP for http and, once the TLS
// client is there, a TLS session for https, both behind one small interface
// that the exchange reads lines and bodies from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hal/connection.h"
#include "hal/result.h"
#include "net/channel/url.h"

namespace ovex::channel {

struct HttpRequest;

class Stream {
public:
    virtual ~Stream() = default;
    virtual bool write_all(hal::ByteSpan bytes) = 0;
    // Exactly n bytes, each wait for more at most timeout_ms; false otherwise.
    virtual bool read_exact(std::uint8_t* out, std::size_t n, int timeout_ms) = 0;
    // The text of the last transport failure; may be empty.
    virtual std::string last_error() const = 0;
    // Whether another request may go over the stream: nothing is left unread.
    virtual bool reusable() const = 0;
    // Between 1 and max bytes, whatever one wait brings; 0 at the end of the
    // stream, on a time-out or a failure. Bodies that run to the end of the
    // connection are read with it rather than byte by byte.
    virtual std::size_t read_some(std::uint8_t* out, std::size_t max, int timeout_ms);
    // The time-out of the last read when it gave up because nothing came
    // for that long (the stream is still open); -1 otherwise.
    virtual int timed_out_ms() const { return -1; }
    // The connection's watching write and wait (hal::Connection), for a
    // request whose answer may begin before it is all sent; bytes the
    // stream holds unread count as something come. A stream that cannot
    // watch writes and waits as usual.
    virtual std::int64_t write_until_readable(hal::ByteSpan bytes) {
        return write_all(bytes) ? static_cast<std::int64_t>(bytes.size) : -1;
    }
    // The connection's wait until the peer has taken all that was written.
    virtual bool wait_taken() { return true; }
    virtual int wait_taken_until_readable() { return wait_taken() ? 1 : -1; }
};

// PlainStream's words for a failed read of a connection that gives none.
inline constexpr const char* kReadFailedText = "the connection failed while reading";

// Over a connection it does not own. Reads go through a buffer of its own
// (filled with the connection's read_some), so reading a head byte by byte
// costs no system call per byte; large reads bypass the buffer.
class PlainStream final : public Stream {
public:
    explicit PlainStream(hal::Connection& connection);
    bool write_all(hal::ByteSpan bytes) override;
    bool read_exact(std::uint8_t* out, std::size_t n, int timeout_ms) override;
    // Set once the connection reported a failed read (not a time-out or the
    // end of the stream), so a body read to the end is not taken as whole.
    // A connection that knows why it failed (TLS) gives its own words.
    std::string last_error() const override;
    bool reusable() const override { return begin_ == end_; }
    std::size_t read_some(std::uint8_t* out, std::size_t max, int timeout_ms) override;
    int timed_out_ms() const override { return timed_out_ms_; }
    std::int64_t write_until_readable(hal::ByteSpan bytes) override;
    bool wait_taken() override { return connection_.wait_taken(); }
    int wait_taken_until_readable() override;

    static constexpr std::size_t kBufferSize = 65536;

private:
    bool fill(int timeout_ms);
    // After a read of the connection that brought nothing: a connection
    // still open gave up waiting rather than ended.
    void note_nothing(int timeout_ms) { timed_out_ms_ = timeout_ms >= 0 && connection_.is_open() ? timeout_ms : -1; }

    hal::Connection& connection_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
    int timed_out_ms_ = -1;
};

// One open connection of the client, owned by one exchange at a time or by
// the idle pool. For https the TLS session (which owns its own TCP
// connection) takes the place of `connection`.
struct HttpConnection {
    std::unique_ptr<hal::Connection> connection;
    std::unique_ptr<Stream> stream;
    std::int64_t returned_at = 0;  // steady clock, ns; set when pooled

    HttpConnection() = default;
    HttpConnection(HttpConnection&&) = default;
    HttpConnection& operator=(HttpConnection&&) = default;
    ~HttpConnection();
};

// Opens TCP (or, for https, a TLS session) to the endpoint. Of the request
// it reads timeout_ms and host; trust_store_file is for https only. Connect
// errors come back unchanged.
Result<std::unique_ptr<HttpConnection>> open_stream(const HttpEndpoint& endpoint, const HttpRequest& request,
                                                    const std::string& trust_store_file);

}  // namespace ovex::channel
