/*
 * Encodes integers, strings and mpints by appending to a byte vector, and reads them back from a
 * borrowed span through a cursor.
 */
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

void put_u32(Bytes& out, std::uint32_t value) {
    out.push_back(std::uint8_t(value >> 24));
    out.push_back(std::uint8_t(value >> 16));
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void put_string(Bytes& out, std::string_view text) {
    put_u32(out, std::uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    put_u32(out, std::uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_mpint(Bytes& out, std::span<const std::uint8_t> magnitude) {
    magnitude = strip_leading_zeros(magnitude);
    // An mpint is signed, so a magnitude whose top bit is set needs a zero byte in front to stay
    // positive: 80 goes out as 00 00 00 02 00 80.
    const bool pad = !magnitude.empty() && (magnitude[0] & 0x80);
    put_u32(out, std::uint32_t(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), magnitude.begin(), magnitude.end());
}

std::span<const std::uint8_t> strip_leading_zeros(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    return bytes.subspan(i);
}

std::uint8_t SshReader::read_u8() {
    if (position >= size) {
        failed = true;
        return 0;
    }
    return data[position++];
}

std::uint32_t SshReader::read_u32() {
    // The constructor and the reads keep position at or below size, so this subtraction cannot
    // wrap.
    if (size - position < 4) {
        failed = true;
        position = size;
        return 0;
    }
    const std::uint32_t v = std::uint32_t(data[position]) << 24 | std::uint32_t(data[position + 1]) << 16 |
                            std::uint32_t(data[position + 2]) << 8 | std::uint32_t(data[position + 3]);
    position += 4;
    return v;
}

// The result is a view into the reader's input, valid only while that buffer lives. No read clears
// failed, so several reads can share one check at the end.
std::span<const std::uint8_t> SshReader::read_string() {
    if (size - position < 4) {
        failed = true;
        position = size;
        return {};
    }
    const std::uint32_t length = read_u32();
    // The length is compared with what is left, before subspan, which does no bounds check itself.
    if (failed || length > size - position) {
        failed = true;
        return {};
    }
    auto view = data.subspan(position, length);
    position += length;
    return view;
}

std::string read_string_text(SshReader& reader) {
    const auto view = reader.read_string();
    if (reader.failed) return {};
    return std::string(view.begin(), view.end());
}

}  // namespace ovex::net
