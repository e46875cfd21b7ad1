// The desk loop's rules driven by hand on the host's inner state: input as
// the desktop receives it, control and the block, the clipboard, monitors,
// positions and the sharing of captures. Guests have real sessions on
// loopback so that what the host sends can be read back.
#include <cmath>

#include "host_fixture.h"
#include "vistarune/host/host_impl.h"
#include "vistarune/sound/adpcm.h"

using namespace host_test;

namespace {

struct Desk {
    Folder folder{"desk"};
    std::atomic<uint64_t> clock{1000000000};
    std::vector<std::string> notes;
    std::shared_ptr<MemDesktop> mem;
    LoggingDesktop* log = nullptr;
    std::shared_ptr<Host::Impl> impl;
    std::vector<std::unique_ptr<Session>> viewers;

    explicit Desk(std::vector<Monitor> monitors = {}) {
        mem = std::make_shared<MemDesktop>(std::move(monitors));
        HostParts parts;
        parts.join_relay = false;
        parts.clock = [this] { return clock.load(); };
        parts.open_desktop = [this](std::string&, std::string*) -> std::unique_ptr<Desktop> {
            auto d = std::make_unique<LoggingDesktop>(mem);
            log = d.get();
            return d;
        };
        impl = std::make_shared<Host::Impl>(folder.store, [this](const std::string& n) { notes.push_back(n); },
                                            std::move(parts));
        impl->open_desktop();
    }
    ~Desk() {
        for (auto& g : impl->guests) g->session->close("closed");
    }

    // An admitted screen guest in control, with its viewer's session.
    Host::Impl::Guest& guest(const std::string& name = "v") {
        Pair p(impl->store.identity, Identity::generate());
        auto g = std::make_shared<Host::Impl::Guest>();
        g->session = std::make_unique<Session>(std::move(p.machine));
        viewers.push_back(std::make_unique<Session>(std::move(p.viewer)));
        EXPECT_TRUE(wait_for([&] { return viewers.back()->connected(); }, 5000));
        g->session->mark_admitted();
        g->name = name;
        g->admitted = true;
        impl->guests.push_back(g);
        impl->control = true;
        return *g;
    }
    void send(Host::Impl::Guest& g, std::vector<uint8_t> m) {
        ByteReader r(m.data() + 1, m.size() - 1);
        impl->handle_input(g, m[0], r);
    }
    // Lane-0 messages the viewer got within the wait, first letters kept.
    std::vector<std::vector<uint8_t>> received(size_t viewer, int wait_ms = 300) {
        std::vector<std::vector<uint8_t>> out;
        SessionMessage m;
        const uint64_t until = monotonic_us() + uint64_t(wait_ms) * 1000;
        while (monotonic_us() < until)
            if (viewers[viewer]->receive(20, m) && m.lane == 0 && !m.unreliable) out.push_back(m.bytes);
        return out;
    }
    std::string letters(size_t viewer, int wait_ms = 300) {
        std::string s;
        for (auto& m : received(viewer, wait_ms)) s += char(m[0]);
        return s;
    }
};

std::vector<uint8_t> key_msg(const std::string& name, bool down) {
    ByteWriter w;
    w.put_u8('K');
    w.put_u8(down ? 1 : 0);
    w.put_string(name);
    return std::move(w.bytes());
}
std::vector<uint8_t> typed_msg(const std::string& key, const std::string& text) {
    ByteWriter w;
    w.put_u8('Y');
    w.put_string(key);
    w.put_string(text);
    return std::move(w.bytes());
}
std::vector<uint8_t> button_msg(uint8_t b, bool down, int32_t x, int32_t y) {
    ByteWriter w;
    w.put_u8('B');
    w.put_u8(b);
    w.put_u8(down ? 1 : 0);
    w.put_u32(uint32_t(x));
    w.put_u32(uint32_t(y));
    return std::move(w.bytes());
}

}  // namespace

