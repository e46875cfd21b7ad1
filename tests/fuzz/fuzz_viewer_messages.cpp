// Drives the viewer's handling of what a machine sends (control letters,
// pointer datagrams, frames) with arbitrary bytes: no crash, no undefined
// behaviour, and only what fits the limits is kept.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "vistarune/codec/screen_codec.h"
#include "vistarune/host/messages.h"
#include "vistarune/viewer/viewer_impl.h"

namespace {

using namespace ovex::vistarune;

// Lives across inputs, so the viewer and decoder carry state from one message into the next.
struct World {
    std::unique_ptr<Viewer::Impl> impl;
    std::shared_ptr<Session> session;
    ScreenDecoder decoder{1};

    World() {
        Store store(std::string("/nonexistent-fuzz-folder"));
        store.identity = Identity::generate();
        impl = std::make_unique<Viewer::Impl>(store, Viewer::Ask{}, ViewerParts{});
        // Has to come after impl is built, since the session takes its identity from there.
        fresh_session();
    }
    void fresh_session() {
        SessionSetup s;
        s.viewer = true;
        s.identity = impl->identity;
        auto udp = Udp::open(0);
        if (!udp.ok) std::abort();
        s.udp = std::move(*udp);
        const uint8_t lo[4] = {127, 0, 0, 1};
        s.peer_addresses = {UdpAddress::from_ipv4(lo, 9)};
        // World and impl must share this one session, because handle() is passed the former while
        // impl holds the latter.
        session = std::make_shared<Session>(std::move(s));
        impl->session = session;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2) return 0;
    SessionMessage m;
    // The first byte is split into flags and the rest is the message: 0x82 means unreliable on
    // lane 2.
    m.unreliable = data[0] & 0x80;
    m.channel = 1;
    m.lane = data[0] & 3;
    m.bytes.assign(data + 1, data + size);
    bool admitted = false, refused = false;
    std::string reason;
    // Only the session is replaced after a failure or refusal. Cursor, clipboard, monitors and
    // decoder stay as they were, so the limits below are checked on accumulated state, after
    // failed messages too.
    if (!w.impl->handle(w.session, w.decoder, m, admitted, refused, reason) || refused) w.fresh_session();
    const CursorShape c = w.impl->cursor;
    if (c.width > kMaxCursorSide || c.height > kMaxCursorSide) std::abort();
    if (w.impl->clip_text.size() > kMaxClipboardBytes || w.impl->clip_image.size() > kMaxClipboardBytes) std::abort();
    // A kept image is either empty or at least the minimum size.
    if (!w.impl->clip_image.empty() && w.impl->clip_image.size() < kMinClipboardImage) std::abort();
    if (w.impl->monitors.size() > 255) std::abort();
    return 0;
}
