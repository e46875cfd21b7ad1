// One sweep of an interface's IPv4 subnet: an ARP poke of every address,
// SSDP, mDNS and Govee probes, then the neighbour table and vendor names.
#pragma once

#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::net::home {

struct SweepHost {
    std::string address;
    std::string mac;
    std::string vendor;
    std::string brand_hint;
    std::string hostname;
    std::vector<std::string> services;
    std::string ssdp_server;
    std::string ssdp_location;
    std::string govee_model;
    std::string govee_id;
};

struct SweepResult {
    std::string interface_name;
    std::string address;
    int prefix = 0;
    int probed = 0;
    std::vector<SweepHost> hosts;
    std::vector<std::string> notes;
};

inline constexpr int kSweepMinWindowMs = 500;
inline constexpr int kSweepMaxWindowMs = 30000;

// Fails only when the interface cannot be swept; a probe that cannot run
// becomes a note instead.
Result<SweepResult> lan_sweep(hal::PlatformHost& host, const hal::NetworkInterface& nic, int window_ms);

}  // namespace ovex::net::home
