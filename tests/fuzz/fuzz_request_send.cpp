// Sending a request while the server's bytes arrive: the first 16 bytes
// decide how each watching write and wait ends (how much it took, whether
// something came, a failure), the rest is what the server sends, let out a
// little more at every call. Whatever comes, the send ends, and an answer
// taken as a refusal is never read back as a success.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/channel/exchange.h"
#include "net/channel/request_send.h"

namespace {

constexpr std::size_t kControl = 16;

class FuzzServer final : public ovex::channel::Stream {
public:
    FuzzServer(const std::uint8_t* data, std::size_t size) {
        const std::size_t c = std::min(size, kControl);
        control_.assign(reinterpret_cast<const char*>(data), c);
        if (control_.empty()) control_ = "x";
        in_.assign(reinterpret_cast<const char*>(data) + c, size - c);
    }
    bool write_all(ovex::hal::ByteSpan) override {
        release();
        return next() != 255;
    }
    std::int64_t write_until_readable(ovex::hal::ByteSpan bytes) override {
        release();
        const std::uint8_t c = next();
        if (c == 255) return -1;
        return static_cast<std::int64_t>(std::min<std::size_t>(bytes.size, std::size_t(c) * 4096));
    }
    bool wait_taken() override { return next() != 255; }
    int wait_taken_until_readable() override {
        release();
        return next() % 3 - 1;
    }
    bool read_exact(std::uint8_t* out, std::size_t n, int) override {
        if (std::min(released_, in_.size()) - at_ < n) {
            ended_ = released_ >= in_.size();
            return false;
        }
        if (n) std::memcpy(out, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string last_error() const override { return {}; }
    bool reusable() const override { return at_ == in_.size(); }
    int timed_out_ms() const override { return ended_ ? -1 : 0; }

private:
    std::uint8_t next() { return static_cast<std::uint8_t>(control_[turn_++ % control_.size()]); }
    void release() { released_ += 64; }

    std::string control_, in_;
    std::size_t turn_ = 0, at_ = 0, released_ = 0;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzServer server(data, size);
    const std::string head = "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n";
    const std::string body(1048576, 'b');
    // A time-out of 0: a call that takes nothing has stalled at once, so
    // every run ends without waiting on the clock.
    const auto sent = ovex::channel::send_request(server, head, body, 0, false);
    if (sent.end == ovex::channel::RequestSent::End::failed) {
        if (sent.error.empty()) std::abort();
        return 0;
    }
    if (sent.status_line.empty()) {
        if (sent.end == ovex::channel::RequestSent::End::refused) {
            // Only a line the reader refuses may be an empty refusal.
            ovex::channel::HttpRequest request;
            if (ovex::channel::read_response(server, request, sent.status_line).ok) std::abort();
        }
        return 0;
    }
    ovex::channel::HttpRequest request;
    request.max_bytes = 1 << 16;
    auto r = ovex::channel::read_response(server, request, sent.status_line);
    if (r.ok && r->body.size() > request.max_bytes) std::abort();
    if (r.ok && sent.end == ovex::channel::RequestSent::End::refused && r->status < 400) std::abort();
    return 0;
}