TEST(HostInput, KeysAndTextAsTheDesktopGetsThem) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
        std::vector<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"a key", {key_msg("a", true), key_msg("a", false)}, {"key a down", "key a up"}},
        {"right alt alone reaches the machine at its release",
         {key_msg("right alt", true), key_msg("right alt", false)},
         {"key right alt down", "key right alt up"}},
        {"right alt with a typed brace: only the brace",
         {key_msg("right alt", true), typed_msg("7", "{"), key_msg("7", false), key_msg("right alt", false)},
         {"type {"}},
        {"right alt then a plain key works as AltGr",
         {key_msg("right alt", true), key_msg("q", true), key_msg("q", false), key_msg("right alt", false)},
         {"key right alt down", "key q down", "key q up", "key right alt up"}},
        {"left ctrl held around typed text",
         {key_msg("left ctrl", true), typed_msg("y", "y"), key_msg("y", false), key_msg("left ctrl", false)},
         {"key left ctrl down", "key left ctrl up", "type y", "key left ctrl down", "key left ctrl up"}},
        {"a typed key the layouts agree on is pressed",
         {typed_msg("b", "b"), key_msg("b", false)},
         {"key b down", "key b up"}},
        {"shift and a typed capital is a key press",
         {key_msg("left shift", true), typed_msg("c", "C"), key_msg("c", false), key_msg("left shift", false)},
         {"key left shift down", "key c down", "key c up", "key left shift up"}},
        {"an unknown short name is typed; its release goes to the desktop",
         {key_msg("zzq", true), key_msg("zzq", false)},
         {"key zzq down unknown", "type zzq", "key zzq up unknown"}},
        {"an unknown long name is dropped", {key_msg("zzqqq", true)}, {"key zzqqq down unknown"}},
        {"text below the limit", {text_message('T', std::string(99999, 'x'))}, {"type 99999 bytes"}},
        {"text at the limit", {text_message('T', std::string(100000, 'x'))}, {}},
        {"a typed text of 33 bytes", {typed_msg("k", std::string(33, 'k'))}, {}},
        {"release all", {key_msg("left ctrl", true), {'R'}, key_msg("left ctrl", false)},
         {"key left ctrl down", "release all", "key left ctrl up"}},
        {"a wheel of 100 notches is dropped", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        auto& g = d.guest();
        d.log->take();
        for (const auto& m : c.messages) d.send(g, m);
        EXPECT_EQ(d.log->take(), c.expect);
    }
}

TEST(HostInput, PointerButtonsAndWheelLandWhereThePictureSays) {
    // Two monitors, the left one at x = -1280 and shorter: a gap below it.
    Desk d({{"left", -1280, 0, 1280, 1024, false, 1.0}, {"main", 0, 0, 1920, 1080, true, 1.0}});
    auto& g = d.guest();
    g.monitor = 255;
    struct Case {
        int32_t px, py, dx, dy;
    };
    for (const Case c : {Case{0, 0, -1280, 0}, Case{1280, 0, 0, 0}, Case{1279, 1023, -1, 1023},
                         Case{100, 1050, -1180, 1023}, Case{1279, 1079, 0, 1079}, Case{3199, 1079, 1919, 1079},
                         Case{5000, -7, 1919, 0}, Case{-50, 500, -1280, 500}}) {
        d.log->take();
        d.send(g, button_msg(0, true, c.px, c.py));
        EXPECT_EQ(d.log->take(), (std::vector<std::string>{"move " + std::to_string(c.dx) + " " + std::to_string(c.dy),
                                                            "button 0 down"}))
            << c.px << "," << c.py;
    }
    // One monitor's view clamps into that monitor.
    g.monitor = 1;
    d.log->take();
    d.send(g, button_msg(2, false, 4000, 20));
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"move 1919 20", "button 2 up"}));
    // A view that is not valid presses where the pointer is.
    g.monitor = 7;
    d.send(g, button_msg(1, true, 5, 5));
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"button 1 down"}));

    g.monitor = 0;
    for (float dy : {99.5f, -100.0f, std::nanf("")}) {
        ByteWriter w;
        w.put_u8('W');
        const float dx = 0;
        w.put_raw(&dx, 4);
        w.put_raw(&dy, 4);
        w.put_u32(10);
        w.put_u32(10);
        d.send(g, w.bytes());
    }
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"move -1270 10", "wheel 0 99"}));

    // The combined picture maps back onto the desktop the same way.
    Host::Impl::View v;
    ASSERT_TRUE(d.impl->view(255, v));
    int32_t px = 0, py = 0;
    EXPECT_TRUE(Host::Impl::to_picture(d.impl->monitors, v, -1, 1023, px, py));
    EXPECT_EQ(px, 1279);
    EXPECT_EQ(py, 1023);
    EXPECT_FALSE(Host::Impl::to_picture(d.impl->monitors, v, -1, 1050, px, py));  // the gap
}

