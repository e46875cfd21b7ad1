// Maker names for MAC addresses from the IEEE MA-L registry's CSV file, and
// short brand hints for the makers of common home devices.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::net::home {

using VendorTable = std::unordered_map<std::string, std::string>;

// Tries the usual places in turn; not-found naming every path tried.
Result<std::size_t> load_vendor_table(VendorTable& table, hal::PlatformHost& host);
Result<std::size_t> read_oui_csv(VendorTable& table, hal::PlatformHost& host, const std::string& path);
// Reads CSV bytes already in memory into the table; gives the entry count.
std::size_t read_oui_text(VendorTable& table, std::string_view text);
std::string vendor_of(const VendorTable& table, std::string_view mac);
std::string brand_hint_of(std::string_view vendor);

}  // namespace ovex::net::home
