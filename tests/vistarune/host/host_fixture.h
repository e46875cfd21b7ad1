// Shared pieces of the host tests: a desktop that logs what the host asks
// of it (and passes everything on to an in-memory one), loopback session
// pairs, and a settings folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vistarune/desktop/mem_desktop.h"
#include "vistarune/host/host.h"
#include "vistarune/host/messages.h"
#include "vistarune/session/session.h"
#include "vistarune/settings/store.h"

namespace host_test {

using namespace ovex::vistarune;

// Logs the input, clipboard and control calls, one text each.
class LoggingDesktop : public Desktop {
public:
    explicit LoggingDesktop(std::shared_ptr<MemDesktop> inner) : mem(std::move(inner)) {}
    std::shared_ptr<MemDesktop> mem;
    std::mutex m;
    std::vector<std::string> log;
    std::atomic<int> captures{0};
    bool unknown_keys_fail = true;

    void add(std::string s) {
        std::lock_guard<std::mutex> g(m);
        log.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(log, {});
    }

    std::vector<Monitor> monitors() override { return mem->monitors(); }
    CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) override {
        ++captures;
        return mem->capture(monitor, image, wait_ms, error);
    }
    bool cursor_shape(CursorShape& shape) override { return mem->cursor_shape(shape); }
    bool cursor_position(int32_t& x, int32_t& y) override { return mem->cursor_position(x, y); }
    void move_pointer(int32_t x, int32_t y) override {
        add("move " + std::to_string(x) + " " + std::to_string(y));
        mem->move_pointer(x, y);
    }
    void button(int32_t b, bool down) override {
        add("button " + std::to_string(b) + (down ? " down" : " up"));
        mem->button(b, down);
    }
    void wheel(double dx, double dy) override {
        add("wheel " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
        mem->wheel(dx, dy);
    }
    bool key(const std::string& name, bool down) override {
        const bool known = mem->key(name, down);
        add("key " + name + (down ? " down" : " up") + (known ? "" : " unknown"));
        return known;
    }
    bool key_text(const std::string& name, bool shift, std::string& text) override {
        return mem->key_text(name, shift, text);
    }
    void type_text(const std::string& text) override {
        add("type " + (text.size() > 20 ? std::to_string(text.size()) + " bytes" : text));
        mem->type_text(text);
    }
    void release_all() override {
        add("release all");
        mem->release_all();
    }
    bool clipboard_changed() override { return mem->clipboard_changed(); }
    bool clipboard_text(std::string& text) override { return mem->clipboard_text(text); }
    void set_clipboard_text(const std::string& text) override {
        add("clipboard " + text);
        mem->set_clipboard_text(text);
    }
    bool clipboard_image(std::vector<uint8_t>& png) override { return mem->clipboard_image(png); }
    void set_clipboard_image(const std::vector<uint8_t>& bytes) override {
        add("clipboard image " + std::to_string(bytes.size()));
        mem->set_clipboard_image(bytes);
    }
    int32_t capture_sound(int16_t* f, uint64_t most, int32_t wait_ms, std::string& e) override {
        return mem->capture_sound(f, most, wait_ms, e);
    }
    std::function<void()> session_hook() override { return mem->session_hook(); }
    bool block_input(bool on) override {
        add(on ? "block" : "unblock");
        return mem->block_input(on);
    }
    bool input_block_lost() override { return mem->input_block_lost(); }
    void keep_awake() override { mem->keep_awake(); }
    bool lock() override {
        add("lock");
        return mem->lock();
    }
    bool secure_attention() override {
        add("attention");
        return mem->secure_attention();
    }
};

inline UdpAddress loopback(uint16_t port) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(lo, port);
}

// A viewer and a machine setup that reach each other on loopback.
struct Pair {
    SessionSetup viewer, machine;
    Pair(const Identity& machine_identity, const Identity& viewer_identity) {
        auto v = Udp::open(0), m = Udp::open(0);
        EXPECT_TRUE(v.ok && m.ok);
        random_bytes(viewer.session_id);
        machine.session_id = viewer.session_id;
        viewer.viewer = true;
        viewer.identity = viewer_identity;
        machine.identity = machine_identity;
        viewer.peer_id = machine_id(machine_identity.public_key);
        viewer.peer_addresses = {loopback((*m)->port())};
        machine.peer_addresses = {loopback((*v)->port())};
        viewer.udp = std::move(*v);
        machine.udp = std::move(*m);
    }
};

inline bool wait_for(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A settings folder with a password "horse battery" and its remote.conf.
struct Folder {
    std::filesystem::path path;
    Store store;
    explicit Folder(const std::string& tag) {
        path = std::filesystem::temp_directory_path() /
               ("vr-host-" + tag + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        store = Store(path.string());
        std::string err;
        EXPECT_TRUE(store.load(err)) << err;
        store.name = "deskmachine";
        store.set_secret("horse battery");
        save();
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void save() {
        std::string err;
        EXPECT_TRUE(store.save(err)) << err;
    }
    Store reload() const {
        Store s(path.string());
        std::string err;
        EXPECT_TRUE(s.load(err)) << err;
        return s;
    }
};

inline std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace host_test
