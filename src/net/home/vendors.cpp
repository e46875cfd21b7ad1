#include "net/home/vendors.h"

#include <vector>

#include "hal/system_data.h"

namespace ovex::net::home {

namespace {

struct Hint {
    const char* needle;
    const char* hint;
};

// Searched in order: the first needle found in the lower-cased name wins.
constexpr Hint kHints[] = {
    {"tp-link", "TP-Link (Tapo or Kasa)"},
    {"govee", "Govee"},
    {"espressif", "Espressif chip (Shelly, Tasmota, WiZ, Yeelight and many more)"},
    {"signify", "Philips Hue"},
    {"philips lighting", "Philips Hue"},
    {"lifx", "LIFX"},
    {"lifi labs", "LIFX"},
    {"nanoleaf", "Nanoleaf"},
    {"allterco", "Shelly"},
    {"shelly", "Shelly"},
    {"yeelink", "Yeelight"},
    {"xiaomi", "Xiaomi"},
    {"sonoff", "Sonoff"},
    {"itead", "Sonoff"},
    {"meross", "Meross"},
    {"chengdu meross", "Meross"},
    {"wiz", "WiZ"},
    {"amazon", "Amazon (Echo, Ring, Fire)"},
    {"google", "Google (Nest, Chromecast)"},
    {"sonos", "Sonos"},
    {"roku", "Roku"},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string organisation_field(std::string_view rest) {
    std::string field;
    if (!rest.empty() && rest.front() == '"') {
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] != '"') {
                field += rest[i];
            } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                break;
            }
        }
    } else {
        field = rest.substr(0, rest.find(','));
    }
    return std::string(trim(field));
}

}  // namespace

std::size_t read_oui_text(VendorTable& table, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 13 || line.substr(0, 5) != "MA-L," || line[11] != ',') continue;
        table[std::string(line.substr(5, 6))] = organisation_field(line.substr(12));
    }
    return table.size();
}

Result<std::size_t> read_oui_csv(VendorTable& table, hal::PlatformHost& host, const std::string& path) {
    auto bytes = host.read_file(path);
    if (!bytes.ok) return std::move(bytes.error);
    const auto& b = bytes.value();
    return read_oui_text(table, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<std::size_t> load_vendor_table(VendorTable& table, hal::PlatformHost& host) {
    std::vector<std::string> candidates;
    if (std::string env = host.get_env("OVEX_OUI_CSV"); !env.empty()) candidates.push_back(env);
    candidates.insert(candidates.end(), {"oui.csv", "data/oui.csv"});
    for (std::string& path : hal::system_vendor_tables()) candidates.push_back(std::move(path));
    if (std::string data = host.get_env("ProgramData"); !data.empty()) candidates.push_back(data + "/ovex/oui.csv");
    candidates.push_back("C:/ProgramData/ovex/oui.csv");
    std::string tried;
    for (const auto& path : candidates) {
        auto count = read_oui_csv(table, host, path);
        if (count.ok && count.value() > 0) return count.value();
        if (!tried.empty()) tried += ", ";
        tried += path;
    }
    return Error(error_kind::not_found, "no IEEE vendor table at " + tried);
}

std::string vendor_of(const VendorTable& table, std::string_view mac) {
    std::string key;
    for (char c : mac) {
        if (c == ':' || c == '-') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        key += c;
        if (key.size() == 6) break;
    }
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

std::string brand_hint_of(std::string_view vendor) {
    std::string lower(vendor);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Hint& h : kHints)
        if (lower.find(h.needle) != std::string::npos) return h.hint;
    return {};
}

}  // namespace ovex::net::home
