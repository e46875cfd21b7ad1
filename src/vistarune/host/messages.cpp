#include "vistarune/host/messages.h"

#include <algorithm>

#include "crypto/ed25519.h"
#include "vistarune/session/session.h"

namespace ovex::vistarune {

void put_monitors(ByteWriter& w, const std::vector<Monitor>& monitors) {
    const size_t count = std::min(monitors.size(), kMaxMonitorsListed);
    w.put_u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const Monitor& m = monitors[i];
        w.put_string(std::string_view(m.name).substr(0, kMaxMonitorName));
        w.put_u32(static_cast<uint32_t>(m.x));
        w.put_u32(static_cast<uint32_t>(m.y));
        w.put_u32(static_cast<uint32_t>(m.width));
        w.put_u32(static_cast<uint32_t>(m.height));
        w.put_u8(m.primary ? 1 : 0);
    }
}

std::vector<Monitor> read_monitor_list(ByteReader& r) {
    std::vector<Monitor> out;
    const unsigned count = r.get_u8();
    for (unsigned i = 0; i < count; ++i) {
        Monitor m;
        m.name = r.get_string();
        m.x = static_cast<int32_t>(r.get_u32());
        m.y = static_cast<int32_t>(r.get_u32());
        m.width = static_cast<int32_t>(r.get_u32());
        m.height = static_cast<int32_t>(r.get_u32());
        m.primary = r.get_u8() != 0;
        if (!r.ok()) break;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<uint8_t> pointer_message(const CursorShape& shape) {
    ByteWriter w;
    w.put_u8('p');
    const bool shown = shape.visible && shape.width > 0 && shape.height > 0 &&
                       shape.pixels.size() >= static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    w.put_u8(shape.visible ? 1 : 0);
    if (!shown) {
        for (int i = 0; i < 4; ++i) w.put_u16(0);
        return std::move(w.bytes());
    }
    w.put_u16(static_cast<uint16_t>(shape.width));
    w.put_u16(static_cast<uint16_t>(shape.height));
    w.put_u16(static_cast<uint16_t>(shape.hot_x));
    w.put_u16(static_cast<uint16_t>(shape.hot_y));
    const size_t n = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    for (size_t i = 0; i < n; ++i) w.put_u32(shape.pixels[i]);
    return std::move(w.bytes());
}

std::optional<CursorShape> read_pointer_shape(ByteReader& r) {
    CursorShape s;
    s.visible = r.get_u8() != 0;
    s.width = r.get_u16();
    s.height = r.get_u16();
    s.hot_x = r.get_u16();
    s.hot_y = r.get_u16();
    if (!r.ok() || s.width > kMaxCursorSide || s.height > kMaxCursorSide) return std::nullopt;
    const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    if (r.remaining() < n * 4) return std::nullopt;
    s.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) s.pixels[i] = r.get_u32();
    return s;
}

std::vector<uint8_t> control_message(bool control, bool blocked, bool shared) {
    return {'o', uint8_t(control ? 1 : 0), uint8_t(blocked ? 1 : 0), uint8_t(shared ? 1 : 0)};
}

std::vector<uint8_t> text_message(char letter, std::string_view text) {
    ByteWriter w;
    w.put_u8(static_cast<uint8_t>(letter));
    w.put_string(text);
    return std::move(w.bytes());
}

std::optional<AdmissionRequest> read_admission(ByteReader& r) {
    AdmissionRequest a;
    r.get_bytes(a.public_key.data(), 32);
    r.get_bytes(a.signature.data(), 64);
    a.name = r.get_string();
    a.secret = r.get_string();
    a.remember = r.get_u8();
    if (!r.ok()) return std::nullopt;
    if (a.name.size() > kMaxGuestName) a.name.resize(kMaxGuestName);
    if (r.remaining() > 0) a.link = r.get_u8() == 1;
    return a;
}

namespace {
std::array<uint8_t, kAdmissionLabel.size() + 32> signed_text(const std::array<uint8_t, 32>& hello_data) {
    std::array<uint8_t, kAdmissionLabel.size() + 32> text{};
    for (size_t i = 0; i < kAdmissionLabel.size(); ++i) text[i] = uint8_t(kAdmissionLabel[i]);
    std::copy(hello_data.begin(), hello_data.end(), text.begin() + kAdmissionLabel.size());
    return text;
}
}  // namespace

bool admission_signed(const AdmissionRequest& a, const std::array<uint8_t, 32>& hello_data) {
    return crypto::ed25519_verify(signed_text(hello_data), a.signature, a.public_key);
}

std::vector<uint8_t> admission_message(const std::array<uint8_t, 32>& hello_data, const Identity& own,
                                       std::string_view own_name, std::string_view code, uint8_t remember,
                                       uint8_t link) {
    const auto signature = crypto::ed25519_sign(signed_text(hello_data), own.secret, own.public_key);
    ByteWriter w;
    w.put_u8('A');
    w.put_raw(own.public_key.data(), 32);
    w.put_raw(signature.data(), 64);
    w.put_string(own_name);
    w.put_string(code);
    w.put_u8(remember);
    w.put_u8(link);
    return std::move(w.bytes());
}

std::vector<uint8_t> admission_message(const Session& session, const Identity& own, std::string_view own_name,
                                       std::string_view code, uint8_t remember, uint8_t link) {
    return admission_message(session.hello_data(), own, own_name, code, remember, link);
}

}  // namespace ovex::vistarune
