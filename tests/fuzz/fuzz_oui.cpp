// Reads arbitrary bytes as the IEEE vendor CSV and looks names up in what
// it gave: no crash, every key six bytes, every name trimmed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "net/home/vendors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::net::home;
    std::unique_ptr<char[]> held(new char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>(data[i]);
    const std::string_view text(held.get(), size);
    VendorTable table;
    if (read_oui_text(table, text) != table.size()) std::abort();
    for (const auto& [key, name] : table) {
        if (key.size() != 6) std::abort();
        if (!name.empty() && (name.front() == ' ' || name.back() == ' ' || name.back() == '\r')) std::abort();
        brand_hint_of(name);
    }
    vendor_of(table, text.substr(0, 32));
    return 0;
}
