// What a stop (an interrupt, a termination request, a console closed) takes
// down with the process: the staged copies it is writing, which would stay
// beside their files as litter, and the children it started, which lead
// process groups of their own and so never hear the interrupt themselves.
// Both are kept in fixed tables that the stop reads without a lock or an
// allocation (on POSIX it runs in a signal handler); the first mark puts
// the handler in place, leaving a stop this process ignores or handles
// otherwise as it is. The process then ends as that stop ends it.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::hal {

// Marks the staged copy at `path` for removal on a stop, from before its
// file is made until it is renamed or removed. A path too long for the
// table, or a full table, goes unmarked.
class StagedOnStop {
public:
    StagedOnStop() = default;
    explicit StagedOnStop(const std::string& path) { mark(path); }
    ~StagedOnStop() { clear(); }
    StagedOnStop(const StagedOnStop&) = delete;
    StagedOnStop& operator=(const StagedOnStop&) = delete;

    // Marks `path` in place of what was marked before.
    void mark(const std::string& path);
    void clear();

private:
    int slot_ = -1;
};

// A staged copy, a piece of one or a child about to be made waits here
// while a stop is under way, which ends the process: on Windows the other
// threads run on meanwhile, and a write the stop cut short would stage its
// next copy unseen, or make its copy again with its next piece. (A mark
// waits by itself.)
void wait_out_a_stop();

// Held from just before a child is started until end_child_on_stop has
// marked it: a stop that comes meanwhile waits for the mark (on POSIX the
// starting thread holds the stop signals off, so the handler runs on
// another thread or just after), and so ends the new child with the rest.
// It first waits out a stop under way.
class ChildStarting {
public:
    ChildStarting();
    ~ChildStarting();
    ChildStarting(const ChildStarting&) = delete;
    ChildStarting& operator=(const ChildStarting&) = delete;
};

// Marks a child to be ended on a stop: its process handle (Windows; -1 or a
// pidfd elsewhere) and id. The slot to forget it by, or -1 when the table
// is full. Forget it before its handle is closed or its status collected.
int end_child_on_stop(std::intptr_t handle, std::uint32_t pid);
void forget_child_on_stop(int slot);

namespace stop_os {
// Puts the stop handler in place (once, from the first mark).
void install();
// Called by the handler: remove one staged copy, end one child.
void remove_staged(const char* path);
void end_child(std::intptr_t handle, std::uint32_t pid);
// Hold the stop off this thread while a child starts, and let it in again.
void hold_in_this_thread();
void let_in_this_thread();
}  // namespace stop_os

// Called by the platform's handler: ends the marked children and removes
// the marked copies (a stop that comes meanwhile returns at once).
// Async-signal-safe.
void stop_now();

}  // namespace ovex::hal
