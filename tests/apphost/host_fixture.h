// An app host over a store in a fresh folder, with the tool's Vm setup, and
// the waits its tests share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "apphost/app_host.h"
#include "apphost_fixture.h"
#include "cli/app_run.h"
#include "hal/connection.h"

namespace apphost_test {

// Polls until the condition holds or the time runs out (the machine is busy).
inline bool wait_until(const std::function<bool()>& ok, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok();
}

inline int free_port() {
    auto l = ovex::hal::tcp_listen(0, true);
    if (!l.ok) return 0;
    const int port = (*l)->port();
    (*l)->close();
    return port;
}

class HostTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        store = std::make_unique<ovex::apps::DirStore>(host, dir + "/store");
        make_host();
    }
    void TearDown() override {
        apps.reset();
        store.reset();
        TempFolder::TearDown();
    }
    void make_host() {
        apps.reset();
        ovex::apps::AppHost::Options o;
        o.setup_vm = velth_cli::default_app_run_options().setup_vm;
        o.capabilities = {"velth", "http"};
        o.machine = "test";
        apps = std::make_unique<ovex::apps::AppHost>(host, *store, std::move(o));
    }
    // A worker app of the given main.vl, with extra manifest entries.
    static ovex::apps::Bundle worker(const std::string& main, const std::string& extra = "",
                                     std::map<std::string, std::string> more = {}, const std::string& name = "job") {
        more["app.vl"] = "let app = {\"name\": \"" + name + "\", \"kind\": \"worker\"" + extra + "}\n";
        more["main.vl"] = main;
        return bundle_of(std::move(more), name);
    }
    std::vector<std::string> log_of(const std::string& app) { return store->log_tail(app, 1000); }
    // The log's messages, without their time stamps.
    std::vector<std::string> messages(const std::string& app) {
        std::vector<std::string> out;
        for (const std::string& l : log_of(app)) out.push_back(l.size() > 21 ? l.substr(21) : l);
        return out;
    }
    bool logged(const std::string& app, const std::string& message) {
        for (const std::string& m : messages(app))
            if (m == message) return true;
        return false;
    }
    int state_of(const std::string& app) {
        auto i = apps->instance(app);
        return i ? i->state.load() : -1;
    }

    std::unique_ptr<ovex::apps::DirStore> store;
    std::unique_ptr<ovex::apps::AppHost> apps;
};

}  // namespace apphost_test
