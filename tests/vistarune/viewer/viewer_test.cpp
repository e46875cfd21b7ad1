// A viewer and a host joined by sessions on loopback: admission answers,
// the picture arriving exact, input reaching the machine's desktop, the
// number lookup, and reconnecting after the host goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../host/host_fixture.h"
#include "vistarune/host/host_impl.h"
#include "vistarune/viewer/viewer.h"

using namespace host_test;
using ovex::Result;

namespace {

struct Machine {
    Folder folder{"view"};
    std::shared_ptr<MemDesktop> mem = std::make_shared<MemDesktop>(std::vector<Monitor>{{"main", 0, 0, 320, 200, true, 1.0}});
    std::mutex lock;
    std::unique_ptr<Host> host;

    void start() {
        HostParts parts;
        parts.join_relay = false;
        parts.open_desktop = [this](std::string&, std::string*) -> std::unique_ptr<Desktop> {
            return std::make_unique<LoggingDesktop>(mem);
        };
        std::lock_guard<std::mutex> g(lock);
        host = std::make_unique<Host>(folder.store, nullptr, std::move(parts));
    }
    void stop() {
        std::unique_ptr<Host> h;
        {
            std::lock_guard<std::mutex> g(lock);
            h = std::move(host);
        }
        h.reset();
    }
    // The viewer's way in: a loopback pair whose machine half joins the host.
    ViewerParts parts() {
        ViewerParts p;
        p.dial = [this](const RelayAt&, const Identity& own, const std::string& id) -> Result<SessionSetup> {
            std::lock_guard<std::mutex> g(lock);
            if (!host) return Result<SessionSetup>(ovex::error_kind::io_error, "the machine is not connected to the relay");
            if (id != machine_id(folder.store.identity.public_key)) return Result<SessionSetup>(ovex::error_kind::not_found, "unknown");
            Pair pair(folder.store.identity, own);
            host->add_guest(std::move(pair.machine));
            return std::move(pair.viewer);
        };
        return p;
    }
    std::string id() const { return machine_id(folder.store.identity.public_key); }
};

Store viewer_store() {
    Store s(std::filesystem::temp_directory_path().string());
    s.identity = Identity::generate();
    s.name = "the viewer";
    return s;
}

Viewer::Ask ask_for(const std::string& id, const std::string& code) {
    Viewer::Ask a;
    a.machine.id = id;
    a.code = code;
    a.remember = false;
    return a;
}

bool phase_is(const Viewer& v, const std::string& phase, int ms) {
    return wait_for([&] { return v.state().phase == phase; }, ms);
}

}  // namespace

TEST(ViewerLoopback, RefusalsEndWithTheUsersWords) {
    Machine m;
    m.start();
    struct Case {
        std::string code, text;
    };
    for (const Case& c : {Case{"", "Password required"}, Case{"nope", "Wrong password"}}) {
        Viewer v(viewer_store(), ask_for(m.id(), c.code), m.parts());
        ASSERT_TRUE(phase_is(v, "ended", 5000)) << v.state().phase;
        EXPECT_EQ(v.state().text, c.text);
    }
    // A number nobody registered ends at once, without dialling.
    ViewerParts p = m.parts();
    p.lookup = [](const RelayAt&, const std::vector<std::string>& t) -> Result<std::vector<std::string>> {
        return std::vector<std::string>(t.size());
    };
    Viewer v(viewer_store(), ask_for("1234567890", "horse battery"), p);
    ASSERT_TRUE(phase_is(v, "ended", 2000));
    EXPECT_EQ(v.state().text, "Computer is offline");
}

// The lock-out's words name the wait a machine gives; an older machine's
// "a minute" stays so.
TEST(ViewerWords, TheLockOutSaysTheWait) {
    EXPECT_EQ(viewer_error_text("too many wrong codes; wait a minute"), "Too many attempts. Try again in a minute.");
    EXPECT_EQ(viewer_error_text("too many wrong codes; wait 2 minutes"), "Too many attempts. Try again in 2 minutes.");
    EXPECT_EQ(viewer_error_text("too many wrong codes; wait 60 minutes"), "Too many attempts. Try again in 60 minutes.");
    EXPECT_EQ(viewer_error_text("too many wrong codes"), "Too many attempts. Try again in a minute.");
}

