// Arbitrary bytes as slow clients of the serve command: pieces that arrive
// after delays, read by the serve reader under its deadlines on a clock of
// the fuzzer's own, and connections coming, sending and waiting in the
// table of waiting heads. No crash; nothing read or kept past its deadline;
// a head handed on ends at its blank line, a chunked body followed alike
// however it is cut; a head read but refused is
// answered 400, 414, 431, 501 or 505 or not at all; the table never outgrows itself
// and gives up only an entry of its most crowded address.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui/web/request_reader.h"
#include "ui/web/waiting_heads.h"

namespace {

using namespace ovex::userland::velth;

// Reads the fuzzer's bytes as (delay byte, length byte, that many bytes)
// pieces; a delay passes on the clock unless the read's wait is shorter.
class Delayed final : public ovex::hal::Connection {
  public:
    Delayed(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz:1"; }
    void close() override { at_ = n_; }
    bool is_open() const override { return at_ < n_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int timeout_ms) override {
        if (left_ == 0) {
            if (at_ + 2 > n_) return 0;
            delay_ = d_[at_] * 97;
            left_ = 1 + d_[at_ + 1];
            at_ += 2;
        }
        if (timeout_ms >= 0 && delay_ > timeout_ms) {
            delay_ -= timeout_ms;
            now += timeout_ms;
            return 0;
        }
        now += delay_;
        delay_ = 0;
        const std::size_t n = std::min({out.size, left_, n_ - at_});
        if (n == 0) return 0;
        std::memcpy(out.data, d_ + at_, n);
        at_ += n;
        left_ -= n;
        return static_cast<int>(n);
    }
    std::int64_t now = 0;

  private:
    const std::uint8_t* d_;
    std::size_t n_, at_ = 0, left_ = 0;
    std::int64_t delay_ = 0;
};

void read_one(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    Delayed c(data + 4, size - 4);
    ServeTimes t;
    t.head_ms = data[0] == 0xFF ? -1 : data[0] * 100;
    t.body_ms = data[1] == 0xFF ? -1 : data[1] * 100;
    t.body_min_rate = 1 + data[2] * 64;
    t.clock = [&c] { return c.now; };
    serve_body_limit = 1u << (data[3] % 20);
    std::string head, body;
    bool too_large = false, refused = false;
    std::int32_t status = -1;
    BodyGate gate;
    gate.most = data[3] >> 7;  // none, or one: then this read always passes
    const bool ok = read_request(c, head, body, too_large, t, &gate, &refused, &status);
    if (gate.reading.load() != 0) std::abort();
    if (ok && (too_large || refused || status != 0)) std::abort();
    if (status != 0 && status != 400 && status != 408 && status != 414 && status != 431 && status != 501 &&
        status != 505)
        std::abort();
    if (!ok) return;
    if (head.find("\r\n\r\n") != std::string::npos || body.size() > serve_body_limit.load())
        std::abort();
    // Whatever was read came by the last deadline that could apply: each
    // byte of the body (at most all of the input) earns time at the pace.
    const std::int64_t most =
        (t.head_ms < 0 || t.body_ms < 0)
            ? INT64_MAX
            : t.head_ms + t.body_ms + static_cast<std::int64_t>(size) * 1000 / t.body_min_rate;
    if (c.now > most) std::abort();
    // An empty body came with its head, unless chunked: its last chunk and
    // trailer may come later, by the body's deadline.
    if (t.head_ms >= 0 && body.empty() && c.now > t.head_ms &&
        serve_framing(head).kind != ServeFraming::Kind::chunked)
        std::abort();
}

// Ops: 0 a connection from address b%4; 1 bytes for entry b; 2 time passes
// by b ms; 3 entry b is taken.
void table(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const std::size_t most = 1 + data[0] % 8;
    WaitingHeads t(most, 50 + data[1]);
    if (data[0] & 8) t.set_body_pace(50 + data[1], 500);
    std::int64_t now = 0;
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 4, b = data[i + 1];
        if (op == 0) {
            std::map<std::string, std::size_t> per;
            for (std::size_t k = 0; k < t.size(); ++k) ++per[t.at(k).address];
            std::size_t top = 0;
            for (const auto& [a, n] : per) top = std::max(top, n);
            const bool full = t.size() >= most;
            const std::vector<WaitingHeads::Entry> out =
                t.add(nullptr, std::string(1, static_cast<char>('a' + b % 4)), now);
            if (out.size() != (full ? 1u : 0u)) std::abort();
            if (full && per[out[0].address] != top) std::abort();
        } else if (op == 1 && t.size() > 0) {
            // The next b % 8 input bytes arrive for entry b.
            const std::size_t k = b % t.size();
            const std::size_t n = std::min<std::size_t>(b % 8, size - (i + 2));
            const std::string bytes(reinterpret_cast<const char*>(data + i + 2), n);
            i += n;
            const WaitingHeads::Step s = t.received(k, bytes, now);
            const std::string& all = t.at(k).bytes;
            const std::size_t blank = all.find("\r\n\r\n");
            if (s == WaitingHeads::Step::complete && blank == std::string::npos) std::abort();
            if (s == WaitingHeads::Step::waiting && blank != std::string::npos) {
                // Only a small body, not yet all here, is waited for; a
                // chunked one while it stays small and has not ended.
                const std::string head = all.substr(0, blank);
                if (serve_framing(head).kind == ServeFraming::Kind::chunked) {
                    if (all.size() - blank - 4 >= kServeWaitingBody) std::abort();
                    if (all.compare(blank + 4, std::string::npos, "0\r\n\r\n") == 0) std::abort();  // ended
                } else {
                    const std::uint64_t length = serve_framing(head).length;
                    if (length > kServeWaitingBody || all.size() >= blank + 4 + length) std::abort();
                }
            }
            // Refused past the limit as 414 or 431, or 400 at a lone CR or LF.
            if (s == WaitingHeads::Step::drop) std::abort();
            const std::int32_t refusal = t.at(k).refusal;
            if (s == WaitingHeads::Step::refuse) {
                if (refusal != 400 && refusal != 414 && refusal != 431) std::abort();
                if (refusal != 400 && all.size() <= kServeHeadLimit) std::abort();
            } else if (refusal != 0) {
                std::abort();
            }
            if (s != WaitingHeads::Step::waiting) t.take(k);
        } else if (op == 2) {
            now += b;
            for (const WaitingHeads::Entry& e : t.expire(now))
                if (e.deadline > now) std::abort();
            for (std::size_t k = 0; k < t.size(); ++k)
                if (t.at(k).deadline <= now) std::abort();
        } else if (op == 3 && t.size() > 0) {
            t.take(b % t.size());
        }
        if (t.size() > most) std::abort();
        const std::int64_t next = t.next_deadline();
        if ((next < 0) != (t.size() == 0)) std::abort();
    }
}

// A chunked body cut where the input says, looked at piece by piece:
// the same answer as looking at it whole, `ended` only after a blank line, and
// never more counted towards the pace than has come.
void watch(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    ChunkedWatch whole;
    const ChunkedWatch::Seen once = whole.look(body);
    ChunkedWatch cut;
    ChunkedWatch::Seen seen = ChunkedWatch::Seen::more;
    const std::size_t step = 1 + data[0] % 16;
    for (std::size_t at = 0; at < body.size() && seen == ChunkedWatch::Seen::more;) {
        at = std::min(body.size(), at + step);
        seen = cut.look(std::string_view(body).substr(0, at));
        if (cut.counted(at) > at) std::abort();
        const bool blank_line = std::string_view(body).substr(0, at).find("\r\n\r\n") != std::string_view::npos;
        if (seen == ChunkedWatch::Seen::ended && !blank_line) std::abort();
    }
    if (body.empty()) seen = cut.look(body);
    if (seen != once && !(seen != ChunkedWatch::Seen::more && once != ChunkedWatch::Seen::more)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        read_one(data + 1, size - 1);
    else if ((data[0] & 6) == 6)
        watch(data + 1, size - 1);
    else
        table(data + 1, size - 1);
    return 0;
}
