// One thread's owned objects and exit callbacks, shared by the platforms'
// thread-exit code.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>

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
static_assert(std::is_trivially_destructible_v<ThreadRecord> && std::is_trivially_destructible_v<ExitEntry>);

// Records and entries come from the C heap itself, not operator new: they
// live as long as the thread, never as long as the allocation scope that is
// current when they are made.
inline ThreadRecord* new_thread_record() {
    void* room = std::malloc(sizeof(ThreadRecord));
    if (!room) throw std::bad_alloc();
    return new (room) ThreadRecord();
}

inline void delete_thread_record(ThreadRecord* r) { std::free(r); }  // trivially destructible

inline void push_exit_entry(ThreadRecord& r, int kind, void (*fn)(void*), void* arg) {
    void* room = std::malloc(sizeof(ExitEntry));
    if (!room) throw std::bad_alloc();
    r.entries = new (room) ExitEntry{fn, arg, kind, r.entries};
    if (kind >= 0) r.slots[kind] = arg;
}

// Runs the entries latest first, including any added while they run: an
// object's destructor may use another owned object.
inline void run_exit_entries(ThreadRecord& r) {
    while (ExitEntry* e = r.entries) {
        r.entries = e->next;
        if (e->kind >= 0) r.slots[e->kind] = nullptr;  // asking again makes a fresh one
        e->fn(e->arg);
        std::free(e);
    }
}

}  // namespace ovex::hal::detail
