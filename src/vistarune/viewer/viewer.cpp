// The viewer's main thread: reaching the machine, asking to be admitted,
// the receive loop with its pictures, and reconnecting after a loss.
#include "vistarune/viewer/viewer.h"

#include <algorithm>

#include "vistarune/codec/screen_codec.h"
#include "vistarune/host/messages.h"
#include "vistarune/relay/member.h"
#include "vistarune/viewer/viewer_impl.h"

namespace ovex::vistarune {

const char* viewer_phase_name(int32_t phase) {
    static const char* const names[] = {"connecting", "asking", "shown", "reconnecting", "ended"};
    return phase >= 0 && phase <= 4 ? names[phase] : "ended";
}

std::string viewer_error_text(const std::string& reason) {
    const auto has = [&](const char* t) { return reason.find(t) != std::string::npos; };
    if (reason == "code") return "Password required";
    if (reason == "wrong code") return "Wrong password";
    if (has("too many wrong codes")) {
        // "wait N minutes" from a machine that says the wait; older ones
        // say a minute whatever it is.
        const size_t at = reason.find("wait ");
        std::string n;
        for (size_t i = at == std::string::npos ? reason.size() : at + 5; i < reason.size() && reason[i] >= '0' && reason[i] <= '9'; ++i)
            n += reason[i];
        if (!n.empty() && n.size() <= 3 && reason.find(" minutes", at) != std::string::npos)
            return "Too many attempts. Try again in " + n + " minutes.";
        return "Too many attempts. Try again in a minute.";
    }
    if (has("not connected to the relay") || has("Computer is offline")) return "Computer is offline";
    if (has("did not answer") || has("No response")) return "No response";
    if (has("connection was lost") || has("Connection lost")) return "Connection lost";
    if (has("socket closed") || has("Connection closed")) return "Connection closed";
    if (has("broke the protocol") || has("Protocol error") || has("does not know that key") || has("Wrong relay key"))
        return "Connection failed";
    if (has("relay is an older one") || has("Relay needs updating")) return "Update needed";
    return reason;
}

std::string lookup_number_at_relay(Store::Machine& machine, const ViewerParts& parts) {
    if (machine.id.size() != 10) return {};
    auto answer = parts.lookup ? parts.lookup(machine.relay, {machine.id}) : relay_lookup(machine.relay, {machine.id});
    if (!answer.ok) return answer.error.message;
    const std::vector<std::string>& entries = *answer;
    if (!entries.empty() && entries[0].size() == 20 && machine_number(entries[0]) == machine.id) {
        machine.id = entries[0];
        return {};
    }
    return "Computer is offline";
}

Viewer::Impl::Impl(const Store& store, Ask a, ViewerParts p)
    : identity(store.identity),
      own_name(store.name),
      journal(receiving_journal(store.folder)),
      ask(std::move(a)),
      parts(std::move(p)) {
    sound_on = ask.sound;
    sound.sound_on = ask.sound;
    cursor.visible = true;
}

Viewer::Viewer(const Store& store, Ask ask) : Viewer(store, std::move(ask), {}) {}

Viewer::Viewer(const Store& store, Ask ask, ViewerParts parts) {
    start_network();
    impl_ = std::make_shared<Impl>(store, std::move(ask), std::move(parts));
    Impl* raw = impl_.get();
    impl_->main_thread = hal::Thread([raw] { raw->keep_connected(); });
    impl_->sound_thread = hal::Thread([raw] {
        play_sound(raw->sound, raw->stop, [](int rate) { return hal::open_audio_output(rate); },
                   [] { return monotonic_us(); });
    });
}

Viewer::~Viewer() {
    end();
    if (impl_->main_thread.joinable()) impl_->main_thread.join();
    impl_->sound.wake_all();
    if (impl_->sound_thread.joinable()) impl_->sound_thread.join();
}

void Viewer::end() {
    impl_->stop = true;
    impl_->state_lock.lock();
    if (impl_->session) impl_->session->close("the viewer left");
    impl_->state_lock.unlock();
}

ViewerState Viewer::state() const {
    const Impl& v = *impl_;
    ViewerState s;
    v.state_lock.lock();
    s.phase = viewer_phase_name(v.phase);
    s.text = v.text;
    s.id = v.reported_id;
    s.machine = v.reported_name;
    s.system = v.reported_system;
    s.monitors = v.monitors;
    s.monitor = v.monitor;
    s.view_only = v.view_only;
    s.frame = v.pictures;
    s.cursor = v.cursors;
    s.clipboard = v.clip_texts;
    s.clip_image = v.clip_images;
    const uint64_t now = monotonic_us();
    s.fps = uint32_t(std::count_if(v.arrivals.begin(), v.arrivals.end(), [&](uint64_t t) { return now - t < 1000000; }));
    if (v.session) {
        const SessionStats st = v.session->stats();
        s.rtt = st.rtt, s.mbit = st.mbit, s.loss = st.loss, s.path = st.path, s.sent = st.sent,
        s.received = st.received;
    }
    if (v.files) s.transfer = v.files->file_progress_text();
    if (s.transfer.empty() && now - v.transfer_time < 8000000) s.transfer = v.transfer_text;
    s.exact = v.exact;
    s.width = v.width, s.height = v.height;
    s.in_control = v.in_control, s.shared = v.shared, s.shut_out = v.shut_out;
    v.state_lock.unlock();
    return s;
}

Store::Machine Viewer::machine() const {
    impl_->state_lock.lock();
    Store::Machine m = impl_->ask.machine;
    if (!impl_->reported_id.empty()) m.id = impl_->reported_id;
    if (!impl_->reported_name.empty()) m.name = impl_->reported_name;
    if (!impl_->reported_system.empty()) m.system = impl_->reported_system;
    impl_->state_lock.unlock();
    return m;
}

bool Viewer::Impl::pump_files() {
    if (!files || !session) return false;
    const bool more = files->send_file(*session);
    std::string& t = files->last_text();
    if (!t.empty()) {
        unconfirmed.push_back(t.substr(5));  // after "Sent "
        transfer_text = std::move(t);
        t.clear();
        transfer_time = monotonic_us();
    }
    if (!unconfirmed.empty() && session->all_acknowledged()) unconfirmed.clear();
    return more;
}

void Viewer::Impl::files_cut(const std::string& reason) {
    std::string name, how;
    if (files && files->queued() > 0) {
        name = files->front_name(), how = " was cut off: ";
    } else if (files && files->receiving()) {
        name = files->incoming_name(), how = " was cut off: ";
    } else if (!unconfirmed.empty()) {
        name = unconfirmed.back(), how = " may not have arrived: ";
    }
    unconfirmed.clear();
    if (name.empty()) return;
    transfer_text = "Failed: " + name + how + viewer_error_text(reason);
    transfer_time = monotonic_us();
}

void Viewer::Impl::fail(int32_t to, const std::string& reason) {
    state_lock.lock();
    phase = to;
    text = viewer_error_text(reason);
    state_lock.unlock();
}

void Viewer::Impl::keep_connected() {
    bool again = run(false);
    while (again && !stop) {
        for (int i = 0; i < 10 && !stop; ++i) hal::sleep_ms(100);
        if (stop) break;
        again = run(true);
    }
    state_lock.lock();
    if (phase != ended) {
        phase = ended;
        if (stop) text = "closed";
    }
    state_lock.unlock();
}

bool Viewer::Impl::run(bool reconnect) {
    state_lock.lock();
    Store::Machine machine = ask.machine;
    state_lock.unlock();
    if (machine.id.size() == 10) {
        const std::string err = lookup_number_at_relay(machine, parts);
        if (!err.empty()) {
            fail(ended, err);
            return false;
        }
        state_lock.lock();
        ask.machine.id = machine.id;
        state_lock.unlock();
    }
    state_lock.lock();
    reported_id = machine.id;
    state_lock.unlock();

    const int32_t failed_phase = reconnect ? reconnecting : ended;
    auto setup = parts.dial ? parts.dial(machine.relay, identity, machine.id)
                            : connect_via_relay(machine.relay, identity, machine.id);
    if (!setup.ok) {
        fail(failed_phase, setup.error.message);
        return reconnect;
    }
    setup->path_only = (ask.path >= 1 && ask.path <= 3) ? uint32_t(ask.path) : 0;
    auto session = std::make_shared<Session>(std::move(*setup));
    state_lock.lock();
    this->session = session;  // so that end() can close it while we wait
    state_lock.unlock();
    while (!session->connected() && !session->ended() && !stop) hal::sleep_ms(10);
    if (stop) {
        session->close("the viewer left");
        state_lock.lock();
        this->session.reset();
        state_lock.unlock();
        return false;
    }
    if (!session->connected()) {
        // Held to the direct path, an unanswered handshake means the routers
        // never let the two ends through to each other: say that, not the
        // bare time-out, so the user knows another path would work.
        std::string why = session->close_reason();
        if (ask.path == 1 && why == "No response") why = "The direct path did not form";
        fail(failed_phase, why);
        state_lock.lock();
        this->session.reset();
        state_lock.unlock();
        return reconnect;
    }
    if (!reconnect) {
        state_lock.lock();
        phase = asking;
        text.clear();
        state_lock.unlock();
    }
    const auto a = admission_message(*session, identity, own_name, ask.code, ask.remember ? 1 : 0, 0);
    session->send(lane::control, a);

    ScreenDecoder decoder(0);
    bool admitted = false, refused = false;
    std::string reason;
    SessionMessage m;
    // While a file goes out the pump runs as soon as the file lane's
    // backlog may have fallen below its limit, not once per quiet wait.
    bool sending = false;
    for (;;) {
        if (!session->receive(sending ? 1 : 100, m)) {
            if (session->ended()) {
                reason = session->close_reason();
                break;
            }
            state_lock.lock();
            sending = pump_files();
            state_lock.unlock();
        } else {
            state_lock.lock();
            sending = pump_files();
            state_lock.unlock();
            if (!handle(session, decoder, m, admitted, refused, reason)) break;
        }
        if (stop) break;
    }
    if (refused) return false;

    session->close("the viewer left");
    state_lock.lock();
    if (!stop) files_cut(reason.empty() ? session->close_reason() : reason);
    if (files) {
        for (TransferOutcome& o : files->take_outcomes()) outcomes.push_back(std::move(o));
        if (!stop) {
            const std::string why = viewer_error_text(reason.empty() ? session->close_reason() : reason);
            for (TransferOutcome& o : files->unfinished(why)) outcomes.push_back(std::move(o));
        }
        if (outcomes.size() > kOutcomesKept)
            outcomes.erase(outcomes.begin(), outcomes.end() - static_cast<std::ptrdiff_t>(kOutcomesKept));
    }
    this->session.reset();
    files.reset();
    bool again = false;
    if (stop) {
        again = false;
    } else if (admitted || reconnect) {
        phase = reconnecting;
        text = viewer_error_text(reason);
        again = true;
    } else {
        phase = ended;
        text = viewer_error_text(reason);
    }
    state_lock.unlock();
    return again;
}

bool Viewer::Impl::handle(const std::shared_ptr<Session>& s, ScreenDecoder& decoder, SessionMessage& m,
                          bool& admitted, bool& refused, std::string& reason) {
    if (m.unreliable) {
        if (m.channel != kPointerChannel) return true;
        ByteReader r(m.bytes);
        const int32_t x = int32_t(r.get_u32()), y = int32_t(r.get_u32());
        if (!r.ok()) return true;
        picture_lock.lock();
        pointer_x = x, pointer_y = y;
        picture_lock.unlock();
        return true;
    }
    if (m.lane == lane::frames) {
        ByteReader r(m.bytes);
        const uint32_t number = r.get_u32();
        const int32_t mon = r.get_u8();
        const bool settled = r.get_u8() != 0;
        std::string error;
        const uint64_t t0 = monotonic_us();
        if (!r.ok() || !decoder.decode(std::span(r.current(), r.remaining()), error)) {
            s->close("a damaged picture");
            reason = r.ok() ? error : std::string();
            return false;
        }
        decode_us += monotonic_us() - t0;
        ++decoded;
        decoded_bytes += m.bytes.size();
        print_viewer_stats(*this);
        const Image& img = decoder.image();
        picture_lock.lock();
        if (picture.width != img.width || picture.height != img.height) picture.reset(img.width, img.height);
        std::copy(img.pixels.begin(), img.pixels.end(), picture.pixels.begin());
        picture_lock.unlock();
        uint8_t d[5] = {'D', uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
        s->send(lane::control, d);
        const uint64_t now = monotonic_us();
        state_lock.lock();
        ++pictures;
        exact = settled;
        monitor = mon;
        picture_monitor = mon;
        width = img.width, height = img.height;
        arrivals.push_back(now);
        while (!arrivals.empty() && now - arrivals.front() > 999999) arrivals.pop_front();
        if (ask.on_picture) ask.on_picture();
        state_lock.unlock();
        return true;
    }
    if (m.lane == lane::files) {
        state_lock.lock();
        if (files) {
            std::string t = files->receive_files(*s, m.bytes, false);
            if (!t.empty()) transfer_text = std::move(t), transfer_time = monotonic_us();
        }
        state_lock.unlock();
        return true;
    }
    if (m.lane == lane::sound) {
        sound.receive(m.bytes);
        return true;
    }
    if (m.lane != lane::control || m.bytes.empty()) return true;
    ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
    switch (m.bytes[0]) {
    case '1':
        state_lock.lock();
        console_output.insert(console_output.end(), r.current(), r.current() + r.remaining());
        state_lock.unlock();
        break;
    case '2': {
        const std::string why = r.get_string();
        state_lock.lock();
        console_closed = true;
        console_reason = why;
        state_lock.unlock();
        break;
    }
    case 'a': {
        const std::string name = r.get_string();
        const std::string system = r.get_string();
        const bool vo = r.get_u8() != 0;
        const int32_t mon = r.get_u8();
        auto list = read_monitor_list(r);
        state_lock.lock();
        reported_name = name;
        reported_system = system;
        view_only = vo;
        monitor = mon;
        monitors = std::move(list);
        phase = shown;
        text.clear();
        if (!files) {
            files = std::make_unique<FileTransfer>(ask.downloads.empty() ? downloads_folder() : ask.downloads,
                                                   reported_id, journal);
            files->keep_outcomes();
        }
        state_lock.unlock();
        admitted = true;
        const uint8_t sound[2] = {'S', uint8_t(sound_on ? 1 : 0)};
        s->send(lane::control, sound);
        if (const int32_t q = quality; q != 0) {
            const uint8_t qm[2] = {'Q', uint8_t(q)};
            s->send(lane::control, qm);
        }
        if (ask.hands_off) {
            const uint8_t h[1] = {'H'};
            s->send(lane::control, h);
        }
        break;
    }
    case 'c': {
        std::string t = r.get_string();
        if (!r.ok() || t.size() > kMaxClipboardBytes) break;
        state_lock.lock();
        clip_text = std::move(t);
        ++clip_texts;
        state_lock.unlock();
        break;
    }
    case 'e': {
        const std::string t = r.get_string();
        state_lock.lock();
        text = t;
        state_lock.unlock();
        break;
    }
    case 'i': {
        const size_t n = r.remaining();
        if (n < kMinClipboardImage || n > kMaxClipboardBytes) break;
        state_lock.lock();
        clip_image.assign(r.current(), r.current() + n);
        ++clip_images;
        state_lock.unlock();
        break;
    }
    case 'm': {
        const int32_t mon = r.get_u8();
        auto list = read_monitor_list(r);
        state_lock.lock();
        monitor = mon;
        monitors = std::move(list);
        // The picture is still the other monitor's until that one's frames
        // arrive: it is no exact picture of the monitor now named.
        if (mon != picture_monitor) exact = false;
        state_lock.unlock();
        break;
    }
    case 'n': {
        const std::string why = r.get_string();
        s->close("refused");
        fail(ended, why);
        state_lock.lock();
        session.reset();
        state_lock.unlock();
        refused = true;
        return false;
    }
    case 'o': {
        if (r.remaining() < 3) break;
        const bool c = r.get_u8() != 0, so = r.get_u8() != 0, sh = r.get_u8() != 0;
        state_lock.lock();
        in_control = c, shut_out = so, shared = sh;
        state_lock.unlock();
        break;
    }
    case 'p': {
        auto shape = read_pointer_shape(r);
        if (!shape) break;
        picture_lock.lock();
        cursor = std::move(*shape);
        picture_lock.unlock();
        state_lock.lock();
        ++cursors;
        state_lock.unlock();
        break;
    }
    default:
        break;
    }
    return true;
}

}  // namespace ovex::vistarune
