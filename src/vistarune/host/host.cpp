// The host object, its guests' arrival and admission, and the guest part of
// each desk turn.
#include <algorithm>

#include "hal/settings_folder.h"
#include "vistarune/host/host_impl.h"
#include "vistarune/host/messages.h"
#include "vistarune/shell/link.h"
#include "vistarune/sound/sound_path.h"

namespace ovex::vistarune {

void Host::Impl::Guest::send_text(char letter, std::string_view text) {
    auto m = text_message(letter, text);
    session->send(lane::control, m);
}

Host::Impl::Impl(Store s, std::function<void(const std::string&)> n, HostParts p)
    : store(std::move(s)), note_fn(std::move(n)), parts(std::move(p)) {
    if (!parts.open_desktop) parts.open_desktop = [](std::string& e, std::string* hint) { return make_desktop(e, hint); };
    if (!parts.clock) parts.clock = [] { return monotonic_us(); };
    if (!parts.open_shell) parts.open_shell = [](int32_t c, int32_t r, std::string& e) { return make_shell(c, r, e); };
}

Host::Host(Store store, std::function<void(const std::string&)> note) : Host(std::move(store), std::move(note), {}) {}

Host::Host(Store store, std::function<void(const std::string&)> note, HostParts parts) {
    start_network();
    impl_ = std::make_shared<Impl>(std::move(store), std::move(note), std::move(parts));
    Impl* raw = impl_.get();
    impl_->desk_thread = hal::Thread([raw] { raw->run_desk(); });
    impl_->sound_thread = hal::Thread([raw] { raw->run_sound(); });
    if (impl_->parts.join_relay) {
        std::weak_ptr<Impl> weak = impl_;
        impl_->relay_member = std::make_unique<RelayMember>(impl_->store.relay, impl_->store.identity,
                                                            [weak](SessionSetup setup) {
                                                                if (auto impl = weak.lock()) impl->add_guest(std::move(setup));
                                                            });
    }
}

Host::~Host() {
    if (impl_->stop.exchange(true)) return;
    impl_->relay_member.reset();
    impl_->desk_thread.join();
    impl_->sound_thread.join();
}

HostState Host::state() const {
    HostState s;
    if (impl_->relay_member) {
        s.relay = impl_->relay_member->connected();
        s.trouble = impl_->relay_member->trouble();
    }
    hal::Mutex& lock = impl_->guests_lock;
    lock.lock();
    s.screen = impl_->screen_text;
    for (const auto& g : impl_->guests)
        if (g->admitted) s.viewers.push_back(g->name);
    for (const auto& g : impl_->link_guests) s.viewers.push_back(g->name + " (SSH)");
    s.viewer_controls = impl_->viewer_controls;
    s.shared = impl_->shared_mirror;
    s.shut_out = impl_->shut_out;
    lock.unlock();
    return s;
}

int Host::set_control(int mode) { return impl_->control_request.exchange(std::clamp(mode, 0, 2)); }

void Host::add_guest(SessionSetup setup) { impl_->add_guest(std::move(setup)); }

uint32_t Host::most_frames_allowed() const { return impl_->most_allowed; }

void Host::Impl::wake_desk() {
    waker_lock.lock();
    if (waker) waker();
    waker_lock.unlock();
}

void Host::Impl::add_guest(SessionSetup setup) {
    if (stop) return;
    auto g = std::make_shared<Guest>();
    g->arrived = now();
    g->session = std::make_unique<Session>(std::move(setup));
    std::weak_ptr<Impl> weak = weak_from_this();
    g->session->set_receiver([weak] {
        if (auto impl = weak.lock()) impl->wake_desk();
    });
    guests_lock.lock();
    const bool room = pending.size() + guests.size() + link_guests.size() < kMaxGuests;
    if (room) pending.push_back(g);
    guests_lock.unlock();
    // A guest without room goes with its session, which closes with "closed".
}

bool Host::Impl::admit(Guest& g, ByteReader& r) {
    auto request = read_admission(r);
    if (!request) return false;
    if (!admission_signed(*request, g.session->hello_data())) {
        g.send_text('n', "that key did not sign");
        return false;
    }

    // Another process may have changed the settings since this host started.
    Store fresh(store.folder);
    std::string err;
    if (!fresh.load(err) || fresh.identity.public_key != store.identity.public_key) {
        note("settings: " + err);
    } else {
        store = std::move(fresh);
    }

    g.id = machine_id(request->public_key);
    g.name = blank_controls(request->name);
    g.link = request->link;

    const bool trusted =
        std::any_of(store.trusted.begin(), store.trusted.end(), [&](const Store::Trusted& t) { return t.id == g.id; });
    if (!trusted) {
        const uint64_t t = now();
        if (t < lockout_until) {
            // The wait as it is, in whole minutes rounded up: a viewer tells
            // its user when to try again.
            const uint64_t minutes = (lockout_until - t + 59999999) / 60000000;
            g.send_text('n', minutes <= 1 ? std::string("too many wrong codes; wait a minute")
                                          : "too many wrong codes; wait " + std::to_string(minutes) + " minutes");
            return false;
        }
        if (request->secret.empty()) {
            g.send_text('n', "code");
            return false;
        }
        bool lasting = false;
        if (!store.accepts(request->secret, &lasting)) {
            ++wrong_count;
            if (wrong_count >= 5) lockout_until = t + uint64_t(std::min(wrong_count - 4, 60)) * 60000000ull;
            note("refused " + g.name + " (" + format_machine_id(g.id) + "): wrong password");
            g.send_text('n', "wrong code");
            return false;
        }
        wrong_count = 0;
        if (request->remember && lasting) {
            store.trusted.push_back({g.id, g.name});
            Store saved(store.folder);
            if (!saved.load_to_change(err)) {
                note(err);
            } else {
                // Added to what the file holds now: a trust given or taken
                // away meanwhile elsewhere stays as it was made.
                bool known = false;
                for (const auto& t : saved.trusted) known = known || t.id == g.id;
                if (!known) saved.trusted.push_back({g.id, g.name});
                if (!saved.save(err)) note(err);
            }
        }
    }

    if (!g.link) {
        if (!desktop) open_desktop();
        bool other = false;
        for (const auto& o : guests)
            if (o.get() != &g && o->admitted && !o->link) other = true;
        if (!other) {
            control = true;
            shared = false;
            viewer_controls = true;
            shared_mirror = false;
        }
    }
    g.session->mark_admitted();
    g.admitted = true;

    ByteWriter w;
    w.put_u8('a');
    w.put_string(store.name);
    w.put_string(hal::settings_os_name());
    w.put_u8(store.view_only ? 1 : 0);
    w.put_u8(static_cast<uint8_t>(g.monitor));
    put_monitors(w, monitors);
    w.put_u8(1);
    g.send(w.bytes());

    if (!g.link) {
        if (cursor_known) send_pointer(g);
        if (!desktop) g.send_text('e', desktop_error);
        send_control(g);
        g.files = std::make_unique<FileTransfer>(downloads_folder(), g.id, receiving_journal(store.folder));
        note(g.name + " connected (" + g.session->stats().path + ")");
    }
    return true;
}

void Host::Impl::guest_leaves(const GuestPtr& g) {
    if (desktop && g->admitted) desktop->release_all();
    if (g->admitted) note(g->name + " left: " + g->session->close_reason());
    g->lock.lock();
    g->stop = true;
    g->wake.notify_all();
    g->lock.unlock();
    if (g->thread.joinable()) g->thread.join();
    g->session->close("closed");
    guests_lock.lock();
    guests.erase(std::remove(guests.begin(), guests.end(), g), guests.end());
    guests_lock.unlock();
}

// One guest's messages of this turn. Sets removed when the guest is no
// longer at `index` of the screen list.
void Host::Impl::read_guest(const GuestPtr& g, size_t& index, bool& removed) {
    removed = false;
    if (g->session->ended() || (!g->admitted && now() - g->arrived > kAdmissionWindowUs)) {
        guest_leaves(g);
        removed = true;
        return;
    }
    SessionMessage m;
    for (int n = 0; n < 500 && g->session->receive(0, m); ++n) {
        if (m.unreliable) {
            if (m.channel == kPointerChannel && g->admitted) pointer_move(*g, m.bytes);
            continue;
        }
        if (m.lane == lane::files) {
            if (g->admitted && g->files && !store.view_only) {
                const std::string text = g->files->receive_files(*g->session, m.bytes, true);
                if (!text.empty()) note(g->name + ": " + text);
            }
            continue;
        }
        if (m.lane != lane::control || m.bytes.empty()) continue;
        ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
        const uint8_t letter = m.bytes[0];
        if (g->admitted) {
            handle_input(*g, letter, r);
            continue;
        }
        if (letter != 'A') {
            guest_leaves(g);
            removed = true;
            return;
        }
        if (admit(*g, r)) {
            if (g->link) {
                const int port = store.view_only ? -1 : store.ssh_port;
                const std::string machine_name = store.name;
                Impl* self = this;
                g->thread = hal::Thread([self, g, port, machine_name] {
                    serve_link(*g->session, port, g->name, machine_name, [self](const std::string& n) { self->note(n); });
                    g->stop = true;
                });
                guests_lock.lock();
                guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(index));
                link_guests.push_back(g);
                guests_lock.unlock();
                removed = true;
                return;
            }
            Impl* self = this;
            g->thread = hal::Thread([self, g] { self->run_frames(g); });
            continue;
        }
        // The refusal must reach the viewer before a session that ends here
        // closes (one 20 ms nap lost it on a busy machine): wait for the
        // peer's acknowledgement, within half a second so a silent viewer
        // cannot hold the host.
        for (int waited = 0; waited < 500 && !g->session->all_acknowledged(); waited += 10) hal::sleep_ms(10);
        g->arrived = now() - (kAdmissionWindowUs - 500000);
        if (g->id.empty()) {
            guest_leaves(g);
            removed = true;
        }
        return;
    }
}

