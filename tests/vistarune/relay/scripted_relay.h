// A relay that plays a script on 127.0.0.1: it sends the nonce, reads the
// client's first frame and hands the connection to the test's handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/udp.h"

namespace relay_test {

class ScriptedRelay {
public:
    struct First {
        uint64_t at_us = 0;
        uint8_t type = 0;
        std::vector<uint8_t> payload;  // proof and body
    };
    using Handler = std::function<void(ovex::hal::Connection&, const First&)>;

    explicit ScriptedRelay(Handler handler) : handler_(std::move(handler)) {
        auto l = ovex::hal::tcp_listen(0, true);
        if (!l.ok) return;
        listener_ = std::move(l.value());
        port_ = listener_->port();
        accept_ = std::thread([this] {
            while (!stop_) {
                auto got = listener_->accept(100);
                if (!got.ok) continue;
                connections_.fetch_add(1);
                std::shared_ptr<ovex::hal::Connection> conn(std::move(got.value()));
                std::lock_guard<std::mutex> g(lock_);
                served_.emplace_back([this, conn] { serve(*conn); });
            }
        });
    }
    ~ScriptedRelay() {
        stop_ = true;
        if (accept_.joinable()) accept_.join();
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> g(lock_);
            all.swap(served_);
        }
        for (auto& t : all) t.join();
    }

    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    bool stopping() const { return stop_.load(); }
    std::vector<First> firsts() const {
        std::lock_guard<std::mutex> g(lock_);
        return firsts_;
    }

private:
    void serve(ovex::hal::Connection& conn) {
        std::vector<uint8_t> nonce(16);
        ovex::vistarune::random_bytes(nonce);
        if (!ovex::vistarune::relay_send_frame(conn, 'N', nonce)) return;
        First f;
        if (!ovex::vistarune::relay_read_frame(conn, f.type, f.payload, 10000)) return;
        f.at_us = ovex::vistarune::monotonic_us();
        {
            std::lock_guard<std::mutex> g(lock_);
            firsts_.push_back(f);
        }
        handler_(conn, f);
    }

    Handler handler_;
    std::unique_ptr<ovex::hal::Listener> listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::vector<First> firsts_;
    std::thread accept_;
    std::vector<std::thread> served_;
};

}  // namespace relay_test
