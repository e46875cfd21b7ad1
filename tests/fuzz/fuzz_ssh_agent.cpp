// SSH agent replies and known_hosts lines over arbitrary bytes: the agent's
// replies come from the input (an identity list, then sign answers), and the
// input is also read as a known_hosts file's line and host field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hal/connection.h"
#include "net/ssh/agent_client.h"
#include "net/ssh/known_hosts.h"
#include "net/ssh/public_key_line.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// A scripted agent whose writes vanish and whose reads drain one private copy of the input in
// order. Each reply therefore starts where the last read stopped, whatever the request said.
class Replies final : public hal::Connection {
public:
    Replies(const std::uint8_t* d, std::size_t n) : in_(d, d + n) {}
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        // at_ never passes in_.size(), so the subtraction cannot wrap. A short read consumes
        // nothing: with 10 bytes and at_ at 8, asking for 4 fails and leaves the last 2 readable.
        if (in_.size() - at_ < out.size) return false;
        std::memcpy(out.data, in_.data() + at_, out.size);
        at_ += out.size;
        return true;
    }
    int read_some(hal::MutableByteSpan out, int) override {
        const std::size_t n = std::min(out.size, in_.size() - at_);
        std::memcpy(out.data, in_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    std::string description() const override { return "agent"; }
    void close() override {}
    bool is_open() const override { return at_ < in_.size(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }

private:
    std::vector<std::uint8_t> in_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto agent = ssh_agent_on(std::make_unique<Replies>(data, size));
    auto ids = agent->identities();
    if (ids.ok) {
        for (const auto& id : *ids) {
            // The type name listed with an identity must match the one inside its key blob.
            if (key_blob_type(id.blob) != id.key_type) std::abort();
        }
    }
    // These requests read on from where the identity list stopped, so one input can hold the list
    // and several sign answers. The one-byte key and data have no effect on the bytes that come
    // back.
    for (int i = 0; i < 4; ++i) {
        auto signature = agent->sign(Bytes{1}, Bytes{2}, "rsa-sha2-256");
        if (signature.ok && signature->size() > kAgentReplyLimit) std::abort();
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KnownHostEntry entry;
    std::string reason;
    if (parse_known_hosts_line(text, entry, reason)) {
        // An accepted line must leave reason empty, and its key type must agree with its blob.
        if (!reason.empty() || key_blob_type(entry.key_blob) != entry.key_type) std::abort();
        (void)host_field_matches(entry.hosts, "gitbox");
    }
    (void)host_field_matches(text, "[gitbox]:2222");
    return 0;
}
