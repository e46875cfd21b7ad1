// The session object: its transport loop, the relay pipe threads, the
// keepalive, the time-outs and the end.
#include "vistarune/session/session.h"

#include <algorithm>
#include <cstring>

#include "crypto/x25519.h"
#include "vistarune/session/session_impl.h"

namespace ovex::vistarune {

namespace {
constexpr uint64_t kNoResponse = 20000000;
constexpr uint64_t kLost = 15000000;
constexpr uint64_t kKeepaliveAfter = 1000000;
constexpr size_t kCloseReason = 400;
constexpr int kBatch = 128;
}  // namespace

Session::Impl::Impl(SessionSetup s, Clock clock, DatagramSink* sink)
    : setup(std::move(s)), clock_(std::move(clock)), sink_(sink) {
    random_bytes(eph_secret);
    eph_public = crypto::x25519_public_key(eph_secret);
    admitted = setup.viewer;
    loop_start = last_heard = now();
}

Session::Impl::~Impl() = default;

void Session::Impl::end(const std::string& why) {
    if (!has_ended) {
        reason = why;
        has_ended = true;
    }
    changed.notify_all();
    pipe_changed.notify_all();
}

void Session::Impl::close(const std::string& why) {
    lock.lock();
    if (!has_ended) {
        if (is_connected && current >= 0) {
            std::vector<uint8_t> plain;
            ByteWriter w(plain);
            const std::string cut = why.substr(0, std::min(why.size(), kCloseReason));
            w.put_u8(6);
            w.put_string(cut);
            for (int i = 0; i < 3; ++i) send_packet(ref(current), plain);
        }
        end(why);
    }
    lock.unlock();
    wake(true);
}

void Session::Impl::wake(bool always) {
    if (!setup.udp || sink_) return;
    // A loop that is not about to wait runs a turn before it waits again and
    // sees what was queued then: only a waiting one needs the datagram, which
    // costs a trip through the system's network either way.
    if (!always && !loop_waits) return;
    if (wake_pending.exchange(true)) return;
    const uint8_t lo[4] = {127, 0, 0, 1};
    const uint8_t zero[1] = {0};
    setup.udp->send(UdpAddress::from_ipv4(lo, setup.udp->port()), zero);
}

void Session::Impl::send_hop_limited(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) {
    if (kind == path_kind::direct && setup.udp) setup.udp->send_hop_limited(to, datagram);
    else send(kind, to, datagram);
}

void Session::Impl::send(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) {
    if (kind == path_kind::relay_tcp) {
        if (!pipe_up || pipe_out.size() >= session_limits::kPipeQueue) return;
        pipe_out.emplace_back(datagram.begin(), datagram.end());
        pipe_changed.notify_all();
        return;
    }
    if (!setup.udp) return;
    if (!outbox_open) {
        setup.udp->send(to, datagram);
        return;
    }
    if (outbox_used == outbox.size()) {
        outbox.emplace_back();
        outbox_to.emplace_back();
    }
    outbox[outbox_used].assign(datagram.begin(), datagram.end());
    outbox_to[outbox_used] = to;
    ++outbox_used;
}

void Session::Impl::flush_outbox() {
    outbox_open = false;
    for (size_t begin = 0; begin < outbox_used;) {
        size_t end = begin + 1;
        while (end < outbox_used && outbox_to[end] == outbox_to[begin]) ++end;
        setup.udp->send_all(outbox_to[begin], std::span(outbox).subspan(begin, end - begin));
        begin = end;
    }
    outbox_used = 0;
}

int64_t Session::Impl::turn() {
    const uint64_t t = now();
    probe_paths(t);
    choose_path(t);
    detect_losses();
    send_pending();
    if (has_ended) return 0;
    // Sending just now left last_send after t: compared so that it does not
    // wrap into a keepalive on every turn.
    if (is_connected && current >= 0 && t > last_send + kKeepaliveAfter) {
        const uint8_t keepalive[1] = {7};
        send_packet(ref(current), keepalive);
    }
    if (!is_connected && t - loop_start > kNoResponse) {
        end("No response");
        return 0;
    }
    if (is_connected && t - last_heard > kLost) {
        end("Connection lost");
        return 0;
    }
    const bool data = has_data();
    if (data && static_cast<double>(cc.in_flight) < cc.flight_limit()) return 500;
    if (!is_connected || data || !outstanding.empty() || ack_due != 0 || !unreliable_pending.empty()) return 2000;
    return 20000;
}

SessionStats Session::Impl::stats() const {
    SessionStats s;
    s.rtt = cc.srtt * 1000;
    if (s.rtt == 0 && current >= 0) s.rtt = paths[static_cast<size_t>(current)].rtt * 1000;
    s.mbit = cc.bandwidth * 8 / 1000000;
    s.loss = cc.loss_rate;
    if (current >= 0) {
        const Path& p = paths[static_cast<size_t>(current)];
        s.path = p.kind == path_kind::direct ? "direct " + p.address.to_text()
                 : p.kind == path_kind::relay_udp ? "relay (UDP)"
                                                  : "relay (TCP)";
    }
    s.sent = bytes_sent;
    s.received = bytes_received;
    return s;
}

void Session::Impl::run() {
    lock.lock();
    loop_start = last_heard = now();
    lock.unlock();
    std::vector<uint8_t>& buffer = receive_buffer;
    while (!closed) {
        lock.lock();
        if (has_ended) {
            lock.unlock();
            break;
        }
        wake_pending = false;
        int64_t wait = turn();
        if (!pipe_in.empty()) wait = 0;
        // Set under the lock, so whatever is queued after this turn finds
        // it and wakes the wait.
        loop_waits = wait > 0;
        lock.unlock();
        if (has_ended) break;
        for (int taken = 0; taken < kBatch;) {
            const int n = setup.udp ? setup.udp->receive_batch(buffer, kReceiveRoom, receive_list, taken == 0 ? wait : 0) : 0;
            if (!setup.udp && taken == 0 && wait > 0) hal::sleep_ms(static_cast<int>(std::max<int64_t>(1, wait / 1000)));
            loop_waits = false;
            if (n == 0) break;
            if (n < 0) {
                lock.lock();
                end("Connection closed");
                lock.unlock();
                break;
            }
            // The acknowledgements a batch calls for leave together after it.
            lock.lock();
            open_outbox();
            for (int i = 0; i < n; ++i) {
                const ReceivedDatagram& r = receive_list[static_cast<size_t>(i)];
                on_datagram(std::span<const uint8_t>(buffer.data() + static_cast<size_t>(i) * kReceiveRoom, r.size),
                            {path_kind::direct, r.from});
            }
            flush_outbox();
            lock.unlock();
            taken += n;
            if (static_cast<size_t>(n) < receive_list.size()) break;
        }
        lock.lock();
        pipe_data_pending = false;
        std::deque<std::vector<uint8_t>> in;
        in.swap(pipe_in);
        for (const auto& d : in) {
            if (has_ended) break;
            on_datagram(d, {path_kind::relay_tcp, {}});
        }
        lock.unlock();
    }
    lock.lock();
    changed.notify_all();
    pipe_changed.notify_all();
    lock.unlock();
}

namespace {

// Waits up to steps x 100 ms, cut short when stop() turns true.
template <class Stop>
void pause_steps(int steps, Stop stop) {
    for (int i = 0; i < steps && !stop(); ++i) hal::sleep_ms(100);
}

void append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> d) {
    out.push_back(static_cast<uint8_t>(d.size()));
    out.push_back(static_cast<uint8_t>(d.size() >> 8));
    out.insert(out.end(), d.begin(), d.end());
}

}  // namespace