TEST(ViewerLoopback, ByNumberToAnExactPictureAndInput) {
    // Before the machine: its desk thread reads the flag until the machine ends.
    std::atomic<bool> moving{true};
    Machine m;
    m.start();
    // A moving bar for a while, then a still screen.
    m.mem->set_scene(0, [&](Image& screen, uint64_t frame, std::vector<Rect>& damage) {
        if (!moving) return;
        const int32_t x = int32_t(frame * 7 % 300);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t i = 0; i < 20; ++i) screen.pixels[size_t(y) * 320 + size_t(x + i)] = 0xFF000000u | uint32_t(frame * 40503u + uint32_t(y) * 3u);
        damage.push_back({x, 0, x + 20, 200});
    }, 20);

    ViewerParts p = m.parts();
    const std::string id = m.id();
    std::atomic<int> lookups{0};
    p.lookup = [&](const RelayAt&, const std::vector<std::string>& t) -> Result<std::vector<std::string>> {
        ++lookups;
        return std::vector<std::string>{t[0] == machine_number(id) ? id : ""};
    };
    std::atomic<int> pictures{0};
    Viewer::Ask ask = ask_for(machine_number(id), "horse battery");
    ask.on_picture = [&] { ++pictures; };
    Viewer v(viewer_store(), ask, p);
    ASSERT_TRUE(phase_is(v, "shown", 5000)) << v.state().text;
    EXPECT_EQ(v.state().id, id);
    EXPECT_EQ(v.state().machine, "deskmachine");
    ASSERT_EQ(v.state().monitors.size(), 1u);
    ASSERT_TRUE(wait_for([&] { return v.state().frame > 5; }, 5000));
    EXPECT_GT(v.state().fps, 0u);
    moving = false;
    ASSERT_TRUE(wait_for([&] { return v.state().exact; }, 10000));
    const Image truth = m.mem->screen(0);
    std::vector<uint32_t> buffer(320 * 200);
    int32_t x = 0, y = 0, w = 320, h = 200, sx = 0, sy = 0;
    ASSERT_TRUE(v.draw_unscaled(buffer.data(), 320, 200, x, y, w, h, sx, sy));
    size_t differ = 0;
    for (size_t i = 0; i < buffer.size(); ++i) differ += buffer[i] != (truth.pixels[i] | 0xFF000000u);
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(pictures.load(), 0);

    // A key reaches the machine's input sink.
    m.mem->clear_input();
    v.key("a", 1);
    v.key("a", 0);
    ASSERT_TRUE(wait_for([&] { return m.mem->batches().size() >= 2; }, 3000));
    const auto b = m.mem->batches();
    ASSERT_EQ(b[0].events.size(), 1u);
    EXPECT_EQ(b[0].events[0].vk, 'A');
    EXPECT_EQ(b[1].events[0].flags & 0x0002u, 0x0002u);  // the release

    // The clipboard goes both ways and the viewer's text does not come back.
    v.set_clipboard("copied over there");
    ASSERT_TRUE(wait_for([&] {
        std::string t;
        return m.mem->clipboard_text(t) && t == "copied over there";
    }, 3000));
    m.mem->put_clipboard_text(u"copied here");
    ASSERT_TRUE(wait_for([&] { return v.clipboard() == "copied here"; }, 3000));
    EXPECT_EQ(v.state().clipboard, 1u);

    // Dropping the host: reconnecting, and back once it is there again,
    // without another lookup.
    const int looked = lookups;
    m.stop();
    ASSERT_TRUE(phase_is(v, "reconnecting", 5000));
    m.start();
    ASSERT_TRUE(phase_is(v, "shown", 8000)) << v.state().text;
    EXPECT_EQ(lookups.load(), looked);

    v.end();
    ASSERT_TRUE(phase_is(v, "ended", 3000));
    EXPECT_EQ(v.state().text, "closed");
}

