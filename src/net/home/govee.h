// Home-device drivers and the UDP LAN protocol of Govee lights: a JSON
// request per datagram to port 4003, scans to a multicast group on 4001,
// replies to port 4002.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hal/json.h"
#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::net::home {

struct HomeDevice {
    std::uint8_t kind = 0;  // 0: a Govee LAN device
    std::string id;
    std::string address;
    std::string model;
    std::string wifi_version;
};

struct LightState {
    bool on = false;
    int brightness = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    int kelvin = 0;
};

class Driver {
public:
    virtual ~Driver() = default;
    // Whether the driver needs a cloud account; none here does.
    virtual bool needs_account() const = 0;
    virtual Result<std::vector<HomeDevice>> scan(int window_ms) = 0;
    virtual Error set_power(const HomeDevice& device, bool on) = 0;
    virtual Error set_brightness(const HomeDevice& device, int percent) = 0;
    virtual Error set_color(const HomeDevice& device, std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
    virtual Result<LightState> status(const HomeDevice& device, int timeout_ms) = 0;
};

inline constexpr std::uint16_t kGoveeScanPort = 4001;
inline constexpr std::uint16_t kGoveeReplyPort = 4002;
inline constexpr std::uint16_t kGoveeCommandPort = 4003;
inline constexpr const char* kGoveeScanGroup = "239.255.255.250";

class GoveeLan final : public Driver {
public:
    explicit GoveeLan(hal::PlatformHost& host) : host_(host) {}
    bool needs_account() const override { return false; }
    Result<std::vector<HomeDevice>> scan(int window_ms) override;
    Error set_power(const HomeDevice& device, bool on) override;
    Error set_brightness(const HomeDevice& device, int percent) override;
    Error set_color(const HomeDevice& device, std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    Result<LightState> status(const HomeDevice& device, int timeout_ms) override;

private:
    hal::PlatformHost& host_;
};

std::string govee_message(const std::string& cmd, hal::JsonValue data);
std::string govee_scan_message();
std::string govee_turn_message(bool on);
std::string govee_brightness_message(int percent);
std::string govee_colorwc_message(std::uint8_t r, std::uint8_t g, std::uint8_t b);
std::string govee_status_message();

Result<hal::JsonValue> read_govee_reply(std::string_view datagram, std::string_view cmd);
Result<HomeDevice> read_scan_reply(std::string_view datagram);
Result<LightState> read_status_reply(std::string_view datagram);

}  // namespace ovex::net::home
