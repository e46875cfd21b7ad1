// Thread-exit callbacks over a thread key's destructor. The thread's
// storage stays whole through it.
#include <pthread.h>

#include "hal/thread_exit.h"
#include "hal/thread_record.h"

namespace ovex::hal {

namespace {

using detail::ThreadRecord;

// Plain data, readable through the thread's end.
thread_local ThreadRecord* t_record = nullptr;

void on_thread_exit(void* value) {
    auto* r = static_cast<ThreadRecord*>(value);
    t_record = r;  // uses while the entries run find this record
    detail::run_exit_entries(*r);
    t_record = nullptr;
    detail::delete_thread_record(r);
}

pthread_key_t* exit_key() {
    static pthread_key_t* key = [] {
        static pthread_key_t k;
        return ::pthread_key_create(&k, on_thread_exit) == 0 ? &k : nullptr;
    }();
    return key;
}

ThreadRecord& record() {
    if (ThreadRecord* r = t_record) return *r;
    auto* r = detail::new_thread_record();
    t_record = r;
    // Without a key the record lives as long as the process.
    if (pthread_key_t* key = exit_key()) (void)::pthread_setspecific(*key, r);
    return *r;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) { detail::push_exit_entry(record(), -1, fn, arg); }

namespace detail {
void** owned_slots() { return record().slots; }
void own_until_exit(int kind, void* p, void (*drop)(void*)) { push_exit_entry(record(), kind, drop, p); }
}  // namespace detail

}  // namespace ovex::hal
