#include "net/channel/stream.h"

#include <algorithm>
#include <cstring>

#include "net/channel/exchange.h"
#include "net/tls/tls_client.h"
#include "net/tls/trust_store.h"

namespace ovex::channel {

std::size_t Stream::read_some(std::uint8_t* out, std::size_t max, int timeout_ms) {
    if (max == 0) return 0;
    return read_exact(out, 1, timeout_ms) ? 1 : 0;
}

PlainStream::PlainStream(hal::Connection& connection)
    : connection_(connection), buffer_(new std::uint8_t[kBufferSize]) {}

bool PlainStream::write_all(hal::ByteSpan bytes) { return connection_.write_all(bytes); }

std::int64_t PlainStream::write_until_readable(hal::ByteSpan bytes) {
    if (begin_ != end_) return 0;
    return connection_.write_until_readable(bytes);
}

int PlainStream::wait_taken_until_readable() {
    if (begin_ != end_) return 0;
    return connection_.wait_taken_until_readable();
}

std::string PlainStream::last_error() const {
    std::string why = connection_.failure_text();
    if (why.empty() && failed_) why = kReadFailedText;
    return why;
}

bool PlainStream::fill(int timeout_ms) {
    const int n = connection_.read_some(hal::MutableByteSpan(buffer_.get(), kBufferSize), timeout_ms);
    if (n < 0) failed_ = true;
    if (n <= 0) {
        if (n == 0) note_nothing(timeout_ms);
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
}

bool PlainStream::read_exact(std::uint8_t* out, std::size_t n, int timeout_ms) {
    // The common case first: a head read byte by byte from the buffer.
    if (end_ - begin_ >= n) {
        if (n == 1) {
            *out = buffer_[begin_++];
        } else if (n > 0) {
            std::memcpy(out, buffer_.get() + begin_, n);
            begin_ += n;
        }
        return true;
    }
    std::size_t done = end_ - begin_;
    if (done > 0) std::memcpy(out, buffer_.get() + begin_, done);
    begin_ = end_ = 0;
    // A large remainder goes straight into the caller's memory.
    if (n - done >= kBufferSize) {
        if (connection_.read_exact(hal::MutableByteSpan(out + done, n - done), timeout_ms)) return true;
        note_nothing(timeout_ms);
        return false;
    }
    while (done < n) {
        if (!fill(timeout_ms)) return false;
        const std::size_t take = std::min(n - done, end_);
        std::memcpy(out + done, buffer_.get(), take);
        begin_ = take;
        done += take;
    }
    return true;
}

std::size_t PlainStream::read_some(std::uint8_t* out, std::size_t max, int timeout_ms) {
    if (max == 0) return 0;
    if (begin_ == end_) {
        if (max >= kBufferSize) {
            const int n = connection_.read_some(hal::MutableByteSpan(out, max), timeout_ms);
            if (n < 0) failed_ = true;
            if (n == 0) note_nothing(timeout_ms);
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (!fill(timeout_ms)) return 0;
    }
    const std::size_t take = std::min(max, end_ - begin_);
    std::memcpy(out, buffer_.get() + begin_, take);
    begin_ += take;
    return take;
}

HttpConnection::~HttpConnection() {
    stream.reset();
    if (connection) connection->close();
    connection.reset();
}

Result<std::unique_ptr<HttpConnection>> open_stream(const HttpEndpoint& endpoint, const HttpRequest& request,
                                                    const std::string& trust_store_file) {
    if (const std::string why = unreachable_host_reason(endpoint.host); !why.empty())
        return Error(error_kind::unsupported, why);
    auto made = std::make_unique<HttpConnection>();
    if (endpoint.tls) {
        if (!request.host) return Error(error_kind::invalid, "an https request needs the machine's host boundary");
        const std::string trust = trust_store_file.empty() ? net::trust_store_path(*request.host, request.tls_home)
                                                           : trust_store_file;
        auto tls = net::open_tls_connection(*request.host, trust, endpoint.host, endpoint.port,
                                            static_cast<int>(request.timeout_ms));
        if (!tls.ok) return tls.error;
        made->connection = std::move(tls.value());
        made->stream = std::make_unique<PlainStream>(*made->connection);
        return made;
    }
    auto tcp = hal::tcp_connect(endpoint.host, endpoint.port, static_cast<int>(request.timeout_ms));
    if (!tcp.ok) return tcp.error;
    made->connection = std::move(tcp.value());
    made->stream = std::make_unique<PlainStream>(*made->connection);
    return made;
}

}  // namespace ovex::channel