TEST(ViewerLoopback, AViewerThatStopsAcknowledgingGetsAllowedPlusOneFrames) {
    Machine m;
    m.start();
    m.mem->set_scene(0, [](Image& screen, uint64_t frame, std::vector<Rect>& damage) {
        screen.pixels[frame % screen.pixels.size()] = 0xFF000000u | uint32_t(frame * 977u);
        damage.push_back({0, 0, 320, 200});
    }, 10);
    const Identity own = Identity::generate();
    Pair pair(m.folder.store.identity, own);
    m.host->add_guest(std::move(pair.machine));
    Session s(std::move(pair.viewer));
    ASSERT_TRUE(wait_for([&] { return s.connected(); }, 5000));
    s.send(0, admission_message(s, own, "mute", "horse battery", 0, 0));
    uint32_t frames = 0, last = 0;
    SessionMessage msg;
    const auto count_for = [&](int ms) {
        const uint64_t until = monotonic_us() + uint64_t(ms) * 1000;
        while (monotonic_us() < until) {
            if (s.receive(20, msg) && msg.lane == 1) {
                ++frames;
                ByteReader r(msg.bytes);
                last = r.get_u32();
            }
        }
    };
    count_for(1500);
    // The host allows by its own round-trip estimate, which this side only
    // approximates (on a loaded machine the two drift apart by tens of ms):
    // the ceiling is the largest allowance the host itself used, read back
    // after the frames it let through.
    const uint32_t allowed = m.host->most_frames_allowed();
    EXPECT_GE(allowed, frames_allowed(0));
    EXPECT_GE(frames, frames_allowed(0) + 1);
    EXPECT_LE(frames, allowed + 1);
    const uint32_t before = frames;
    count_for(500);
    // Nothing more without 'D', unless a longer trip measured since raised
    // the allowance.
    const uint32_t allowed_later = m.host->most_frames_allowed();
    if (allowed_later == allowed) {
        EXPECT_EQ(frames, before);
    }
    EXPECT_LE(frames, allowed_later + 1);
    const uint8_t d[5] = {'D', uint8_t(last), uint8_t(last >> 8), uint8_t(last >> 16), uint8_t(last >> 24)};
    s.send(0, d);
    count_for(500);
    EXPECT_GT(frames, before);
}

TEST(ViewerLoopback, ListsAFolderAndSendsAFileThroughTheFileLane) {
    Machine m;
    m.start();
    const auto dir = std::filesystem::temp_directory_path() / ("vr-files-" + std::to_string(monotonic_us()));
    const auto into = dir / "on-the-machine";
    std::filesystem::create_directories(into);
    const auto local = dir / "note.txt";
    std::string body(200000, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    std::ofstream(local, std::ios::binary) << body;

    Viewer v(viewer_store(), ask_for(m.id(), "horse battery"), m.parts());
    ASSERT_TRUE(phase_is(v, "shown", 5000)) << v.state().text;
    std::string error;
    ASSERT_TRUE(v.send_file(local.string(), error, into.string())) << error;
    const auto arrived = into / "note.txt";
    ASSERT_TRUE(wait_for([&] {
        std::error_code e;
        return std::filesystem::exists(arrived, e) && std::filesystem::file_size(arrived, e) == body.size();
    }, 10000));
    {
        std::ifstream in(arrived, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    }

    v.list(into.string());
    ASSERT_TRUE(wait_for([&] { return !v.listing().entries.empty(); }, 5000));
    EXPECT_EQ(v.listing().entries[0].name, "note.txt");
    EXPECT_EQ(v.listing().entries[0].size, body.size());
    v.end();
    m.stop();
    std::error_code e;
    std::filesystem::remove_all(dir, e);
}

// Asking for another monitor: the machine names it before its first frame
// comes, and until then the picture is the other monitor's, so the state
// says exact only once the picture is of the monitor it names.
TEST(ViewerLoopback, APictureIsExactOnlyOfTheMonitorItShows) {
    Machine m;
    m.mem = std::make_shared<MemDesktop>(
        std::vector<Monitor>{{"main", 0, 0, 320, 200, true, 1.0}, {"side", 320, 0, 160, 120, false, 1.0}});
    m.start();
    Viewer v(viewer_store(), ask_for(m.id(), "horse battery"), m.parts());
    ASSERT_TRUE(wait_for([&] { return v.state().exact; }, 5000)) << v.state().text;
    ASSERT_EQ(v.state().monitors.size(), 2u);
    for (int32_t want : {1, 0, 1}) {
        v.set_monitor(want);
        ViewerState s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (s = v.state(); !(s.monitor == want && s.exact) && std::chrono::steady_clock::now() < until;
             s = v.state())
            std::this_thread::yield();
        ASSERT_TRUE(s.monitor == want && s.exact) << want;
        EXPECT_EQ(s.width, want == 1 ? 160 : 320) << want;
    }
    v.end();
    m.stop();
}
