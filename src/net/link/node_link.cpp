/*
 * Carries typed messages over a byte stream, as plain frames or sealed and numbered ones. Both
 * kinds of link share one frame layout; the secure one shows only its own frame type outside and
 * moves the caller's type into the sealed text as the first byte. Sending deflates if worthwhile,
 * then seals, then frames; receiving undoes this in reverse and gives up at the first check that
 * fails. The message counters live in the link object and start afresh with it, so a session key
 * must not be reused for a second secure link.
 */
#include "net/link/node_link.h"

#include <algorithm>
#include <cstring>

#include "bytes/deflate.h"
#include "bytes/inflate.h"
#include "crypto/aead.h"

namespace ovex {

namespace {

constexpr std::uint8_t kSealed = 0x7E;
constexpr std::uint8_t kSealedCompressed = 0x7D;
// Compared with the size including the type byte, so a payload of 32767 bytes is the smallest that
// deflating is tried on.
constexpr std::size_t kCompressFrom = 32768;
constexpr std::uint32_t kMaxInflated = 0x80000000u;
// The payload buffer grows by at most this much ahead of the bytes that
// arrived, so a header alone cannot make the reader allocate its length.
constexpr std::size_t kReadPiece = 1 << 20;

void put_u32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t get_u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t get_u64le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

class PlainLink final : public Link {
public:
    explicit PlainLink(std::shared_ptr<hal::Connection> c) : connection_(std::move(c)) {}
    bool send(std::uint8_t type, std::span<const std::uint8_t> payload) override {
        return write_frame(*connection_, type, payload);
    }
    bool receive(std::uint8_t& type, std::vector<std::uint8_t>& payload, std::uint32_t timeout_ms) override {
        return read_frame(*connection_, type, payload, timeout_ms);
    }
    std::string describe() override { return connection_->description(); }
    void set_compress(bool) override {}

private:
    std::shared_ptr<hal::Connection> connection_;
};

// The two ends must be built with opposite initiator flags: one sends as direction 1 and receives
// as 2, the other the reverse. With equal flags no message would open.
class SecureLink final : public Link {
public:
    SecureLink(std::shared_ptr<hal::Connection> c, const SessionKey& key, bool initiator)
        : connection_(std::move(c)), key_(key), send_direction_(initiator ? 1 : 2),
          receive_direction_(initiator ? 2 : 1) {}
    ~SecureLink() override { std::fill(key_.begin(), key_.end(), 0); }

    bool send(std::uint8_t type, std::span<const std::uint8_t> payload) override {
        // Raised before use, so the first message is number 1 and passes the receiver's test
        // against 0. A failed write does not give the number back, since reusing it would repeat a
        // nonce. No lock guards it, so sends on one link must not overlap.
        const std::uint64_t counter = ++send_counter_;
        std::vector<std::uint8_t> plaintext;
        plaintext.reserve(payload.size() + 1);
        plaintext.push_back(type);
        plaintext.insert(plaintext.end(), payload.begin(), payload.end());
        std::uint8_t frame_type = kSealed;
        if (compress_ && plaintext.size() >= kCompressFrom) {
            std::vector<std::uint8_t> packed;
            // When deflating saves too little, the packed copy is dropped and the untouched
            // plaintext is sealed instead.
            if (compress_message(plaintext, packed)) {
                plaintext = std::move(packed);
                frame_type = kSealedCompressed;
            }
        }
        auto sealed = crypto::aead_seal(key_, nonce(send_direction_, counter), associated(send_direction_, counter),
                                        plaintext);
        // The frame is built in one buffer and written at once.
        std::vector<std::uint8_t> frame(17 + sealed.size());
        // The 9-byte header and 8-byte counter put the sealed text at offset 17. The length field
        // counts what follows the header: an undeflated 100-byte payload seals to 101 + 16 = 117
        // bytes, so the field says 125.
        std::memcpy(frame.data(), "OVXN", 4);
        frame[4] = frame_type;
        put_u32le(frame.data() + 5, std::uint32_t(8 + sealed.size()));
        for (int i = 0; i < 8; ++i) frame[9 + i] = std::uint8_t(counter >> (8 * i));
        std::memcpy(frame.data() + 17, sealed.data(), sealed.size());
        return connection_->write_all(hal::ByteSpan(frame));
    }

