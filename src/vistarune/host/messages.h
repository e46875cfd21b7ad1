// What a viewer and a machine say to each other over a session: the lanes,
// the control letters' shared pieces (monitor lists, pointer shapes, the
// admission request) and their readers, used by both ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vistarune/desktop/desktop.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

class Session;

namespace lane {
inline constexpr uint8_t control = 0;
inline constexpr uint8_t frames = 1;
inline constexpr uint8_t sound = 2;
inline constexpr uint8_t files = 3;
}  // namespace lane
// The unreliable channel that carries pointer positions both ways.
inline constexpr uint8_t kPointerChannel = 1;

// Signed by the viewer before the session's hello data; both ends use it.
inline constexpr std::string_view kAdmissionLabel = "vradm1";
static_assert(kAdmissionLabel.size() == 6);

inline constexpr size_t kMaxMonitorsListed = 16;
inline constexpr size_t kMaxMonitorName = 60;
inline constexpr size_t kMaxClipboardBytes = 8388608;
inline constexpr size_t kMinClipboardImage = 9;
inline constexpr int32_t kMaxCursorSide = 512;

// The monitor list of 'a' and 'm': at most 16 monitors, names cut to 60 bytes.
void put_monitors(ByteWriter& w, const std::vector<Monitor>& monitors);
// Monitors whose fields are all there; the first incomplete one ends the list.
std::vector<Monitor> read_monitor_list(ByteReader& r);

// 'p' with its letter; a hidden pointer goes without sizes or pixels.
std::vector<uint8_t> pointer_message(const CursorShape& shape);
// The fields after 'p'; none when a side is above 512 or pixels are missing.
std::optional<CursorShape> read_pointer_shape(ByteReader& r);

// 'o' with its letter.
std::vector<uint8_t> control_message(bool control, bool blocked, bool shared);
// A letter and a span of text.
std::vector<uint8_t> text_message(char letter, std::string_view text);

// The fields of 'A' after its letter.
struct AdmissionRequest {
    std::array<uint8_t, 32> public_key{};
    std::array<uint8_t, 64> signature{};
    std::string name;  // the first 80 bytes the viewer sent
    std::string secret;
    uint8_t remember = 0;
    bool link = false;  // only a present link byte of 1
};
inline constexpr size_t kMaxGuestName = 80;
// None when anything up to and including remember is missing.
std::optional<AdmissionRequest> read_admission(ByteReader& r);
// Whether the key signed the label followed by the session's hello data.
bool admission_signed(const AdmissionRequest& a, const std::array<uint8_t, 32>& hello_data);

// The whole 'A' message.
std::vector<uint8_t> admission_message(const std::array<uint8_t, 32>& hello_data, const Identity& own,
                                       std::string_view own_name, std::string_view code, uint8_t remember,
                                       uint8_t link);
std::vector<uint8_t> admission_message(const Session& session, const Identity& own, std::string_view own_name,
                                       std::string_view code, uint8_t remember, uint8_t link);

inline std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace ovex::vistarune
