// Thread-exit callbacks over a fiber-local slot's callback. The system runs
// those before the thread-detach callbacks where the C runtime releases its
// emulated thread-local storage, so the storage is still whole here.
#include <windows.h>

#include "hal/thread_exit.h"

namespace ovex::hal {

namespace {

struct ExitEntry {
    void (*fn)(void*);
    void* arg;
    ExitEntry* next;
};

// Plain data: readable in the slot's callback.
thread_local ExitEntry* t_exit_entries = nullptr;

void WINAPI run_exit_entries(void*) {
    while (ExitEntry* e = t_exit_entries) {
        t_exit_entries = e->next;
        e->fn(e->arg);
        delete e;
    }
}

// The slot's value only has to be non-null for its callback to run; the
// entries live in t_exit_entries.
DWORD exit_slot() {
    static const DWORD slot = FlsAlloc(run_exit_entries);
    return slot;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) {
    const DWORD slot = exit_slot();
    if (slot == FLS_OUT_OF_INDEXES) return;  // no slot: the object lives as long as the process
    t_exit_entries = new ExitEntry{fn, arg, t_exit_entries};
    if (!FlsGetValue(slot)) (void)FlsSetValue(slot, &t_exit_entries);
}

}  // namespace ovex::hal
