// SSH packets as a server could send them, read through a session: the first
// byte picks the receive protection (clear, or one of the three ciphers under
// fixed keys) and whether the whole identification and key exchange runs
// first; the rest is the byte stream. Every outcome must be a clean result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_packet.h"
#include "net/ssh/ssh_session.h"

using namespace ovex;
using namespace ovex::net;

namespace {

class Stream final : public hal::Connection {
public:
    Stream(const std::uint8_t* d, std::size_t n) : data_(d), size_(n) {}
    bool write_all(hal::ByteSpan) override { return open_; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        if (!open_ || size_ - at_ < out.size) {
            open_ = false;
            return false;
        }
        std::memcpy(out.data, data_ + at_, out.size);
        at_ += out.size;
        return true;
    }
    std::string description() const override { return "fuzz"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return std::int64_t(size_ - at_); }
    int read_some(hal::MutableByteSpan, int) override { return -1; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool open_ = true;
};

const char* kCiphers[] = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    SshSession session(hal::platform_host(), "");
    session.attach_transport(std::make_unique<Stream>(data + 1, size - 1));
    if (mode & 0x80) {
        session.verify_host_key = [](const SshHostKey&) { return Error(); };
        (void)session.exchange_versions({"u", "h", 22}, 0);
        return 0;
    }
    if (mode % 4 != 0) {
        const char* cipher = kCiphers[mode % 4 - 1];
        Bytes key(cipher_key_size(cipher), 0x5A);
        Bytes iv;
        if (is_gcm_cipher(cipher)) iv.assign(12, 0x11);
        session.receive_direction.install(cipher, key, iv);
    }
    for (int i = 0; i < 64; ++i) {
        auto packet = session.receive_packet(0);
        if (!packet.ok) break;
        if (packet->size() > kSshMaxPacketLength) std::abort();
    }
    return 0;
}
