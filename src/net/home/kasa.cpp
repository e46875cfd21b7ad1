#include "net/home/kasa.h"

#include "hal/connection.h"

namespace ovex::net::home {

std::string kasa_encrypt(std::string_view plain) {
    std::string out(plain.size(), '\0');
    std::uint8_t key = 171;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        key = static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain[i]) ^ key);
        out[i] = static_cast<char>(key);
    }
    return out;
}

std::string kasa_decrypt(std::string_view cipher) {
    std::string out(cipher.size(), '\0');
    std::uint8_t key = 171;
    for (std::size_t i = 0; i < cipher.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(cipher[i]);
        out[i] = static_cast<char>(c ^ key);
        key = c;
    }
    return out;
}

Result<std::string> kasa_exchange(const std::string& address, std::string_view request, int timeout_ms) {
    auto conn = hal::tcp_connect(address, kKasaPort, timeout_ms);
    if (!conn.ok) return Error(conn.error.kind, "connect " + address + ":9999: " + conn.error.message);
    hal::Connection& c = *conn.value();
    const std::uint32_t n = static_cast<std::uint32_t>(request.size());
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    frame += kasa_encrypt(request);
    if (!c.write_all(hal::ByteSpan(frame.data(), frame.size()))) {
        c.close();
        return Error(error_kind::io_error, "send to " + address + " failed");
    }
    std::uint8_t head[4];
    if (!c.read_exact(hal::MutableByteSpan(head, 4), timeout_ms)) {
        c.close();
        return Error(error_kind::expired, address + " did not answer on 9999");
    }
    const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                 (std::uint32_t(head[2]) << 8) | head[3];
    if (length == 0 || length > kKasaMaxAnswer) {
        c.close();
        return Error(error_kind::corrupt,
                     "a Kasa answer of " + std::to_string(length) + " bytes is not framed as expected");
    }
    std::string answer(length, '\0');
    if (!c.read_exact(hal::MutableByteSpan(answer.data(), answer.size()), timeout_ms)) {
        c.close();
        return Error(error_kind::expired, address + " stopped answering mid-message");
    }
    c.close();
    return kasa_decrypt(answer);
}

}  // namespace ovex::net::home
