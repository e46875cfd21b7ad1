// Thread-exit callbacks over a fiber-local slot's callback. The record is
// reached through the slot, never through the C runtime's emulated
// thread-local storage, which may already be released when the callback
// runs (threads of the POSIX-thread layer release it first).
#include <windows.h>

#include "hal/thread_exit.h"
#include "hal/thread_record.h"

namespace ovex::hal {

namespace {

using detail::ThreadRecord;

DWORD exit_slot();

void WINAPI on_thread_exit(void* value) {
    auto* r = static_cast<ThreadRecord*>(value);
    const DWORD slot = exit_slot();
    (void)FlsSetValue(slot, r);  // uses while the entries run find this record
    detail::run_exit_entries(*r);
    (void)FlsSetValue(slot, nullptr);
    detail::delete_thread_record(r);
}

DWORD exit_slot() {
    static const DWORD slot = FlsAlloc(on_thread_exit);
    return slot;
}

ThreadRecord& record() {
    const DWORD slot = exit_slot();
    if (slot == FLS_OUT_OF_INDEXES) {
        // No slot to be had: one record per thread, living as long as the
        // process.
        thread_local ThreadRecord* fallback = nullptr;
        if (!fallback) fallback = detail::new_thread_record();
        return *fallback;
    }
    if (void* r = FlsGetValue(slot)) return *static_cast<ThreadRecord*>(r);
    auto* r = detail::new_thread_record();
    (void)FlsSetValue(slot, r);
    return *r;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) { detail::push_exit_entry(record(), -1, fn, arg); }

namespace detail {
void** owned_slots() { return record().slots; }
void own_until_exit(int kind, void* p, void (*drop)(void*)) { push_exit_entry(record(), kind, drop, p); }
}  // namespace detail

}  // namespace ovex::hal