void Host::Impl::run_desk() {
    while (!stop) {
        guests_lock.lock();
        for (auto& g : pending) guests.push_back(std::move(g));
        pending.clear();
        guests_lock.unlock();

        for (size_t i = 0; i < link_guests.size();) {
            const GuestPtr g = link_guests[i];
            // The link thread sets stop when it returns; the link gives its own notes.
            if (g->stop) {
                if (g->thread.joinable()) g->thread.join();
                g->session->close("closed");
                guests_lock.lock();
                link_guests.erase(link_guests.begin() + static_cast<std::ptrdiff_t>(i));
                guests_lock.unlock();
            } else {
                ++i;
            }
        }

        bool any_admitted = false;
        files_moving = false;
        for (size_t i = 0; i < guests.size();) {
            const GuestPtr g = guests[i];
            bool removed = false;
            read_guest(g, i, removed);
            if (removed) continue;
            if (!g->stop && g->admitted) {
                any_admitted = true;
                if (g->files && g->files->send_file(*g->session)) files_moving = true;
                pump_console(*g);
            }
            ++i;
        }
        screen_turn(any_admitted);
    }
    end_all();
}

void Host::Impl::run_sound() {
    SoundPacker packer;
    bool noted = false;
    while (!stop) {
        std::vector<GuestPtr> listeners;
        guests_lock.lock();
        for (const auto& g : guests)
            if (g->admitted && g->wants_sound && !g->stop && !g->link) listeners.push_back(g);
        guests_lock.unlock();
        if (listeners.empty()) {
            hal::sleep_ms(100);
            packer.reset_fill();
            continue;
        }
        std::string error;
        int32_t got = -1;
        desktop_lock.lock();
        if (desktop) got = desktop->capture_sound(packer.capture_at(), packer.frames_wanted(), 25, error);
        desktop_lock.unlock();
        if (got < 0) {
            if (!noted && !error.empty()) {
                note("sound: " + error);
                noted = true;
            }
            hal::sleep_ms(500);
            continue;
        }
        if (got == 0) {
            hal::sleep_ms(1);
            continue;
        }
        const auto packet = packer.add(size_t(got));
        if (packet.empty()) continue;
        for (const auto& g : listeners) send_sound_packet(*g->session, packet, g->name);
    }
}

void Host::Impl::end_all() {
    for (const auto& g : link_guests) {
        g->session->close("the machine stopped sharing");
        g->stop = true;
        if (g->thread.joinable()) g->thread.join();
    }
    for (const auto& g : guests) {
        g->lock.lock();
        g->stop = true;
        g->wake.notify_all();
        g->lock.unlock();
        if (g->thread.joinable()) g->thread.join();
        g->session->close("the machine stopped sharing");
    }
    guests_lock.lock();
    guests.clear();
    link_guests.clear();
    for (const auto& g : pending) g->session->close("the machine stopped sharing");
    pending.clear();
    guests_lock.unlock();
    close_desktop();
}

}  // namespace ovex::vistarune
