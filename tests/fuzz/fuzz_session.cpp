// Session datagrams and the frames inside sealed ones, from an unknown peer.
// The first byte picks the road: a raw datagram to a machine waiting for a
// hello, a raw datagram to a connected session, or a plaintext sealed with
// the right key so that every frame handler is reached.
#include <cstddef>
#include <cstdint>

#include "../vistarune/session/session_fixture.h"

using namespace session_test;

namespace {

Pair* connected_pair() {
    auto* p = new Pair(0, true);
    p->connect();
    p->machine->admitted = true;
    p->viewer_sink.out.clear();
    p->machine_sink.out.clear();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t road = data[0] % 3;
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (road == 0) {
        Pair p(0, true);
        p.machine->on_datagram(rest, {path_kind::direct, p.viewer_at});
        p.machine->on_datagram(rest, {path_kind::direct, p.relay_at});
        p.machine->on_datagram(rest, {path_kind::relay_tcp, {}});
        p.machine->turn();
        return 0;
    }
    // A fresh connected pair per input keeps runs independent; making one is
    // a handshake, cheap beside the sanitizers.
    std::unique_ptr<Pair> p(connected_pair());
    if (road == 1) {
        p->viewer->on_datagram(rest, {path_kind::direct, p->machine_at});
    } else {
        // Plaintexts no larger than a packet holds, as the peer would seal them.
        const size_t n = std::min(rest.size(), session_limits::kPlaintext);
        const int back = p->machine->find_or_add_path({path_kind::direct, p->viewer_at});
        p->machine->send_packet(p->machine->ref_for_test(back), rest.first(n));
        p->pump();
    }
    p->clock += 5000;
    p->turn();
    p->clock += 100000;
    p->turn();
    return 0;
}
