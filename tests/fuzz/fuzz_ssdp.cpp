// Reads arbitrary datagrams as SSDP answers: no crash, no read outside the
// datagram, and values never carry the white space the reader trims.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "net/home/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::net::home;
    std::unique_ptr<char[]> held(new char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>(data[i]);
    auto answer = parse_ssdp_answer(std::string_view(held.get(), size));
    if (!answer.ok) return 0;
    for (const std::string* v : {&answer.value().server, &answer.value().location, &answer.value().st}) {
        if (v->empty()) continue;
        if (v->front() == ' ' || v->back() == ' ' || v->find("\r\n") != std::string::npos) std::abort();
    }
    return 0;
}
