// The shared machine's side of the remote desktop: it admits viewers that
// reach it through its relay, sends each its screen paced by that viewer's
// own link, and applies their input, control and clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vistarune/desktop/desktop.h"
#include "vistarune/session/session.h"
#include "vistarune/settings/store.h"
#include "vistarune/shell/shell.h"

namespace ovex::vistarune {

struct HostState {
    bool relay = false;
    std::string trouble;
    std::string screen;
    std::vector<std::string> viewers;
    bool viewer_controls = false;
    bool shared = false;
    bool shut_out = false;
};

// What the host takes from the machine. The defaults are the machine's own
// desktop and shell and the relay of the store; tests and the bed driver put others in.
struct HostParts {
    std::function<std::unique_ptr<Desktop>(std::string& error, std::string* hint)> open_desktop;
    // The command line a viewer opens; null with the error text when none
    // can be given.
    std::function<std::unique_ptr<Shell>(int32_t cols, int32_t rows, std::string& error)> open_shell;
    // Microseconds for the host's rules (admission window, lock-outs, the
    // lost block); the pacing of frames always runs on the real clock.
    std::function<uint64_t()> clock;
    bool join_relay = true;
};

class Host {
public:
    Host(Store store, std::function<void(const std::string&)> note);
    Host(Store store, std::function<void(const std::string&)> note, HostParts parts);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostState state() const;
    // Clamped into 0..2; gives the request it replaced, -1 when none waited.
    int set_control(int mode);
    // A viewer that reached this machine without the relay's help.
    void add_guest(SessionSetup setup);
    // The most frames a viewer has been let have unacknowledged so far, by
    // the host's own round-trip estimate; for diagnostics and tests.
    uint32_t most_frames_allowed() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ovex::vistarune
