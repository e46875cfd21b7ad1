// Reads arbitrary datagrams as Govee replies: no crash, and an accepted scan
// reply always names its device and address.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "net/home/govee.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::net::home;
    std::unique_ptr<char[]> held(new char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>(data[i]);
    const std::string_view d(held.get(), size);
    auto scan = read_scan_reply(d);
    if (scan.ok && (scan.value().id.empty() || scan.value().address.empty() || scan.value().kind != 0)) std::abort();
    read_status_reply(d);
    read_govee_reply(d, "turn");
    return 0;
}
