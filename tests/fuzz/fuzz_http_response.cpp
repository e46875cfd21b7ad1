// The response reader (header lines, chunked, length and to-the-end
// bodies) over bytes served from memory, with a small limit so the limit
// paths are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/channel/exchange.h"

namespace {

class MemoryStream final : public ovex::channel::Stream {
public:
    MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(std::uint8_t* out, std::size_t n, int) override {
        if (size_ - at_ < n) return false;
        if (n) std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    std::string last_error() const override { return {}; }
    bool reusable() const override { return at_ == size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStream stream(data, size);
    ovex::channel::HttpRequest request;
    request.max_bytes = 1 << 16;
    std::string status;
    if (!ovex::channel::read_stream_line(stream, 0, status)) status = "HTTP/1.1 200 OK";
    auto r = ovex::channel::read_response(stream, request, status);
    if (r.ok && r->body.size() > request.max_bytes) std::abort();
    return 0;
}