TEST(HostControl, ModesTheBlockAndHandsOff) {
    Desk d;
    auto& a = d.guest("ann");
    d.impl->control_turn();
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"block"}));
    EXPECT_TRUE(d.impl->shut_out);

    d.send(a, {'O', 2});
    d.send(a, {'O', 2});  // the same mode again: nothing
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"unblock"}));
    EXPECT_EQ(d.notes, (std::vector<std::string>{"ann shares control: this machine's keyboard and mouse work too"}));
    EXPECT_TRUE(d.impl->shared_mirror);

    d.send(a, {'O', 9});  // counts as 2
    d.send(a, {'O', 0});
    d.send(a, key_msg("a", true));  // watch mode: ignored
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"release all"}));
    EXPECT_FALSE(d.impl->viewer_controls);

    d.send(a, {'O', 1});
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"block"}));
    EXPECT_EQ(d.notes.back(), "ann took control");
    // Each change sent 'o' to the viewer: shared, watch, control, then the block.
    const auto got = d.received(0);
    std::vector<std::vector<uint8_t>> os;
    for (const auto& m : got)
        if (m[0] == 'o') os.push_back(m);
    ASSERT_GE(os.size(), 4u);
    EXPECT_EQ(os.back(), (std::vector<uint8_t>{'o', 1, 1, 0}));

    // Once every viewer is hands-off the block goes at the next turn.
    d.send(a, {'H'});
    d.impl->control_turn();
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"unblock"}));

    // The script's request wins at the next turn.
    auto& b = d.guest("bob");
    d.impl->control_turn();
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"block"}));
    d.impl->control_request = 0;
    d.impl->control_turn();
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"release all", "unblock"}));
    EXPECT_EQ(d.notes.back(), "control taken back at this machine");
    d.send(b, {'O', 1});
    d.impl->control_turn();
    d.log->take();

    // A view-only machine ignores control and input.
    d.impl->store.view_only = true;
    d.send(b, {'O', 0});
    d.send(b, key_msg("a", true));
    EXPECT_TRUE(d.impl->viewer_controls);
    EXPECT_TRUE(d.log->take().empty());
}

TEST(HostControl, ALostBlockAfterCtrlAltDel) {
    struct Case {
        uint64_t after_us;
        bool blocked_again;
    };
    for (const Case c : {Case{3000000, true}, Case{6000000, false}}) {
        SCOPED_TRACE(c.after_us);
        Desk d;
        auto& g = d.guest("ann");
        d.impl->control_turn();
        d.send(g, {'X'});
        EXPECT_EQ(d.log->take(), (std::vector<std::string>{"block", "attention"}));
        d.clock += c.after_us;
        d.mem->lift_block();
        // The desktop looks for a lost block at most every 400 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        d.impl->control_turn();
        if (c.blocked_again) {
            EXPECT_EQ(d.log->take(), (std::vector<std::string>{"block"}));
            EXPECT_TRUE(d.impl->control);
        } else {
            EXPECT_EQ(d.log->take(), (std::vector<std::string>{"release all"}));
            EXPECT_FALSE(d.impl->control);
            EXPECT_EQ(d.notes.back(), "control taken back at this machine (Ctrl+Alt+Del)");
        }
    }
}

TEST(HostClipboard, BothWaysNeverEchoed) {
    Desk d;
    auto& g = d.guest();
    d.send(g, text_message('C', "from the viewer"));
    std::string text;
    ASSERT_TRUE(d.mem->clipboard_text(text));
    EXPECT_EQ(text, "from the viewer");
    std::vector<uint8_t> png(64, 7);
    std::vector<uint8_t> img{'I'};
    img.insert(img.end(), png.begin(), png.end());
    d.send(g, img);
    d.send(g, std::vector<uint8_t>{'I', 1, 2, 3, 4, 5, 6, 7, 8});  // 8 bytes: ignored
    EXPECT_EQ(d.log->take(), (std::vector<std::string>{"clipboard from the viewer", "clipboard image 64"}));

    // The poll finds the viewer's own text and does not send it back.
    d.clock += 300000;
    d.impl->poll_clipboard();
    EXPECT_EQ(d.letters(0), "");

    // The machine's own copies go out, a text first, then a picture.
    d.mem->put_clipboard_text(u"line one\r\nline two");
    d.clock += 300000;
    d.impl->poll_clipboard();
    auto got = d.received(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], text_message('c', "line one\nline two"));

    std::vector<uint8_t> machine_png(40, 9);
    d.mem->put_clipboard_image(machine_png);
    d.clock += 300000;
    d.impl->poll_clipboard();
    got = d.received(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 'i');
    EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 1, got[0].end()), machine_png);

    // Within 200 ms nothing is looked at.
    d.mem->put_clipboard_text(u"too soon");
    d.clock += 100000;
    d.impl->poll_clipboard();
    EXPECT_EQ(d.letters(0, 100), "");
}

