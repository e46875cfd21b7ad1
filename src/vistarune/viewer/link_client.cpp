/*
 * Connects to a machine through its relay and runs a link over the session, returning 0 on success
 * or 1 with a text in error. The order is fixed: look up the machine, dial, wait for the
 * connection, send the admission message, then answer control messages in a loop. An 'a' reply
 * leads to the request for a link, and a '5' after that hands the session to link_run until it
 * ends.
 */
#include "vistarune/viewer/link_client.h"

#include <memory>

#include "hal/thread.h"
#include "vistarune/host/messages.h"
#include "vistarune/relay/member.h"
#include "vistarune/session/session.h"

namespace ovex::vistarune {

int run_link(const Store& store, Store::Machine machine, const std::string& code, int path, std::string& error) {
    return run_link(store, std::move(machine), code, path, error, {}, standard_handle_ends());
}

int run_link(const Store& store, Store::Machine machine, const std::string& code, int path, std::string& error,
             const ViewerParts& parts, const LinkEnds& ends) {
    start_network();
    // Copied before the lookup is handed machine, so the message further down shows the name the
    // caller gave.
    const std::string given_name = machine.name;
    if (std::string e = lookup_number_at_relay(machine, parts); !e.empty()) {
        error = viewer_error_text(e);
        return 1;
    }
    auto setup = parts.dial ? parts.dial(machine.relay, store.identity, machine.id)
                            : connect_via_relay(machine.relay, store.identity, machine.id);
    if (!setup.ok) {
        error = viewer_error_text(setup.error.message);
        return 1;
    }
    // A path outside 1..3 becomes 0.
    setup->path_only = (path >= 1 && path <= 3) ? uint32_t(path) : 0;
    Session session(std::move(*setup));
    while (!session.connected() && !session.ended()) hal::sleep_ms(2);
    if (!session.connected()) {
        error = viewer_error_text(session.close_reason());
        return 1;
    }
    session.send(lane::control, admission_message(session, store.identity, store.name, code, 1, 1));

    // Set once the link has been requested: a second 'a' is then ignored, and a '5' that comes
    // earlier does not start the link.
    bool asked = false;
    SessionMessage m;
    for (;;) {
        // Nothing received is no failure by itself; the loop gives up when the session has ended.
        if (!session.receive(200, m)) {
            if (session.ended()) {
                error = viewer_error_text(session.close_reason());
                return 1;
            }
            continue;
        }
        if (m.unreliable || m.lane != lane::control || m.bytes.empty()) continue;
        ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
        switch (m.bytes[0]) {
        case 'n': {
            const std::string why = r.get_string();
            session.close("refused");
            error = viewer_error_text(why);
            return 1;
        }
        case 'a': {
            if (asked) break;
            // Read and dropped: the fields have no names, so these must be passed to reach the
            // monitors and the link flag after them.
            r.get_string();
            r.get_string();
            r.get_u8();
            r.get_u8();
            read_monitor_list(r);
            // A machine too old to make links ends its answer at the monitors.
            const bool can_link = r.remaining() > 0 && r.get_u8() != 0 && r.ok();
            if (!can_link) {
                session.close("the viewer left");
                error = given_name + " has an older Vistarune, with no SSH in it: update it there";
                return 1;
            }
            const uint8_t open[2] = {'5', 1};
            session.send(lane::control, open);
            asked = true;
            break;
        }
        case '8': {
            // The machine's refusal texts are already meant for the user.
            error = r.get_string();
            session.close("the viewer left");
            return 1;
        }
        case '5': {
            if (!asked) break;
            // An empty reason means the link ended normally.
            const std::string reason = link_run(session, ends);
            session.close("the viewer left");
            if (reason.empty()) return 0;
            error = viewer_error_text(reason);
            return 1;
        }
        default:
            break;
        }
    }
}

}  // namespace ovex::vistarune
