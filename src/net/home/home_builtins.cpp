#include "net/home/home_builtins.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "net/home/govee.h"
#include "net/home/kasa.h"
#include "net/home/sweep.h"

namespace ovex::net::home {

using namespace userland::velth;

namespace {

bool want_string_as(const std::vector<Value>& args, std::size_t i, const char* builtin, const char* what,
                    std::string& err) {
    if (args[i].tag == ValueTag::String) return true;
    err = std::string(builtin) + "() wants " + what + " as a string, got a " + type_name(args[i].tag);
    return false;
}

// Only an int is a whole number: a real holding 3.0 is refused like 3.5.
bool want_whole_number_as(const std::vector<Value>& args, std::size_t i, const char* builtin, const char* what,
                          std::string& err) {
    if (args[i].tag == ValueTag::Int) return true;
    err = std::string(builtin) + "() wants " + what + " as a whole number, got a " + type_name(args[i].tag);
    return false;
}

int clamped(std::int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi)); }

Value map_of(std::vector<std::pair<const char*, Value>> entries) {
    auto map = new_map();
    for (auto& [key, value] : entries) map->set(key, std::move(value));
    return make_map_value(std::move(map));
}

Value fail(std::string& err, const char* builtin, const Error& e) {
    err = std::string(builtin) + "(): " + e.to_text();
    return make_nil();
}

Value strings(const std::vector<std::string>& texts) {
    std::vector<Value> items;
    items.reserve(texts.size());
    for (const auto& t : texts) items.push_back(make_string(t));
    return make_list(std::move(items));
}

Value bi_lan_interfaces(Vm&, std::vector<Value>&, std::string& err) {
    auto nics = hal::platform_host().network_interfaces();
    if (!nics.ok) return fail(err, "lan_interfaces", nics.error);
    std::vector<Value> out;
    for (const hal::NetworkInterface& n : nics.value()) {
        if (!n.up || n.loopback || n.address.empty() || n.prefix == 0) continue;
        out.push_back(map_of({{"name", make_string(n.name)},
                              {"address", make_string(n.address)},
                              {"prefix", make_int(n.prefix)},
                              {"mac", make_string(n.mac)},
                              {"speed", make_int(static_cast<std::int64_t>(
                                            std::min<std::uint64_t>(n.speed, std::numeric_limits<std::int64_t>::max())))}}));
    }
    return make_list(std::move(out));
}

Value host_value(const SweepHost& h) {
    return map_of({{"address", make_string(h.address)},
                   {"mac", make_string(h.mac)},
                   {"vendor", make_string(h.vendor)},
                   {"brand_hint", make_string(h.brand_hint)},
                   {"hostname", make_string(h.hostname)},
                   {"services", strings(h.services)},
                   {"ssdp_server", make_string(h.ssdp_server)},
                   {"ssdp_location", make_string(h.ssdp_location)},
                   {"govee_model", make_string(h.govee_model)},
                   {"govee_id", make_string(h.govee_id)}});
}

Value bi_lan_sweep(Vm&, std::vector<Value>& args, std::string& err) {
    constexpr const char* kName = "lan_sweep";
    if (!want_string_as(args, 0, kName, "the interface name", err)) return make_nil();
    int window = 3000;
    if (args.size() > 1) {
        if (!want_whole_number_as(args, 1, kName, "the window in milliseconds", err)) return make_nil();
        window = clamped(args[1].as_int(), kSweepMinWindowMs, kSweepMaxWindowMs);
    }
    hal::PlatformHost& host = hal::platform_host();
    auto nics = host.network_interfaces();
    if (!nics.ok) return fail(err, kName, nics.error);
    const std::string& name = args[0].as_string();
    const hal::NetworkInterface* chosen = nullptr;
    for (const auto& n : nics.value())
        if (n.name == name) chosen = &n;  // the last of several with one name
    if (!chosen) {
        err = "lan_sweep(): no interface called '" + name + "' (lan_interfaces() lists them)";
        return make_nil();
    }
    auto swept = lan_sweep(host, *chosen, window);
    if (!swept.ok) return fail(err, kName, swept.error);
    const SweepResult& r = swept.value();
    std::vector<Value> hosts;
    hosts.reserve(r.hosts.size());
    for (const SweepHost& h : r.hosts) hosts.push_back(host_value(h));
    return map_of({{"interface", make_string(r.interface_name)},
                   {"address", make_string(r.address)},
                   {"prefix", make_int(r.prefix)},
                   {"probed", make_int(r.probed)},
                   {"hosts", make_list(std::move(hosts))},
                   {"notes", strings(r.notes)}});
}