TEST(HostScreen, MonitorsViewsAndTheCombinedPicture) {
    Desk d({{"left", -1280, 0, 1280, 1024, false, 1.0}, {"main", 0, 0, 1920, 1080, true, 1.0}});
    auto& g = d.guest();
    // 'M' 255 is taken with two monitors, an unknown index is not.
    d.send(g, {'M', 255});
    EXPECT_EQ(g.monitor, 255);
    d.send(g, {'M', 2});
    EXPECT_EQ(g.monitor, 255);

    d.mem->paint(0, {0, 0, 1280, 1024}, 0xFF102030u);
    d.mem->paint(1, {0, 0, 1920, 1080}, 0xFF405060u);
    d.mem->paint(1, {5, 7, 8, 9}, 0xFFFFFFFFu);
    bool end = false;
    for (int i = 0; i < 3 && !d.impl->frames[255].frame; ++i) d.impl->capture_all(end);
    ASSERT_TRUE(d.impl->frames[255].frame);
    const Image& all = d.impl->frames[255].frame->picture;
    ASSERT_EQ(all.width, 3200);
    ASSERT_EQ(all.height, 1080);
    EXPECT_EQ(all.pixels[0], 0xFF102030u);
    EXPECT_EQ(all.pixels[1050 * 3200 + 10], 0xFF000000u);  // the gap is black
    EXPECT_EQ(all.pixels[7 * 3200 + 1280 + 5], 0xFFFFFFFFu);
    EXPECT_EQ(all.pixels[1079 * 3200 + 3199], 0xFF405060u);
    EXPECT_EQ(g.frame, d.impl->frames[255].frame);

    // Unplugging one monitor moves the viewer of all monitors to 0.
    d.mem->plug_monitors({{"main", 0, 0, 1920, 1080, true, 1.0}});
    d.received(0, 100);
    end = false;
    d.impl->capture_all(end);
    EXPECT_TRUE(end);
    EXPECT_EQ(g.monitor, 0);
    const auto got = d.received(0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()[0], 'm');
    EXPECT_EQ(got.back()[1], 0);
    d.send(g, {'M', 255});  // one monitor: refused
    EXPECT_EQ(g.monitor, 0);
}

TEST(HostScreen, AWideLayoutIsAveragedByItsDivisor) {
    // 8000 units wide: divisor 2, so the picture is 4000 x 250.
    Desk d({{"a", 0, 0, 4000, 500, true, 1.0}, {"b", 4000, 0, 4000, 500, false, 1.0}});
    Host::Impl::View v;
    ASSERT_TRUE(d.impl->view(255, v));
    EXPECT_EQ(v.divisor, 2);
    Image src[2];
    for (int m = 0; m < 2; ++m) {
        src[m].reset(4000, 500);
        for (size_t i = 0; i < src[m].pixels.size(); ++i)
            src[m].pixels[i] = 0xFF000000u | uint32_t((i * 2654435761u) >> 8 & 0xFFFFFF);
        d.impl->frames[m].picture = src[m];
    }
    Image out;
    d.impl->compose_all(out);
    ASSERT_EQ(out.width, 4000);
    ASSERT_EQ(out.height, 250);
    for (int32_t Y : {0, 17, 249})
        for (int32_t X : {0, 1999, 2000, 3999}) {
            const Image& s = src[X >= 2000];
            const int32_t sx = (X % 2000) * 2, sy = Y * 2;
            uint32_t sum[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint32_t p = s.pixels[size_t(sy + dy) * 4000 + size_t(sx + dx)];
                    sum[0] += p >> 16 & 255, sum[1] += p >> 8 & 255, sum[2] += p & 255;
                }
            EXPECT_EQ(out.pixels[size_t(Y) * 4000 + size_t(X)],
                      0xFF000000u | (sum[0] / 4) << 16 | (sum[1] / 4) << 8 | sum[2] / 4)
                << X << "," << Y;
        }
    // A bounding box of 10,000 by 3,000 has divisor 2 as well.
    d.impl->monitors = {{"a", 0, 0, 5000, 3000, true, 1.0}, {"b", 5000, 0, 5000, 3000, false, 1.0}};
    ASSERT_TRUE(d.impl->view(255, v));
    EXPECT_EQ(v.divisor, 2);
}

