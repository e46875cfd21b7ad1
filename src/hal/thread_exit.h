// Objects a thread owns until it ends, freed by a thread-exit callback of
// the system's own. A thread_local whose destructor frees memory is unsafe
// where thread-local storage is emulated (the Windows build): that storage
// is released before the C++ runtime runs thread-local destructors (and,
// on threads of the POSIX-thread layer, before the system's own thread-exit
// callbacks too), which then read and free through released memory. So the
// owned objects sit in a per-thread table freed by the system's callback (a
// fiber-local slot's on Windows, where the table is reached through that
// slot, a thread key's on POSIX).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ovex::hal {

// Runs fn(arg) on the calling thread when it ends. The latest registration
// runs first; one made while these run runs too. The main thread's run only
// where the system runs them at the process's exit.
void at_thread_exit(void (*fn)(void*), void* arg);

namespace detail {
inline constexpr int kOwnedKinds = 128;
// A number of one's own for each kind of owned object; aborts past
// kOwnedKinds (a fixed set of kinds in the code, so the first run shows it).
int new_owned_kind();
// This thread's table of owned objects, one slot per kind, made on first use.
void** owned_slots();
// From now on slot `kind` holds p; as the thread ends the slot is cleared
// and drop(p) runs.
void own_until_exit(int kind, void* p, void (*drop)(void*));
}  // namespace detail

// This thread's T, value-initialised on first use and destroyed on this
// thread when it ends. Tag tells apart several objects of one type. Use it
// in place of a thread_local whose destructor frees memory.
template <class T, class Tag = T>
T& thread_owned() {
    static const int kind = detail::new_owned_kind();
    void** slots = detail::owned_slots();
    if (void* p = slots[kind]) [[likely]]
        return *static_cast<T*>(p);
    // From the C heap itself, not operator new: the object lives as long as
    // the thread, never as long as whatever allocation scope is current.
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* room = std::malloc(sizeof(T));
    if (!room) throw std::bad_alloc();
    T* made = new (room) T();
    detail::own_until_exit(kind, made, [](void* q) {
        static_cast<T*>(q)->~T();
        std::free(q);
    });
    return *made;
}

}  // namespace ovex::hal
