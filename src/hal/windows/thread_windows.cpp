// Threads, locks and condition variables over Win32: CreateThread, critical
// sections (re-entrant) and condition variables.
#include <windows.h>

#include <new>

#include "hal/thread.h"

namespace ovex::hal {

namespace {
static_assert(sizeof(HANDLE) <= sizeof(std::uintptr_t));
// Mutex builds its section in place in storage_, so one that outgrew these limits must stop the
// build.
static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16);

DWORD WINAPI win_entry(LPVOID arg) {
    detail::thread_entry(static_cast<Thread::StartRecord*>(arg));
    return 0;
}

HANDLE handle_of(const Thread::StartRecord* rec) { return reinterpret_cast<HANDLE>(rec->handle); }

CRITICAL_SECTION* section_of(Mutex& m) { return static_cast<CRITICAL_SECTION*>(m.native()); }
}  // namespace

namespace detail {
bool start_os_thread(Thread::StartRecord* rec) {
    // The running thread never reads the handle, and the record outlives it
    // through the Thread's own reference, so storing it afterwards is safe.
    HANDLE h = CreateThread(nullptr, 0, win_entry, rec, 0, nullptr);
    if (!h) return false;
    rec->handle = reinterpret_cast<std::uintptr_t>(h);
    return true;
}

// Closes the handle after the wait, so a record is joined or detached once, never both.
void join_os_thread(Thread::StartRecord* rec) {
    WaitForSingleObject(handle_of(rec), INFINITE);
    CloseHandle(handle_of(rec));
}

// Closing the handle does not stop the thread; it only gives up the means to wait for it.
void detach_os_thread(Thread::StartRecord* rec) { CloseHandle(handle_of(rec)); }
}  // namespace detail

Mutex::Mutex() {
    ::new (static_cast<void*>(storage_)) CRITICAL_SECTION;
    InitializeCriticalSection(section_of(*this));
}

Mutex::~Mutex() { DeleteCriticalSection(section_of(*this)); }

void Mutex::lock() { EnterCriticalSection(section_of(*this)); }

void Mutex::unlock() { LeaveCriticalSection(section_of(*this)); }

CondVar::CondVar() {
    auto* cv = new CONDITION_VARIABLE;
    InitializeConditionVariable(cv);
    cv_ = cv;
}

// Win32 has no call to tear down a condition variable, so freeing its memory is enough.
CondVar::~CondVar() { delete static_cast<CONDITION_VARIABLE*>(cv_); }

void CondVar::notify_one() { WakeConditionVariable(static_cast<CONDITION_VARIABLE*>(cv_)); }

void CondVar::notify_all() { WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(cv_)); }

// The caller holds the mutex exactly once: the sleep gives up one level of a re-entrant section,
// and a second level would keep other threads out. Wake-ups can come without a notify, so the
// caller tests its condition again in a loop.
void CondVar::wait(Mutex& mutex) {
    SleepConditionVariableCS(static_cast<CONDITION_VARIABLE*>(cv_), section_of(mutex), INFINITE);
}

// False when the time ran out or the wait failed. A negative time is clamped to 0, as -1 would
// otherwise become INFINITE.
bool CondVar::wait_for(Mutex& mutex, int ms) {
    DWORD timeout = ms < 0 ? 0 : static_cast<DWORD>(ms);
    return SleepConditionVariableCS(static_cast<CONDITION_VARIABLE*>(cv_), section_of(mutex), timeout) != 0;
}

std::uint32_t processor_count() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1u : static_cast<std::uint32_t>(info.dwNumberOfProcessors);
}

// Clamped for the same reason as in wait_for: -1 would sleep for ever.
void sleep_ms(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

}  // namespace ovex::hal
