// A viewer and a machine session joined on loopback, each with its own file
// transfer, driven by hand: step() hands every arrived lane-3 message to its
// side and runs both pumps, as the host's and viewer's loops do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vistarune/files/transfer.h"
#include "vistarune/session/session.h"

namespace files_test {

using namespace ovex::vistarune;

inline UdpAddress loopback(uint16_t port) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(lo, port);
}

struct SessionPair {
    std::unique_ptr<Session> viewer, machine;
    std::unique_ptr<FileTransfer> viewer_files, machine_files;
    std::vector<std::string> viewer_texts, machine_texts;

    SessionPair(const std::string& viewer_downloads, const std::string& machine_downloads) {
        SessionSetup v, m;
        auto vu = Udp::open(0), mu = Udp::open(0);
        EXPECT_TRUE(vu.ok && mu.ok);
        random_bytes(v.session_id);
        m.session_id = v.session_id;
        v.viewer = true;
        v.identity = Identity::generate();
        m.identity = Identity::generate();
        v.peer_id = machine_id(m.identity.public_key);
        v.peer_addresses = {loopback((*mu)->port())};
        m.peer_addresses = {loopback((*vu)->port())};
        v.udp = std::move(*vu);
        m.udp = std::move(*mu);
        machine = std::make_unique<Session>(std::move(m));
        viewer = std::make_unique<Session>(std::move(v));
        for (int i = 0; i < 1000 && !(viewer->connected() && machine->connected()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(viewer->connected() && machine->connected());
        machine->mark_admitted();
        viewer_files = std::make_unique<FileTransfer>(viewer_downloads);
        machine_files = std::make_unique<FileTransfer>(machine_downloads);
    }

    // One round of both loops; false when nothing moved.
    bool step(int wait_ms = 2) {
        bool moved = false;
        SessionMessage msg;
        while (machine_files && machine->receive(0, msg)) {
            moved = true;
            if (msg.lane != kFileLane) continue;
            std::string t = machine_files->receive_files(*machine, msg.bytes, true);
            if (!t.empty()) machine_texts.push_back(t);
        }
        while (viewer_files && viewer->receive(0, msg)) {
            moved = true;
            if (msg.lane != kFileLane) continue;
            std::string t = viewer_files->receive_files(*viewer, msg.bytes, false);
            if (!t.empty()) viewer_texts.push_back(t);
        }
        if (machine_files) machine_files->send_file(*machine);
        if (viewer_files) viewer_files->send_file(*viewer);
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return moved;
    }

    // Steps until done() holds or the time is up.
    bool run_until(const std::function<bool()>& done, int ms = 60000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            step();
        }
        return true;
    }

    // Steps until both sides have nothing left to send and the wire is quiet.
    void settle() {
        int quiet = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (quiet < 25 && std::chrono::steady_clock::now() < until) {
            bool busy = step() || (machine_files && machine_files->queued()) || (viewer_files && viewer_files->queued()) ||
                        viewer->backlog(kFileLane) || machine->backlog(kFileLane);
            quiet = busy ? 0 : quiet + 1;
        }
    }
};

}  // namespace files_test