void Session::Impl::run_pipe() {
    auto over = [this] { return has_ended || closed; };
    while (!over()) {
        std::unique_ptr<hal::Connection> conn = setup.relay_pipe();
        if (!conn) {
            pause_steps(30, over);
            continue;
        }
        pipe_up = true;
        std::atomic<bool> writer_stop{false}, writer_done{false};
        hal::Connection* c = conn.get();
        hal::Thread writer([this, c, &writer_stop, &writer_done] {
            uint64_t last_write = now();
            while (!has_ended && !closed && !writer_stop && c->is_open()) {
                std::vector<uint8_t> batch;
                lock.lock();
                while (pipe_out.empty() && !has_ended && !closed && !writer_stop) {
                    if (!pipe_changed.wait_for(lock, 250)) break;
                }
                while (!pipe_out.empty() && batch.size() <= 63999) {
                    append_frame(batch, pipe_out.front());
                    pipe_out.pop_front();
                }
                lock.unlock();
                if (batch.empty()) {
                    if (now() - last_write <= 10000000) continue;
                    batch = {0, 0};
                }
                if (!c->write_all(hal::ByteSpan(batch))) break;
                last_write = now();
            }
            writer_done = true;
        });
        std::vector<uint8_t> buf, chunk(32768);
        size_t consumed = 0;
        while (!over() && !writer_done && conn->is_open()) {
            const int n = conn->read_some(hal::MutableByteSpan(chunk.data(), chunk.size()), 100);
            if (n < 0) break;
            if (n == 0) continue;
            buf.insert(buf.end(), chunk.begin(), chunk.begin() + n);
            bool queued = false;
            lock.lock();
            while (buf.size() - consumed >= 2) {
                const size_t len = buf[consumed] | size_t(buf[consumed + 1]) << 8;
                if (buf.size() - consumed - 2 < len) break;
                if (len > 0) {
                    pipe_in.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(consumed + 2),
                                         buf.begin() + static_cast<std::ptrdiff_t>(consumed + 2 + len));
                    queued = true;
                }
                consumed += 2 + len;
            }
            const bool need_wake = queued && !pipe_data_pending;
            if (need_wake) pipe_data_pending = true;
            lock.unlock();
            if (consumed == buf.size() || consumed > 65536) {
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(consumed));
                consumed = 0;
            }
            if (need_wake && setup.udp && loop_waits) {
                const uint8_t lo[4] = {127, 0, 0, 1};
                const uint8_t zero[1] = {0};
                setup.udp->send(UdpAddress::from_ipv4(lo, setup.udp->port()), zero);
            }
            // Push back on the relay while the loop catches up.
            for (int i = 0; i < 200; ++i) {
                lock.lock();
                const bool full = pipe_in.size() >= 4000;
                lock.unlock();
                if (!full) break;
                hal::sleep_ms(1);
            }
        }
        writer_stop = true;
        lock.lock();
        pipe_changed.notify_all();
        lock.unlock();
        writer.join();
        lock.lock();
        if (has_ended && conn->is_open() && !pipe_out.empty()) {
            std::vector<uint8_t> rest;
            for (const auto& d : pipe_out) append_frame(rest, d);
            pipe_out.clear();
            lock.unlock();
            conn->write_all(hal::ByteSpan(rest));
        } else {
            lock.unlock();
        }
        pipe_up = false;
        conn->close();
        pause_steps(10, over);
    }
}

