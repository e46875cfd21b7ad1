// One thread's owned objects and exit callbacks, shared by the platforms'
// thread-exit code.
#pragma once

#include "hal/thread_exit.h"

namespace ovex::hal::detail {

struct ExitEntry {
    void (*fn)(void*);
    void* arg;
    int kind;  // the slot to clear first; -1 for none
    ExitEntry* next;
};

struct ThreadRecord {
    void* slots[kOwnedKinds] = {};
    ExitEntry* entries = nullptr;
};

inline void push_exit_entry(ThreadRecord& r, int kind, void (*fn)(void*), void* arg) {
    r.entries = new ExitEntry{fn, arg, kind, r.entries};
    if (kind >= 0) r.slots[kind] = arg;
}

// Runs the entries latest first, including any added while they run: an
// object's destructor may use another owned object.
inline void run_exit_entries(ThreadRecord& r) {
    while (ExitEntry* e = r.entries) {
        r.entries = e->next;
        if (e->kind >= 0) r.slots[e->kind] = nullptr;  // asking again makes a fresh one
        e->fn(e->arg);
        delete e;
    }
}

}  // namespace ovex::hal::detail