    bool receive(std::uint8_t& type, std::vector<std::uint8_t>& payload, std::uint32_t timeout_ms) override {
        std::uint8_t frame_type;
        std::vector<std::uint8_t> frame;
        if (!read_frame(*connection_, frame_type, frame, timeout_ms)) return false;
        // 25 is the 8-byte counter, the 16-byte tag and at least the type byte, which is what lets
        // plain[0] be read below.
        if ((frame_type != kSealed && frame_type != kSealedCompressed) || frame.size() < 25) return false;
        const std::uint64_t counter = get_u64le(frame.data());
        // Numbers must rise but may skip: after 5, a 7 is accepted, and then a 6 or a second 7 is
        // refused.
        if (counter <= last_received_) return false;
        auto opened = crypto::aead_open(key_, nonce(receive_direction_, counter),
                                        associated(receive_direction_, counter),
                                        std::span<const std::uint8_t>(frame).subspan(8));
        if (!opened.ok) return false;
        // Moved only after the frame has opened. Earlier, a forged frame with a huge number would
        // make every later genuine one look old.
        last_received_ = counter;
        std::vector<std::uint8_t>& plain = opened.value();
        if (frame_type == kSealed) {
            type = plain[0];
            plain.erase(plain.begin());
            payload = std::move(plain);
            return true;
        }
        if (plain.size() < 4) return false;
        const std::uint32_t size = get_u32le(plain.data());
        // Zero is refused because the inflated text must hold at least the type byte.
        if (size == 0 || size > kMaxInflated) return false;
        std::vector<std::uint8_t> inflated;
        std::size_t end = 0;
        if (!bytes::inflate_append(plain, 4, inflated, &end, size, nullptr, size)) return false;
        // The stream must give exactly the announced size and use up all the input, so trailing
        // bytes are refused as well.
        if (inflated.size() != size || end != plain.size()) return false;
        type = inflated[0];
        payload.assign(inflated.begin() + 1, inflated.end());
        return true;
    }

    std::string describe() override { return connection_->description(); }
    void set_compress(bool on) override { compress_ = on; }

private:
    // Byte 0 is the direction, bytes 1 to 8 the counter, and the last three stay zero. Both
    // directions share one key, so the direction byte is what keeps message 1 of each side from
    // using the same nonce.
    static std::array<std::uint8_t, 12> nonce(std::uint8_t direction, std::uint64_t counter) {
        std::array<std::uint8_t, 12> n{};
        n[0] = direction;
        for (int i = 0; i < 8; ++i) n[1 + i] = std::uint8_t(counter >> (8 * i));
        return n;
    }
    static std::array<std::uint8_t, 9> associated(std::uint8_t direction, std::uint64_t counter) {
        std::array<std::uint8_t, 9> a{};
        a[0] = direction;
        for (int i = 0; i < 8; ++i) a[1 + i] = std::uint8_t(counter >> (8 * i));
        return a;
    }

    std::shared_ptr<hal::Connection> connection_;
    SessionKey key_;
    std::uint8_t send_direction_;
    std::uint8_t receive_direction_;
    std::uint64_t send_counter_ = 0;
    std::uint64_t last_received_ = 0;
    bool compress_ = false;
};

}  // namespace

bool write_frame(hal::Connection& connection, std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(9 + payload.size());
    std::memcpy(frame.data(), "OVXN", 4);
    frame[4] = type;
    put_u32le(frame.data() + 5, std::uint32_t(payload.size()));
    if (!payload.empty()) std::memcpy(frame.data() + 9, payload.data(), payload.size());
    return connection.write_all(hal::ByteSpan(frame));
}

bool read_frame(hal::Connection& connection, std::uint8_t& type, std::vector<std::uint8_t>& payload,
                std::uint32_t timeout_ms) {
    int header_wait = int(timeout_ms), payload_wait = int(timeout_ms);
    if (timeout_ms == 0) {
        const std::int64_t ready = connection.buffered_bytes();
        // A known count short of a whole header returns at once with nothing consumed. A negative
        // count tells nothing, so the read goes ahead and a poll can then block for up to
        // header_wait.
        if (ready >= 0 && ready < 9) return false;
        header_wait = 2000;
        payload_wait = 30000;
    }
    std::uint8_t header[9];
    // From here on, false can mean that part of a frame was consumed, so the stream may no longer
    // stand at the start of one.
    if (!connection.read_exact(hal::MutableByteSpan(header, 9), header_wait)) return false;
    if (std::memcmp(header, "OVXN", 4) != 0) return false;
    const std::uint32_t length = get_u32le(header + 5);
    if (length > kMaxFramePayload) return false;
    type = header[4];
    payload.clear();
    // Grown piece by piece as the bytes arrive: a peer that has proved
    // nothing cannot make this allocate the length it claims.
    std::size_t have = 0;
    while (have < length) {
        const std::size_t piece = std::min<std::size_t>(kReadPiece, length - have);
        payload.resize(have + piece);
        // The wait applies to each piece, not to the whole payload: 2.5 MiB is read as 1, 1 and
        // 0.5 MiB, each with its own wait.
        if (!connection.read_exact(hal::MutableByteSpan(payload.data() + have, piece), payload_wait)) return false;
        have += piece;
    }
    return true;
}

bool compress_message(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
    const std::size_t n = plaintext.size();
    out.clear();
    out.reserve(n / 4 + 64);
    out.resize(4);
    put_u32le(out.data(), std::uint32_t(n));
    const std::size_t produced = bytes::deflate_append(plaintext, 1, out);
    // The 4 size bytes count against the saving. For n = 40000 the limit is 36000, so the deflated
    // part must stay below 35996 bytes. On false, out still holds the rejected form and the caller
    // must ignore it.
    return produced > 0 && produced + 4 < n - n / 10;
}

std::unique_ptr<Link> make_plain_link(std::shared_ptr<hal::Connection> connection) {
    return std::make_unique<PlainLink>(std::move(connection));
}

std::unique_ptr<Link> make_secure_link(std::shared_ptr<hal::Connection> connection, const SessionKey& key,
                                       bool initiator) {
    return std::make_unique<SecureLink>(std::move(connection), key, initiator);
}

}  // namespace ovex
