#include "net/home/sweep.h"

#include <algorithm>
#include <memory>

#include "hal/connection.h"
#include "hal/thread.h"
#include "hal/udp.h"
#include "net/home/discovery.h"
#include "net/home/govee.h"
#include "net/home/vendors.h"

namespace ovex::net::home {

namespace {

constexpr int kPokeThreads = 8;
constexpr int kListenSliceMs = 10;

using SocketPtr = std::unique_ptr<hal::UdpSocket>;

struct Probes {
    SocketPtr arp, ssdp, mdns, govee;
    std::string ssdp_text = ssdp_search_text();
    std::string mdns_query = mdns_services_query();
    std::string govee_scan = govee_scan_message();
};

Error check_interface(const hal::NetworkInterface& nic, std::uint32_t& address) {
    const std::string& n = nic.name;
    if (nic.loopback) return Error(error_kind::invalid, n + " is the loopback interface");
    if (!nic.up) return Error(error_kind::invalid, n + " is not up");
    if (!parse_ipv4(nic.address, address)) return Error(error_kind::invalid, n + " has no IPv4 address");
    if (nic.prefix == 0) return Error(error_kind::unsupported, "this host does not report " + n + "'s netmask");
    if (nic.prefix < 22)
        return Error(error_kind::invalid, n + " is a /" + std::to_string(nic.prefix) +
                                              ": a sweep is limited to /22 (1022 hosts) and smaller");
    if (nic.prefix > 30)
        return Error(error_kind::invalid, n + " is a /" + std::to_string(nic.prefix) + ": no room for other hosts");
    return {};
}

SocketPtr open_probe(const std::string& address, std::uint16_t port, const char* probe,
                     std::vector<std::string>& notes) {
    auto sock = hal::udp_open(address, port);
    if (sock.ok) return std::move(sock.value());
    notes.push_back(std::string(probe) + " not asked: " + sock.error.message);
    return nullptr;
}

void send_one(hal::UdpSocket* sock, const char* group, std::uint16_t port, const std::string& message,
              const char* probe, std::vector<std::string>& notes) {
    if (!sock) return;
    std::string error;
    if (!sock->send_to(group, port, hal::ByteSpan(message), error)) notes.push_back(std::string(probe) + " send: " + error);
}

void send_probes(Probes& p, std::vector<std::string>& notes) {
    send_one(p.ssdp.get(), "239.255.255.250", 1900, p.ssdp_text, "SSDP", notes);
    send_one(p.mdns.get(), "224.0.0.251", 5353, p.mdns_query, "mDNS", notes);
    send_one(p.govee.get(), kGoveeScanGroup, kGoveeScanPort, p.govee_scan, "Govee", notes);
}

SweepHost& host_for(std::vector<SweepHost>& hosts, const std::string& address) {
    for (SweepHost& h : hosts)
        if (h.address == address) return h;
    hosts.push_back(SweepHost{});
    hosts.back().address = address;
    return hosts.back();
}

void add_service(SweepHost& h, std::string service) {
    if (service.empty() || std::find(h.services.begin(), h.services.end(), service) != h.services.end()) return;
    h.services.push_back(std::move(service));
}

// Empty datagrams to the discard port make the system resolve every
// address, which fills the neighbour table.
std::vector<hal::Thread> start_poke(const std::string& bind, std::shared_ptr<const std::vector<std::uint32_t>> range) {
    std::vector<hal::Thread> threads;
    for (int k = 0; k < kPokeThreads; ++k) {
        threads.emplace_back([bind, range, k] {
            auto sock = hal::udp_open(bind, 0);
            if (!sock.ok) return;
            std::string ignored;
            for (std::size_t i = static_cast<std::size_t>(k); i < range->size(); i += kPokeThreads)
                sock.value()->send_to(ipv4_text((*range)[i]), 9, hal::ByteSpan(), ignored);
        });
    }
    return threads;
}

void listen_ssdp(hal::UdpSocket* sock, std::vector<SweepHost>& hosts) {
    if (!sock) return;
    auto got = sock->receive(4096, kListenSliceMs);
    if (!got.ok) return;
    auto answer = parse_ssdp_answer(got.value().data);
    if (!answer.ok) return;
    SweepHost& h = host_for(hosts, got.value().from);
    if (h.ssdp_server.empty()) h.ssdp_server = answer.value().server;
    if (h.ssdp_location.empty()) h.ssdp_location = answer.value().location;
}

void listen_mdns(hal::UdpSocket* sock, std::vector<SweepHost>& hosts) {
    if (!sock) return;
    auto got = sock->receive(9000, kListenSliceMs);
    if (!got.ok) return;
    auto records = parse_dns_message(got.value().data);
    if (!records.ok) return;
    const std::string& from = got.value().from;
    SweepHost& h = host_for(hosts, from);
    for (const DnsRecord& r : records.value()) {
        if (r.type == 12) add_service(h, strip_suffix(r.target, ".local"));
        else if (r.type == 1 && r.address == from && h.hostname.empty()) h.hostname = strip_suffix(r.name, ".local");
    }
}

void listen_govee(hal::UdpSocket* sock, std::vector<SweepHost>& hosts) {
    if (!sock) return;
    auto got = sock->receive(4096, kListenSliceMs);
    if (!got.ok) return;
    auto device = read_scan_reply(got.value().data);
    if (!device.ok) return;
    SweepHost& h = host_for(hosts, device.value().address);
    h.govee_model = device.value().model;
    h.govee_id = device.value().id;
}

bool locally_administered(const std::string& mac) {
    if (mac.size() < 2) return false;
    const char c = static_cast<char>(mac[1] >= 'A' && mac[1] <= 'Z' ? mac[1] - 'A' + 'a' : mac[1]);
    return c == '2' || c == '6' || c == 'a' || c == 'e';
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

Result<SweepResult> lan_sweep(hal::PlatformHost& host, const hal::NetworkInterface& nic, int window_ms) {
    std::uint32_t own = 0;
    if (Error e = check_interface(nic, own); e.kind != error_kind::ok) return e;

    SweepResult result;
    result.interface_name = nic.name;
    result.address = nic.address;
    result.prefix = nic.prefix;
    std::vector<std::string>& notes = result.notes;

    Probes p;
    p.arp = open_probe(nic.address, 0, "ARP poke", notes);
    p.ssdp = open_probe(nic.address, 0, "SSDP", notes);
    p.mdns = open_probe(nic.address, 0, "mDNS", notes);
    p.govee = open_probe(nic.address, kGoveeReplyPort, "Govee", notes);

    const std::uint32_t mask = ~std::uint32_t(0) << (32 - nic.prefix);
    const std::uint32_t network = own & mask;
    const std::uint32_t broadcast = network | ~mask;
    std::vector<hal::Thread> poke;
    if (p.arp) {
        auto range = std::make_shared<std::vector<std::uint32_t>>();
        range->reserve(broadcast - network);
        for (std::uint32_t a = network + 1; a < broadcast; ++a)
            if (a != own) range->push_back(a);
        result.probed = static_cast<int>(range->size());
        poke = start_poke(nic.address, std::move(range));
    }

    send_probes(p, notes);
    const std::uint64_t window = static_cast<std::uint64_t>(std::max(window_ms, kSweepMinWindowMs)) * 1000000;
    const std::uint64_t start = host.monotonic_ns();
    const std::uint64_t deadline = start + window;
    bool resent = false;
    std::vector<SweepHost>& hosts = result.hosts;
    for (;;) {
        const std::uint64_t now = host.monotonic_ns();
        if (now >= deadline) break;
        if (!resent && now > start + window / 2) {
            send_probes(p, notes);
            resent = true;
        }
        listen_ssdp(p.ssdp.get(), hosts);
        listen_mdns(p.mdns.get(), hosts);
        listen_govee(p.govee.get(), hosts);
        if (!p.ssdp && !p.mdns && !p.govee) hal::pause_ms(kListenSliceMs);
    }
    for (hal::Thread& t : poke) t.join();

    auto neighbours = host.neighbours();
    if (!neighbours.ok) {
        notes.push_back("no MAC addresses: " + neighbours.error.message);
    } else {
        for (const hal::Neighbour& n : neighbours.value())
            if (n.interface == nic.name) host_for(hosts, n.address).mac = lower(n.mac);
    }
    VendorTable table;
    if (auto loaded = load_vendor_table(table, host); !loaded.ok) {
        notes.push_back("no vendor names: " + loaded.error.message);
        table.clear();
    }
    for (SweepHost& h : hosts) {
        if (!h.mac.empty()) {
            h.vendor = locally_administered(h.mac) ? "private (randomised) address" : vendor_of(table, h.mac);
            h.brand_hint = brand_hint_of(h.vendor);
        }
        if (h.brand_hint.empty() && !h.govee_model.empty()) h.brand_hint = "Govee";
    }

    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const SweepHost& a, const SweepHost& b) { return ipv4_less(a.address, b.address); });
    const std::string broadcast_text = ipv4_text(broadcast);
    std::erase_if(hosts, [&](const SweepHost& h) { return h.address == nic.address || h.address == broadcast_text; });
    return result;
}

}  // namespace ovex::net::home
