// The SSH wire encoding (RFC 4251 section 5): big-endian uint32, strings and
// mpints to build message bodies, and a reader that checks every bound and
// stays failed once a read runs past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::net {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::uint32_t value);
void put_string(Bytes& out, std::string_view text);
void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
// An unsigned big-endian magnitude as an mpint: leading zeros dropped, a 0x00
// in front when the top bit is set, zero as the empty string.
void put_mpint(Bytes& out, std::span<const std::uint8_t> magnitude);

struct SshReader {
    std::span<const std::uint8_t> data;
    std::size_t size = 0;
    std::size_t position = 0;
    bool failed = false;

    explicit SshReader(std::span<const std::uint8_t> bytes, std::size_t start = 0)
        : data(bytes), size(bytes.size()), position(start <= bytes.size() ? start : bytes.size()) {}

    std::uint8_t read_u8();
    std::uint32_t read_u32();
    std::span<const std::uint8_t> read_string();
    std::size_t remaining() const { return size - position; }
};

std::string read_string_text(SshReader& reader);
// The magnitude of an mpint read as a string, its leading zero bytes dropped.
std::span<const std::uint8_t> strip_leading_zeros(std::span<const std::uint8_t> bytes);

}  // namespace ovex::net