TEST(HostScreen, ViewersOfOneMonitorShareOneCapturePerTurn) {
    Desk d({{"left", -1280, 0, 1280, 1024, false, 1.0}, {"main", 0, 0, 1920, 1080, true, 1.0}});
    auto& a = d.guest("a");
    auto& b = d.guest("b");
    d.impl->control_turn();
    d.log->captures = 0;
    d.impl->screen_turn(true);
    EXPECT_EQ(d.log->captures.load(), 1);
    ASSERT_TRUE(a.frame);
    EXPECT_EQ(a.frame, b.frame);

    auto& c = d.guest("c");
    c.monitor = 1;
    d.log->captures = 0;
    d.impl->screen_turn(true);
    EXPECT_EQ(d.log->captures.load(), 2);
    EXPECT_EQ(c.frame->monitor, 1);

    // Nobody waiting and nothing taken: no capture at all.
    for (auto* g : {&a, &b, &c}) g->waiting = false, g->taken = false;
    d.log->captures = 0;
    d.impl->screen_turn(true);
    EXPECT_EQ(d.log->captures.load(), 0);
}

TEST(HostFrames, BudgetsAndTheFramesAllowedAhead) {
    EXPECT_EQ(frames_allowed(0), 3u);
    EXPECT_EQ(frames_allowed(15.9), 3u);
    EXPECT_EQ(frames_allowed(16), 4u);
    EXPECT_EQ(frames_allowed(300), 21u);
    EXPECT_EQ(frames_allowed(1000), 40u);
    EXPECT_EQ(frame_budget(100000, 0.025, true), 3000u);
    EXPECT_EQ(frame_budget(100e6, 1.0 / 30, true), 600000u);
    EXPECT_EQ(frame_budget(6e6, 1.0 / 60, true), 100000u);
    EXPECT_EQ(frame_budget(6e6, 1.0 / 30, false), 100000u);  // sharpening: rate / 60
}

TEST(HostConsoleProcess, AViewersCommandLineRunsAndEnds) {
    Desk d;
    auto& g = d.guest("ann");
    d.send(g, {'1', 80, 0, 24, 0});
    ASSERT_TRUE(g.shell) << "no shell";
    EXPECT_EQ(d.notes.back(), "ann opened a command line");
    const std::string line = "echo console-$((6*7))\nexit\n";
    std::vector<uint8_t> in{'2'};
    in.insert(in.end(), line.begin(), line.end());
    d.send(g, in);
    std::string out;
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        d.impl->pump_console(g);
        for (const auto& m : d.received(0, 20)) {
            if (m[0] == '1') out.append(m.begin() + 1, m.end());
            if (m[0] == '2') closed = true;
        }
    }
    EXPECT_NE(out.find("console-42"), std::string::npos) << out;
    EXPECT_TRUE(closed);
    EXPECT_EQ(d.notes.back(), "ann closed its command line");

    // A view-only machine gives none.
    d.impl->store.view_only = true;
    d.send(g, {'1', 80, 0, 24, 0});
    const auto got = d.received(0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), text_message('2', "this machine is view-only"));
}

TEST(HostSound, ListenersGetPacketsOfTheMachinesSound) {
    Desk d;
    auto& g = d.guest("ann");
    d.mem->set_sound_source([](int16_t* stereo, size_t frames, uint64_t first) {
        for (size_t i = 0; i < frames; ++i)
            stereo[2 * i] = stereo[2 * i + 1] = int16_t(8000 * std::sin(double(first + i) * 2 * 3.14159265 * 440 / 48000));
    });
    std::thread sound([&] { d.impl->run_sound(); });
    // Nothing until the viewer asks for sound.
    SessionMessage m;
    const auto packets_within = [&](int ms) {
        int n = 0;
        const uint64_t until = monotonic_us() + uint64_t(ms) * 1000;
        while (monotonic_us() < until)
            if (d.viewers[0]->receive(20, m) && m.lane == 2) {
                ++n;
                EXPECT_EQ(m.bytes.size(), 483u);
                EXPECT_EQ(adpcm_decode(m.bytes.data(), m.bytes.size()).size(), 960u);
            }
        return n;
    };
    EXPECT_EQ(packets_within(300), 0);
    d.send(g, {'S', 1});
    EXPECT_GT(packets_within(500), 5);
    d.send(g, {'S'});  // without its byte: off
    packets_within(100);
    EXPECT_EQ(packets_within(300), 0);
    d.impl->stop = true;
    sound.join();
}