// ---- the public object

Session::Session(SessionSetup setup) {
    const bool pipe = setup.relay_pipe && (setup.path_only == 0 || setup.path_only == path_kind::relay_tcp);
    impl_ = std::make_shared<Impl>(std::move(setup), [] { return monotonic_us(); });
    Impl* impl = impl_.get();
    impl_->transport_thread = hal::Thread([impl] { impl->run(); });
    if (pipe) impl_->pipe_thread = hal::Thread([impl] { impl->run_pipe(); });
}

Session::~Session() {
    close("closed");
    impl_->closed = true;
    impl_->lock.lock();
    impl_->changed.notify_all();
    impl_->pipe_changed.notify_all();
    impl_->lock.unlock();
    impl_->wake_pending = false;
    impl_->wake(true);
    if (impl_->transport_thread.joinable()) impl_->transport_thread.join();
    if (impl_->pipe_thread.joinable()) impl_->pipe_thread.join();
}

void Session::close(const std::string& reason) { impl_->close(reason); }

std::string Session::close_reason() const {
    impl_->lock.lock();
    std::string r = impl_->reason;
    impl_->lock.unlock();
    return r;
}

bool Session::ended() const { return impl_->has_ended; }
bool Session::connected() const { return impl_->is_connected; }

SessionStats Session::stats() const {
    impl_->lock.lock();
    SessionStats s = impl_->stats();
    impl_->lock.unlock();
    return s;
}

std::array<uint8_t, 32> Session::hello_data() const {
    impl_->lock.lock();
    auto h = impl_->hs_hash;
    impl_->lock.unlock();
    return h;
}

bool Session::send(uint8_t lane, std::span<const uint8_t> bytes) { return impl_->queue_message(lane, bytes); }

void Session::send_unreliable(uint8_t channel, std::span<const uint8_t> bytes) {
    impl_->queue_unreliable(channel, bytes);
}

bool Session::receive(int timeout_ms, SessionMessage& out) {
    Impl& s = *impl_;
    s.lock.lock();
    if (s.received.empty() && timeout_ms > 0) {
        const uint64_t deadline = monotonic_us() + static_cast<uint64_t>(timeout_ms) * 1000;
        while (s.received.empty() && !s.has_ended) {
            const uint64_t t = monotonic_us();
            if (t >= deadline) break;
            s.changed.wait_for(s.lock, static_cast<int>(std::max<uint64_t>(1, (deadline - t + 999) / 1000)));
        }
    }
    const bool got = s.take_message(out);
    s.lock.unlock();
    return got;
}

uint64_t Session::backlog(uint8_t lane) const {
    if (lane > 3) return 0;
    impl_->lock.lock();
    const uint64_t b = impl_->lanes[lane].backlog;
    impl_->lock.unlock();
    return b;
}

bool Session::all_acknowledged() const {
    impl_->lock.lock();
    bool done = impl_->cc.in_flight == 0;
    for (const auto& l : impl_->lanes) done = done && l.backlog == 0 && l.queue.empty();
    impl_->lock.unlock();
    return done;
}

double Session::rate() const {
    impl_->lock.lock();
    const double r = impl_->cc.bandwidth;
    impl_->lock.unlock();
    return r;
}

bool Session::mark_admitted() { return impl_->admitted.exchange(true); }

void Session::set_receiver(std::function<void()> receiver) {
    impl_->lock.lock();
    impl_->receiver = std::move(receiver);
    impl_->lock.unlock();
}

}  // namespace ovex::vistarune
