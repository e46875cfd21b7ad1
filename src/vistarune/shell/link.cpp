#include "vistarune/shell/link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/stdio_link.h"
#include "vistarune/session/session.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {
namespace {

constexpr uint8_t kLinkLane = 0;

uint64_t micros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void send_end(Session& session, const std::string& reason) {
    ByteWriter w;
    w.put_u8('8');
    w.put_string(reason);
    session.send(kLinkLane, w.bytes());
}

struct LinkState {
    std::mutex lock;
    std::condition_variable acked;
    uint64_t unacknowledged = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> end_sent{false};

    void send_end_once(Session& session) {
        if (!end_sent.exchange(true)) send_end(session, "");
    }
};

void link_reader(Session& session, const LinkEnds& ends, LinkState& st) {
    std::vector<uint8_t> buffer(1 + kLinkRead);
    buffer[0] = '6';
    while (!st.stop.load() && !session.ended()) {
        {
            std::unique_lock<std::mutex> g(st.lock);
            if (st.unacknowledged >= kLinkWindow) {
                while (st.unacknowledged >= kLinkWindow && !st.stop.load())
                    if (st.acked.wait_for(g, std::chrono::milliseconds(200)) == std::cv_status::timeout) break;
                continue;
            }
        }
        int n = ends.read(buffer.data() + 1, kLinkRead, 100);
        if (n == 0) continue;
        if (n < 0) {
            st.send_end_once(session);
            break;
        }
        {
            std::lock_guard<std::mutex> g(st.lock);
            st.unacknowledged += static_cast<uint64_t>(n);
        }
        session.send(kLinkLane, std::span<const uint8_t>(buffer.data(), 1 + static_cast<size_t>(n)));
    }
    while (!st.stop.load() && !session.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ends.close();
}

}  // namespace

std::string link_run(Session& session, const LinkEnds& ends) {
    LinkState st;
    std::string reason;
    std::thread reader([&] { link_reader(session, ends, st); });
    uint64_t received = 0;
    SessionMessage m;
    for (;;) {
        if (!session.receive(200, m)) {
            if (session.ended()) {
                reason = session.close_reason();
                break;
            }
            continue;
        }
        if (m.unreliable || m.lane != kLinkLane || m.bytes.empty()) continue;
        const uint8_t letter = m.bytes[0];
        if (letter == '6') {
            std::span<const uint8_t> data(m.bytes.data() + 1, m.bytes.size() - 1);
            if (!ends.write(data)) break;
            received += data.size();
            if (received > kLinkAckEvery) {
                ByteWriter w;
                w.put_u8('7');
                w.put_u32(static_cast<uint32_t>(received));
                session.send(kLinkLane, w.bytes());
                received = 0;
            }
        } else if (letter == '7') {
            uint32_t n = 0;
            if (m.bytes.size() >= 5) {
                ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
                n = r.get_u32();
            }
            std::lock_guard<std::mutex> g(st.lock);
            st.unacknowledged -= std::min<uint64_t>(n, st.unacknowledged);
            st.acked.notify_all();
        } else if (letter == '8') {
            ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
            reason = r.get_string();
            break;
        }
    }
    st.stop = true;
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.acked.notify_all();
    }
    reader.join();
    st.send_end_once(session);
    return reason;
}

LinkEnds standard_handle_ends() {
    hal::stdio_link_begin();
    LinkEnds e;
    e.read = [](uint8_t* b, size_t n, int t) { return hal::stdin_read(b, n, t); };
    e.write = [](std::span<const uint8_t> bytes) { return hal::stdout_write(bytes.data(), bytes.size()); };
    e.close = [] {};
    return e;
}

LinkEnds connection_ends(hal::Connection& c) {
    LinkEnds e;
    e.read = [&c](uint8_t* b, size_t n, int t) {
        int got = c.read_some(hal::MutableByteSpan(b, n), t);
        if (got > 0) return got;
        return got == 0 && c.is_open() ? 0 : -1;
    };
    e.write = [&c](std::span<const uint8_t> bytes) { return c.write_all(hal::ByteSpan(bytes.data(), bytes.size())); };
    e.close = [&c] { c.close(); };
    return e;
}

void serve_link(Session& session, int port, const std::string& guest_name, const std::string& machine_name,
                const std::function<void(const std::string&)>& note) {
    std::string refusal = port < 0 ? machine_name + " is view-only" : port == 0 ? machine_name + " gives no SSH" : "";
    const uint64_t start = micros();
    bool asked = false;
    SessionMessage m;
    while (!session.ended() && micros() - start <= 29999999) {
        if (!session.receive(200, m)) continue;
        if (!m.unreliable && m.lane == kLinkLane && m.bytes.size() >= 2 && m.bytes[0] == '5' && m.bytes[1] == 1) {
            asked = true;
            break;
        }
    }
    std::unique_ptr<hal::Connection> connection;
    if (asked) {
        if (refusal.empty()) {
            auto c = hal::tcp_connect("127.0.0.1", static_cast<uint16_t>(port), 4000);
            if (c.ok) connection = std::move(*c);
            else refusal = "no SSH server answers on port " + std::to_string(port) + " of " + machine_name;
        }
        if (connection) {
            note(guest_name + " opened SSH (" + session.stats().path + ")");
            const uint8_t open[2] = {'5', 1};
            session.send(kLinkLane, open);
            link_run(session, connection_ends(*connection));
        } else {
            note(guest_name + ": no SSH: " + refusal);
            send_end(session, refusal);
        }
        for (int i = 0; i < 100 && !session.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (connection) connection->close();
        connection.reset();
    }
    note(guest_name + " left: " + (session.ended() ? session.close_reason() : std::string("closed")));
    session.close("closed");
}

}  // namespace ovex::vistarune
