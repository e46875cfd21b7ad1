// The little-endian byte codec every remote-desktop message, relay frame and
// session datagram is written in, and the socket address it carries.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::vistarune {

// One socket address of either family. IPv4 is held in its IPv4-mapped form
// (ten zero bytes, 0xFF 0xFF, the four bytes), so one comparison serves both.
struct UdpAddress {
    uint8_t address[16] = {};  // network order
    uint16_t port = 0;         // host order

    static UdpAddress from_ipv4(const uint8_t ipv4[4], uint16_t port);
    bool is_ipv4() const;
    // All-zero address and port 0: no address.
    bool empty() const;
    // "192.0.2.7:7431" for mapped IPv4, "[2001:db8::1]:7431" otherwise.
    std::string to_text() const;

    friend bool operator==(const UdpAddress& a, const UdpAddress& b) {
        return a.port == b.port && std::memcmp(a.address, b.address, 16) == 0;
    }
};

// Appends to a target vector, or to its own when none is given.
class ByteWriter {
public:
    ByteWriter() : out_(&own_) {}
    explicit ByteWriter(std::vector<uint8_t>& target) : out_(&target) {}
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void put_u8(uint8_t v) { out_->push_back(v); }
    void put_u16(uint16_t v) { put_le(v, 2); }
    void put_u32(uint32_t v) { put_le(v, 4); }
    void put_u64(uint64_t v) { put_le(v, 8); }
    void put_raw(std::span<const uint8_t> bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }
    void put_raw(const void* data, size_t n) {
        auto* p = static_cast<const uint8_t*>(data);
        out_->insert(out_->end(), p, p + n);
    }
    // The "span" form: a u64 length, then the bytes.
    void put_span(std::span<const uint8_t> bytes) {
        put_u64(bytes.size());
        put_raw(bytes);
    }
    void put_string(std::string_view text) {
        put_u64(text.size());
        put_raw(text.data(), text.size());
    }
    // 18 bytes: the 16 address bytes as stored, then the port.
    void put_address(const UdpAddress& a) {
        put_raw(a.address, 16);
        put_u16(a.port);
    }

    std::vector<uint8_t>& bytes() { return *out_; }
    const std::vector<uint8_t>& bytes() const { return *out_; }
    size_t size() const { return out_->size(); }

private:
    void put_le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t> own_;
    std::vector<uint8_t>* out_;
};

// Reads a whole message and is tested once at the end: the first read past
// the end clears ok, and from then on every read yields zero or empty without
// moving.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    uint8_t get_u8() { return static_cast<uint8_t>(get_le(1)); }
    uint16_t get_u16() { return static_cast<uint16_t>(get_le(2)); }
    uint32_t get_u32() { return static_cast<uint32_t>(get_le(4)); }
    uint64_t get_u64() { return get_le(8); }
    bool get_bytes(void* dest, size_t n) {
        if (!take(n)) return false;
        if (n) std::memcpy(dest, data_ + pos_ - n, n);
        return true;
    }
    std::string get_string() {
        uint64_t n = get_u64();
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return s;
    }
    UdpAddress get_address() {
        UdpAddress a;
        if (!get_bytes(a.address, 16)) return UdpAddress{};
        a.port = get_u16();
        if (!ok_) return UdpAddress{};
        return a;
    }

    // Passes over n bytes; like a read, clears ok when fewer remain.
    bool skip(size_t n) { return take(n); }

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    const uint8_t* current() const { return data_ + pos_; }

private:
    bool take(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    uint64_t get_le(int n) {
        if (!take(static_cast<size_t>(n))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(data_[pos_ - n + i]) << (8 * i);
        return v;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace ovex::vistarune
