// The sharing side of the remote_* builtins: the object behind a
// "remote_host" handle, which owns the host and the notes it has emitted
// that no script has collected yet.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vistarune/host/host.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

inline constexpr size_t kHostNotesKept = 200;

struct HostHandle {
    // Members in this order: the host goes first, the claim last, so no
    // note arrives after the queue is gone and the folder stays claimed
    // until the host has stopped.
    SharingHolder claim;
    std::mutex lock;
    std::deque<std::string> notes;
    std::unique_ptr<Host> host;

    ~HostHandle() { host.reset(); }
    // From the host's threads; the oldest note goes once 200 wait.
    void push_note(const std::string& text);
    std::vector<std::string> take_notes();
    // Stops and destroys the host, then frees the folder; repeatable.
    void stop();
};

}  // namespace ovex::vistarune
