#include "net/home/govee.h"

#include <algorithm>
#include <memory>

#include "hal/udp.h"

namespace ovex::net::home {

using hal::JsonValue;

namespace {

hal::ByteSpan bytes_of(const std::string& s) {
    return hal::ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Result<std::unique_ptr<hal::UdpSocket>> open_govee_reply_socket() {
    auto sock = hal::udp_open("0.0.0.0", kGoveeReplyPort);
    if (!sock.ok)
        return Error(sock.error.kind,
                     "Govee replies arrive on UDP " + std::to_string(kGoveeReplyPort) + ": " + sock.error.message);
    return sock;
}

Error send_govee_command(const HomeDevice& device, const std::string& message) {
    if (device.kind != 0) return Error(error_kind::invalid, "not a Govee device");
    if (device.address.empty()) return Error(error_kind::invalid, "device has no address");
    auto sock = hal::udp_open("0.0.0.0", 0);
    if (!sock.ok) return std::move(sock.error);
    std::string error;
    const bool sent = sock.value()->send_to(device.address, kGoveeCommandPort, bytes_of(message), error);
    sock.value()->close();
    if (!sent) return Error(error_kind::io_error, "send to " + device.address + ": " + error);
    return {};
}

// Milliseconds until a deadline, at least 1 so a receive always waits a little.
int wait_ms(std::uint64_t now, std::uint64_t until) {
    if (until <= now) return 1;
    const std::uint64_t ms = (until - now) / 1000000;
    return ms < 1 ? 1 : static_cast<int>(std::min<std::uint64_t>(ms, 1u << 30));
}

}  // namespace

std::string govee_message(const std::string& cmd, JsonValue data) {
    JsonValue msg = JsonValue::object();
    msg.set("cmd", JsonValue::from_string(cmd));
    msg.set("data", std::move(data));
    JsonValue outer = JsonValue::object();
    outer.set("msg", std::move(msg));
    return outer.write();
}

std::string govee_scan_message() {
    JsonValue data = JsonValue::object();
    data.set("account_topic", JsonValue::from_string("reserve"));
    return govee_message("scan", std::move(data));
}

std::string govee_turn_message(bool on) {
    JsonValue data = JsonValue::object();
    data.set("value", JsonValue::from_int(on ? 1 : 0));
    return govee_message("turn", std::move(data));
}

std::string govee_brightness_message(int percent) {
    JsonValue data = JsonValue::object();
    data.set("value", JsonValue::from_int(percent));
    return govee_message("brightness", std::move(data));
}

std::string govee_colorwc_message(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    JsonValue color = JsonValue::object();
    color.set("r", JsonValue::from_int(r));
    color.set("g", JsonValue::from_int(g));
    color.set("b", JsonValue::from_int(b));
    JsonValue data = JsonValue::object();
    data.set("color", std::move(color));
    data.set("colorTemInKelvin", JsonValue::from_int(0));
    return govee_message("colorwc", std::move(data));
}

std::string govee_status_message() { return govee_message("devStatus", JsonValue::object()); }

Result<JsonValue> read_govee_reply(std::string_view datagram, std::string_view cmd) {
    auto parsed = hal::parse_json(datagram);
    if (!parsed.ok) return Error(error_kind::invalid, "not JSON: " + parsed.error.message);
    const JsonValue& msg = parsed.value().get("msg");
    if (msg.kind == JsonValue::kObject && msg.get("cmd").kind == JsonValue::kString && msg.get("cmd").text == cmd)
        return msg.get("data");
    return Error(error_kind::invalid, "not a " + std::string(cmd) + " message");
}

Result<HomeDevice> read_scan_reply(std::string_view datagram) {
    auto data = read_govee_reply(datagram, "scan");
    if (!data.ok) return std::move(data.error);
    const JsonValue& d = data.value();
    HomeDevice device;
    device.address = d.get("ip").as_string();
    device.id = d.get("device").as_string();
    device.model = d.get("sku").as_string();
    device.wifi_version = d.get("wifiVersionSoft").as_string();
    if (device.address.empty() || device.id.empty())
        return Error(error_kind::invalid, "scan reply without ip or device");
    return device;
}

Result<LightState> read_status_reply(std::string_view datagram) {
    auto data = read_govee_reply(datagram, "devStatus");
    if (!data.ok) return std::move(data.error);
    const JsonValue& d = data.value();
    if (!d.has("onOff")) return Error(error_kind::invalid, "status reply without onOff");
    LightState s;
    s.on = d.get("onOff").as_int(0) != 0;
    s.brightness = static_cast<int>(d.get("brightness").as_int(0));
    const JsonValue& color = d.get("color");
    s.r = static_cast<std::uint8_t>(color.get("r").as_int(0) & 255);
    s.g = static_cast<std::uint8_t>(color.get("g").as_int(0) & 255);
    s.b = static_cast<std::uint8_t>(color.get("b").as_int(0) & 255);
    s.kelvin = static_cast<int>(d.get("colorTemInKelvin").as_int(0));
    return s;
}

Error GoveeLan::set_power(const HomeDevice& device, bool on) {
    return send_govee_command(device, govee_turn_message(on));
}

Error GoveeLan::set_brightness(const HomeDevice& device, int percent) {
    if (percent < 1 || percent > 100) return Error(error_kind::invalid, "brightness is 1..100 percent");
    return send_govee_command(device, govee_brightness_message(percent));
}

Error GoveeLan::set_color(const HomeDevice& device, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return send_govee_command(device, govee_colorwc_message(r, g, b));
}

Result<std::vector<HomeDevice>> GoveeLan::scan(int window_ms) {
    auto sock = open_govee_reply_socket();
    if (!sock.ok) return std::move(sock.error);
    hal::UdpSocket& s = *sock.value();
    const std::uint64_t window = static_cast<std::uint64_t>(std::max(window_ms, 0)) * 1000000;
    const std::uint64_t start = host_.monotonic_ns();
    const std::uint64_t end = start + window;
    std::uint64_t next_send = start;
    const std::string request = govee_scan_message();
    std::vector<HomeDevice> devices;
    for (;;) {
        std::uint64_t now = host_.monotonic_ns();
        if (now >= end) break;
        if (now >= next_send) {
            std::string error;
            if (!s.send_to(kGoveeScanGroup, kGoveeScanPort, bytes_of(request), error))
                return Error(error_kind::io_error, "scan send: " + error);
            next_send = now + window / 3;
        }
        auto got = s.receive(4096, wait_ms(now, std::min(next_send, end)));
        if (!got.ok) {
            if (got.error.kind == error_kind::busy) continue;
            return std::move(got.error);
        }
        auto device = read_scan_reply(got.value().data);
        if (!device.ok) continue;
        const bool known = std::any_of(devices.begin(), devices.end(),
                                       [&](const HomeDevice& d) { return d.id == device.value().id; });
        if (!known) devices.push_back(std::move(device.value()));
    }
    std::sort(devices.begin(), devices.end(), [](const HomeDevice& a, const HomeDevice& b) { return a.id < b.id; });
    return devices;
}

Result<LightState> GoveeLan::status(const HomeDevice& device, int timeout_ms) {
    if (device.kind != 0) return Error(error_kind::invalid, "not a Govee device");
    auto sock = open_govee_reply_socket();
    if (!sock.ok) return std::move(sock.error);
    hal::UdpSocket& s = *sock.value();
    std::string error;
    if (!s.send_to(device.address, kGoveeCommandPort, bytes_of(govee_status_message()), error))
        return Error(error_kind::io_error, "send to " + device.address + ": " + error);
    const std::uint64_t deadline =
        host_.monotonic_ns() + static_cast<std::uint64_t>(std::max(timeout_ms, 0)) * 1000000;
    for (;;) {
        const std::uint64_t now = host_.monotonic_ns();
        if (now >= deadline)
            return Error(error_kind::expired, device.address + " did not answer a status query (is LAN Control on?)");
        auto got = s.receive(4096, wait_ms(now, deadline));
        if (!got.ok) {
            if (got.error.kind == error_kind::busy) continue;
            return std::move(got.error);
        }
        if (got.value().from != device.address) continue;
        auto state = read_status_reply(got.value().data);
        if (state.ok) return state;
    }
}

}  // namespace ovex::net::home
