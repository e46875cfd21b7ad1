// A server's greeting, login answers and query answers from the fuzzer:
// the client must neither crash nor read past a packet, whatever the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/db/mysql.h"

namespace {

class Scripted final : public ovex::hal::Connection {
public:
    Scripted(const std::uint8_t* d, std::size_t n) : in_(d), n_(n) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan out, int) override {
        if (out.size > n_ - at_) return false;
        std::memcpy(out.data, in_ + at_, out.size);
        at_ += out.size;
        return true;
    }
    std::string description() const override { return "fuzz"; }
    void close() override {}
    bool is_open() const override { return at_ < n_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return 0; }
    // Packets are read in pieces; the end of the input ends the stream.
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        const std::size_t n = std::min(out.size, n_ - at_);
        if (n == 0) return -1;
        std::memcpy(out.data, in_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    const std::uint8_t* in_;
    std::size_t n_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace ovex::userland::velth;
    Session s;
    s.conn = std::make_unique<Scripted>(data + 1, size - 1);
    std::string error;
    QueryOptions o;
    o.typed = data[0] & 1;
    o.decimals = data[0] & 2;
    o.records = data[0] & 4;
    if (data[0] & 8) {
        if (!s.handshake("user", (data[0] & 16) ? "pw" : "", (data[0] & 32) ? "db" : "", error)) return 0;
    }
    QueryResult r;
    while (s.conn && run_query(s, "SELECT 1", r, error, o)) {
        if (r.columns.size() > kMaxColumns) __builtin_trap();
    }
    return 0;
}
