// Drives the host's control-lane handling with arbitrary messages from an
// admitted viewer (and the readers of the admission request, monitor lists
// and pointer shapes): no crash, no undefined behaviour, and the viewer's
// choices stay within what the host accepts.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "vistarune/desktop/mem_desktop.h"
#include "vistarune/host/host_impl.h"
#include "vistarune/host/messages.h"

namespace {

using namespace ovex::vistarune;

struct World {
    std::shared_ptr<Host::Impl> impl;
    std::shared_ptr<Host::Impl::Guest> guest;
    int runs = 0;

    World() {
        HostParts parts;
        parts.join_relay = false;
        parts.open_desktop = [](std::string&, std::string*) -> std::unique_ptr<Desktop> {
            return std::make_unique<MemDesktop>(std::vector<Monitor>{{"a", -640, 0, 640, 480, false, 1.0},
                                                                     {"b", 0, 0, 800, 600, true, 1.0}});
        };
        parts.open_shell = [](int32_t, int32_t, std::string& e) -> std::unique_ptr<Shell> {
            e = "no command line here";
            return nullptr;
        };
        impl = std::make_shared<Host::Impl>(Store(std::string("/nonexistent-fuzz-folder")), nullptr, std::move(parts));
        impl->open_desktop();
        fresh_guest();
    }
    // A guest whose session leads nowhere: what the host sends only queues.
    void fresh_guest() {
        impl->guests.clear();
        SessionSetup s;
        s.identity = impl->store.identity;
        auto udp = Udp::open(0);
        if (!udp.ok) std::abort();
        s.udp = std::move(*udp);
        const uint8_t lo[4] = {127, 0, 0, 1};
        s.peer_addresses = {UdpAddress::from_ipv4(lo, 9)};
        guest = std::make_shared<Host::Impl::Guest>();
        guest->session = std::make_unique<Session>(std::move(s));
        guest->admitted = true;
        impl->guests.push_back(guest);
        impl->control = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (++w.runs % 2000 == 0) w.fresh_guest();
    {
        ByteReader r(data, size);
        auto a = read_admission(r);
        if (a && a->name.size() > kMaxGuestName) std::abort();
        ByteReader m(data, size);
        if (read_monitor_list(m).size() > 255) std::abort();
        ByteReader p(data, size);
        auto shape = read_pointer_shape(p);
        if (shape && (shape->width > kMaxCursorSide || shape->height > kMaxCursorSide ||
                      shape->pixels.size() != size_t(shape->width) * size_t(shape->height)))
            std::abort();
    }
    // Several messages per input: a length byte before each.
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        ++at;
        if (n > 0) {
            ByteReader r(data + at + 1, n - 1);
            w.impl->handle_input(*w.guest, data[at], r);
        }
        at += n;
    }
    Host::Impl::View v;
    if (w.guest->monitor != 255 && (w.guest->monitor < 0 || w.guest->monitor >= 2)) std::abort();
    if (w.guest->quality < 0 || w.guest->quality > 2) std::abort();
    if (!w.impl->view(w.guest->monitor, v)) std::abort();
    return 0;
}
