// Readers of the SSDP and mDNS answers heard during a LAN sweep, the two
// request messages, and the small IPv4 text helpers the sweep shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::net::home {

struct SsdpAnswer {
    std::string server;
    std::string location;
    std::string st;
};

struct DnsRecord {
    std::uint16_t type = 0;
    std::string name;
    std::string target;   // PTR records only
    std::string address;  // A records with 4 bytes of data only
};

std::string ssdp_search_text();
std::string mdns_services_query();

Result<SsdpAnswer> parse_ssdp_answer(std::string_view datagram);
Result<std::vector<DnsRecord>> parse_dns_message(std::string_view datagram);
// Reads the name at pos; on success pos moves past it (past its first
// pointer when it has one).
bool read_dns_name(std::string_view message, std::size_t& pos, std::string& name);

bool parse_ipv4(std::string_view text, std::uint32_t& out);
std::string ipv4_text(std::uint32_t address);
bool ipv4_less(std::string_view a, std::string_view b);
std::string strip_suffix(const std::string& text, std::string_view suffix);

}  // namespace ovex::net::home
