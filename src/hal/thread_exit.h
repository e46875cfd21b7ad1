// Objects a thread owns until it ends, freed by a thread-exit callback of
// the system's own. A thread_local whose destructor frees memory is unsafe
// where thread-local storage is emulated (the Windows build): that storage
// is released before the C++ runtime runs thread-local destructors, which
// then read and free through released memory. The system's callback (a
// fiber-local slot's on Windows, a thread key's destructor on POSIX) runs
// while the storage is still whole.
#pragma once

namespace ovex::hal {

// Runs fn(arg) on the calling thread when it ends, while its thread-local
// storage is still readable. The latest registration runs first; one made
// while these run runs too. A thread that never ends (the process's exit)
// runs none of them.
void at_thread_exit(void (*fn)(void*), void* arg);

namespace detail {
template <class T, class Tag>
struct ThreadOwned {
    // Trivially destructible, so it stays readable through thread exit.
    static thread_local T* held;

    static void drop(void*) noexcept {
        T* p = held;
        held = nullptr;  // a destructor that asks again gets a fresh one
        delete p;
    }
    [[gnu::noinline]] static T& make() {
        T* p = new T();
        held = p;
        at_thread_exit(&drop, nullptr);
        return *p;
    }
};
template <class T, class Tag>
thread_local T* ThreadOwned<T, Tag>::held = nullptr;
}  // namespace detail

// This thread's T, value-initialised on first use and destroyed when the
// thread ends. Tag tells apart several objects of one type.
template <class T, class Tag = T>
inline T& thread_owned() {
    if (T* p = detail::ThreadOwned<T, Tag>::held) [[likely]]
        return *p;
    return detail::ThreadOwned<T, Tag>::make();
}

}  // namespace ovex::hal
