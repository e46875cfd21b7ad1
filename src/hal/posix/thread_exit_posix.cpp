// Thread-exit callbacks over a thread key's destructor, which the thread
// library runs after the C++ runtime's thread-local destructors, with the
// thread's storage still whole.
#include <pthread.h>

#include "hal/thread_exit.h"

namespace ovex::hal {

namespace {

struct ExitEntry {
    void (*fn)(void*);
    void* arg;
    ExitEntry* next;
};

// Plain data: readable in the key's destructor.
thread_local ExitEntry* t_exit_entries = nullptr;

void run_exit_entries(void*) {
    while (ExitEntry* e = t_exit_entries) {
        t_exit_entries = e->next;
        e->fn(e->arg);
        delete e;
    }
}

// The key's value only has to be non-null for its destructor to run; the
// entries live in t_exit_entries.
pthread_key_t* exit_key() {
    static pthread_key_t* key = [] {
        static pthread_key_t k;
        return ::pthread_key_create(&k, run_exit_entries) == 0 ? &k : nullptr;
    }();
    return key;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) {
    pthread_key_t* key = exit_key();
    if (!key) return;  // no key to be had: the object lives as long as the process
    t_exit_entries = new ExitEntry{fn, arg, t_exit_entries};
    if (!::pthread_getspecific(*key)) (void)::pthread_setspecific(*key, &t_exit_entries);
}

}  // namespace ovex::hal