HomeDevice device_at(const Value& address) {
    HomeDevice d;
    d.address = address.as_string();
    return d;
}

Value sent(Error e, const char* builtin, std::string& err) {
    if (e.kind != error_kind::ok) return fail(err, builtin, e);
    return make_bool(true);
}

Value bi_govee_power(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_as(args, 0, "govee_power", "the address", err)) return make_nil();
    GoveeLan lan(hal::platform_host());
    return sent(lan.set_power(device_at(args[0]), truthy(args[1])), "govee_power", err);
}

Value bi_govee_brightness(Vm&, std::vector<Value>& args, std::string& err) {
    constexpr const char* kName = "govee_brightness";
    if (!want_string_as(args, 0, kName, "the address", err)) return make_nil();
    if (!want_whole_number_as(args, 1, kName, "the percent", err)) return make_nil();
    // Saturating keeps a huge percent out of range rather than wrapping into it.
    const int percent = clamped(args[1].as_int(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    GoveeLan lan(hal::platform_host());
    return sent(lan.set_brightness(device_at(args[0]), percent), kName, err);
}

Value bi_govee_color(Vm&, std::vector<Value>& args, std::string& err) {
    constexpr const char* kName = "govee_color";
    if (!want_string_as(args, 0, kName, "the address", err)) return make_nil();
    std::uint8_t rgb[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!want_whole_number_as(args, i + 1, kName, "each of r, g, b", err)) return make_nil();
        const std::int64_t v = args[i + 1].as_int();
        if (v < 0 || v > 255) {
            err = "govee_color(): r, g and b are 0..255";
            return make_nil();
        }
        rgb[i] = static_cast<std::uint8_t>(v);
    }
    GoveeLan lan(hal::platform_host());
    return sent(lan.set_color(device_at(args[0]), rgb[0], rgb[1], rgb[2]), kName, err);
}

Value bi_govee_state(Vm&, std::vector<Value>& args, std::string& err) {
    constexpr const char* kName = "govee_state";
    if (!want_string_as(args, 0, kName, "the address", err)) return make_nil();
    int timeout = 2000;
    if (args.size() > 1) {
        if (!want_whole_number_as(args, 1, kName, "the timeout in milliseconds", err)) return make_nil();
        timeout = clamped(args[1].as_int(), 100, 30000);
    }
    GoveeLan lan(hal::platform_host());
    auto state = lan.status(device_at(args[0]), timeout);
    if (!state.ok) return fail(err, kName, state.error);
    const LightState& s = state.value();
    return map_of({{"on", make_bool(s.on)},
                   {"brightness", make_int(s.brightness)},
                   {"r", make_int(s.r)},
                   {"g", make_int(s.g)},
                   {"b", make_int(s.b)},
                   {"kelvin", make_int(s.kelvin)}});
}

Value bi_kasa_request(Vm&, std::vector<Value>& args, std::string& err) {
    constexpr const char* kName = "kasa_request";
    if (!want_string_as(args, 0, kName, "the address", err)) return make_nil();
    if (!want_string_as(args, 1, kName, "the JSON request", err)) return make_nil();
    int timeout = 2000;
    if (args.size() > 2) {
        if (!want_whole_number_as(args, 2, kName, "the timeout in milliseconds", err)) return make_nil();
        timeout = clamped(args[2].as_int(), 100, 30000);
    }
    auto answer = kasa_exchange(args[0].as_string(), args[1].as_string(), timeout);
    if (!answer.ok) return fail(err, kName, answer.error);
    return make_string(std::move(answer.value()));
}

constexpr BuiltinRow kRows[] = {
    {"lan_interfaces", 0, 0, bi_lan_interfaces},
    {"lan_sweep", 1, 2, bi_lan_sweep},
    {"govee_power", 2, 2, bi_govee_power},
    {"govee_brightness", 2, 2, bi_govee_brightness},
    {"govee_color", 4, 4, bi_govee_color},
    {"govee_state", 1, 2, bi_govee_state},
    {"kasa_request", 2, 3, bi_kasa_request},
};

}  // namespace

VELTH_STARTUP_CODE void register_home_builtins(Vm& vm) {
    register_rows(vm, kRows);
}

}  // namespace ovex::net::home
