// The SSH link's pump over a real session pair on loopback: bytes both ways
// through a local TCP server, acknowledgements, refusals and a clean end.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "hal/connection.h"
#include "vistarune/files/session_pair.h"
#include "vistarune/shell/link.h"

using namespace files_test;

namespace {

struct Notes {
    std::mutex lock;
    std::vector<std::string> all;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& s) {
            std::lock_guard<std::mutex> g(lock);
            all.push_back(s);
        };
    }
};

// Waits for a reliable lane-0 message beginning with `letter`.
bool wait_letter(Session& s, uint8_t letter, std::vector<uint8_t>& got, int ms = 10000) {
    SessionMessage m;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (!s.receive(100, m)) continue;
        if (m.lane == 0 && !m.bytes.empty() && m.bytes[0] == letter) {
            got = std::move(m.bytes);
            return true;
        }
    }
    return false;
}

const std::vector<uint8_t> kOpen{'5', 1};

}  // namespace

TEST(SshLink, BytesRoundTripThroughTheMachinesServer) {
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    const int port = (*listener)->port();
    // The "SSH server": echoes every byte back until the link closes.
    std::thread server([&] {
        auto c = (*listener)->accept(10000);
        if (!c.ok) return;
        std::vector<uint8_t> b(65536);
        for (;;) {
            int n = (*c)->read_some(ovex::hal::MutableByteSpan(b.data(), b.size()), 10000);
            if (n <= 0 || !(*c)->write_all(ovex::hal::ByteSpan(b.data(), static_cast<size_t>(n)))) break;
        }
    });
    SessionPair p("/nonexistent", "/nonexistent");
    Notes notes;
    std::thread machine([&] { serve_link(*p.machine, port, "guest", "Box", notes.sink()); });

    p.viewer->send(0, kOpen);
    std::vector<uint8_t> got;
    ASSERT_TRUE(wait_letter(*p.viewer, '5', got));
    EXPECT_EQ(got, kOpen);

    // Six MiB: more than one window, so the reader must wait for '7's.
    std::vector<uint8_t> source(6 << 20);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    std::vector<uint8_t> sink;
    std::mutex sink_lock;
    size_t offset = 0;
    LinkEnds ends;
    ends.read = [&](uint8_t* b, size_t n, int) -> int {
        if (offset < source.size()) {
            size_t k = std::min(n, source.size() - offset);
            std::memcpy(b, source.data() + offset, k);
            offset += k;
            return static_cast<int>(k);
        }
        bool all_back;
        {
            std::lock_guard<std::mutex> g(sink_lock);
            all_back = sink.size() >= source.size();
        }
        if (all_back) return -1;
        // Not holding the lock while waiting, so the writer gets it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;  // our input ends once everything came back
    };
    ends.write = [&](std::span<const uint8_t> b) {
        std::lock_guard<std::mutex> g(sink_lock);
        sink.insert(sink.end(), b.begin(), b.end());
        return true;
    };
    ends.close = [] {};
    EXPECT_EQ(link_run(*p.viewer, ends), "");
    p.viewer->close("the viewer left");
    machine.join();
    server.join();
    EXPECT_TRUE(sink == source);
    ASSERT_EQ(notes.all.size(), 2u);
    EXPECT_EQ(notes.all[0].rfind("guest opened SSH (", 0), 0u) << notes.all[0];
    EXPECT_EQ(notes.all[1].rfind("guest left: ", 0), 0u) << notes.all[1];
}

TEST(SshLink, AcknowledgesOnceTheCountPassesAQuarterMebibyte) {
    SessionPair p("/nonexistent", "/nonexistent");
    size_t written = 0;
    LinkEnds ends;
    ends.read = [](uint8_t*, size_t, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    ends.write = [&](std::span<const uint8_t> b) {
        written += b.size();
        return true;
    };
    ends.close = [] {};
    std::string reason = "unset";
    std::thread link([&] { reason = link_run(*p.machine, ends); });
    std::vector<uint8_t> chunk(1 + 30000, 'z');
    chunk[0] = '6';
    for (int i = 0; i < 10; ++i) p.viewer->send(0, chunk);  // 300,000 bytes
    std::vector<uint8_t> ack;
    ASSERT_TRUE(wait_letter(*p.viewer, '7', ack));
    ASSERT_EQ(ack.size(), 5u);
    uint32_t n = ack[1] | ack[2] << 8 | ack[3] << 16 | static_cast<uint32_t>(ack[4]) << 24;
    EXPECT_EQ(n, 270000u);  // sent with the message that passed 262,143
    // The peer's end message ends the link with its reason, answered once.
    ByteWriter w;
    w.put_u8('8');
    w.put_string("bye");
    p.viewer->send(0, w.bytes());
    link.join();
    EXPECT_EQ(reason, "bye");
    EXPECT_EQ(written, 300000u);
    std::vector<uint8_t> end;
    ASSERT_TRUE(wait_letter(*p.viewer, '8', end));
    EXPECT_EQ(end.size(), 9u);  // an empty reason
}

TEST(SshLink, RefusalsCarryTheMachinesTexts) {
    auto spare = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(spare.ok);
    const int closed_port = (*spare)->port();
    (*spare)->close();
    struct Case {
        int port;
        std::string want;
    };
    const Case cases[] = {
        {-1, "Box is view-only"},
        {0, "Box gives no SSH"},
        {closed_port, "no SSH server answers on port " + std::to_string(closed_port) + " of Box"},
    };
    for (const Case& c : cases) {
        SessionPair p("/nonexistent", "/nonexistent");
        Notes notes;
        std::thread machine([&] { serve_link(*p.machine, c.port, "guest", "Box", notes.sink()); });
        p.viewer->send(0, kOpen);
        std::vector<uint8_t> got;
        ASSERT_TRUE(wait_letter(*p.viewer, '8', got));
        ByteReader r(got.data() + 1, got.size() - 1);
        EXPECT_EQ(r.get_string(), c.want);
        p.viewer->close("the viewer left");
        machine.join();
        ASSERT_GE(notes.all.size(), 1u);
        EXPECT_EQ(notes.all[0], "guest: no SSH: " + c.want);
    }
}
