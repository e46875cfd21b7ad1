// Arbitrary bytes as what a browser sends to the web server, through both
// request readers: no crash, pieces never over the asked size, heads within
// their limit, and every request read to its end before the next.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/web/request_reader.h"

namespace {

class Bytes final : public ovex::hal::Connection {
public:
    Bytes(const std::uint8_t* d, std::size_t n, std::size_t piece) : in_(reinterpret_cast<const char*>(d), n), piece_(piece) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_ && at_ < in_.size(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        if (!open_) return -1;
        const std::size_t n = std::min({out.size, in_.size() - at_, piece_});
        std::memcpy(out.data, in_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    std::string in_;
    std::size_t at_ = 0;
    std::size_t piece_;
    bool open_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using namespace ovex::userland::velth;
    const std::size_t piece = 1 + data[0];
    const std::size_t body_piece = 1 + data[1] % 64;
    {
        Bytes c(data + 2, size - 2, piece);
        HttpReadBuffer buffer(c);
        for (int n = 0; n < 1000; ++n) {
            auto head = read_http_request(buffer, 0);
            if (!head.ok) break;
            if (head->method.find("\r\n") != std::string::npos || head->target.find("\r\n") != std::string::npos) std::abort();
            HttpBodyPlan plan = http_body_plan(buffer, *head);
            bool failed = false;
            while (!plan.done) {
                auto got = read_http_body(plan, body_piece, 0);
                if (!got.ok) {
                    failed = true;
                    break;
                }
                if (got->size() > body_piece || (got->empty() && !plan.done)) std::abort();
            }
            if (failed) break;
        }
    }
    {
        Bytes c(data + 2, size - 2, piece);
        std::string head, body;
        bool too_large = false;
        if (read_request(c, head, body, too_large, 0)) {
            if (head.size() > 65536 + 4096 || body.size() > serve_body_limit.load()) std::abort();
            (void)header_value(head, "content-length");
        }
    }
    return 0;
}
